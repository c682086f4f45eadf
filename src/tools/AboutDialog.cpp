/*
 * Builds the About box: an icon with the version line beside it and an OK button that closes the
 * dialog. VersionLine is static, so the text can be had without making a dialog.
 */
#include "tools/AboutDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#ifndef MARROWTIDE_VERSION
#define MARROWTIDE_VERSION "0.1.0"
#endif
#ifndef MARROWTIDE_RELEASE_DATE
// Unless the build defines a date, this is the day this source was compiled.
#define MARROWTIDE_RELEASE_DATE __DATE__
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(tr("About Marrowtide"));
    auto* icon = new QLabel(this);
    // With no application icon set, a standard icon of the style is used.
    const QIcon appIcon = QApplication::windowIcon().isNull()
                              ? style()->standardIcon(QStyle::SP_ComputerIcon)
                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    auto* text = new QLabel(VersionLine(), this);
    text->setObjectName(QStringLiteral("versionLine"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Must come after the layouts are filled, as the size hint is worked out from their contents.
    setFixedSize(sizeHint());
}

QString CAboutDlg::VersionLine()
{
    return tr("Marrowtide Version %1, released %2")
        .arg(QLatin1String(MARROWTIDE_VERSION), QLatin1String(MARROWTIDE_RELEASE_DATE));
}
