/*
 * Builds the activation file's text for one program path and stores it only when the bytes on disk
 * differ. The path is quoted first, then placed in the text, and the finished text is compared
 * with the current file before any folder or file is created.
 */
#include "tools/AutomationRegistration.h"

#include "tools/AutomationBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The bus splits Exec like a shell: a path with anything but plain
// characters goes in single quotes, a quote inside as '\''.
QString QuotedForExec(const QString& program)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (plain.match(program).hasMatch())
        return program;
    QString quoted = program;
    // For /opt/it's/app the result is '/opt/it'\''s/app': the quoted part closes, an escaped quote
    // follows, and a new quoted part opens.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString ActivationFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QLatin1String("/dbus-1/services/") + QLatin1String(AutomationBus::kServiceName)
           + QLatin1String(".service");
}

QString ActivationFileText(const QString& program)
{
    // Both values go into one arg call, so a %1 or %2 inside the program path is not substituted
    // again.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 -Automation\n")
        .arg(QLatin1String(AutomationBus::kServiceName), QuotedForExec(program));
}

RegistrationResult WriteActivationFile(const QString& path, const QString& program, QString* error)
{
    const QByteArray text = ActivationFileText(program).toUtf8();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
        return RegistrationResult::Unchanged;
    current.close();

    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(directory);
        return RegistrationResult::Failed;
    }
    // The old file is replaced only at commit, so a failed open or a short write leaves it as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return RegistrationResult::Failed;
    }
    return RegistrationResult::Written;
}
