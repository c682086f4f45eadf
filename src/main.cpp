#include "shell/MarrowtideApp.h"
#include "shell/NightVision.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));

    NightVision::Install(application);

    const CommandLineOptions options = ParseCommandLine(QCoreApplication::arguments());
    if (options.help || options.version) {
        std::fputs(qPrintable(options.help ? CommandLineHelp() : CommandLineVersion()), stdout);
        return 0;
    }
    if (!options.rejected.isEmpty()) {
        std::fprintf(stderr, "marrowtide: unknown option '%s'\nTry 'marrowtide --help' for the options.\n",
                     qPrintable(options.rejected.first()));
        return 2;
    }

    CMarrowtideApp app;
    QObject::connect(&app, &CMarrowtideApp::AutomationCopyEnded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!app.InitInstance(options))
        return 1;
    const int result = QApplication::exec();
    app.ExitInstance();
    return result;
}
