#include "shell/MarrowtideApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));

    const CommandLineOptions options = ParseCommandLine(QCoreApplication::arguments());
    for (const QString& argument : options.rejected)
        qWarning("Ignoring unknown argument %s", qPrintable(argument));

    CMarrowtideApp app;
    QObject::connect(&app, &CMarrowtideApp::AutomationCopyEnded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!app.InitInstance(options))
        return 1;
    const int result = QApplication::exec();
    app.ExitInstance();
    return result;
}
