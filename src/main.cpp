#include "link/PortCheck.h"
#include "link/PortDevices.h"
#include "link/PortDoctor.h"
#include "shell/MarrowtideApp.h"
#include "shell/NightVision.h"

#include <QApplication>

#include <cstdio>

namespace {

void SetNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
}

// "--check-port": no window, so no display is needed.
int RunPortCheck(int argc, char** argv, const QString& target)
{
    QCoreApplication core(argc, argv);
    SetNames();
    bool isNumber = false;
    const int port = target.toInt(&isNumber);
    const QString device = isNumber ? DeviceForPort(port) : target;
    if (device.isEmpty()) {
        std::fprintf(stderr, "marrowtide: no serial port %s (ports are 1-%d)\n", qPrintable(target), kMaxPortNumber);
        return 2;
    }
    const PortCheckResult result = CheckPort(device, SystemPortView());
    std::fputs(qPrintable(result.report), stdout);
    return result.exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        const CommandLineOptions early = ParseCommandLine(arguments);
        // Help and version need no window either: said before the window
        // system is asked for, so they work where there is no display.
        if (early.help || early.version) {
            std::fputs(qPrintable(early.help ? CommandLineHelp() : CommandLineVersion()), stdout);
            return 0;
        }
        if (!early.checkPort.isEmpty())
            return RunPortCheck(argc, argv, early.checkPort);
        // Said here, before the window system is asked for: the check is
        // run where there may be no display.
        if (early.rejected.contains(QStringLiteral("--check-port"))) {
            std::fprintf(stderr, "marrowtide: --check-port needs a device (a path, or a port number 1-%d)\n",
                         kMaxPortNumber);
            return 2;
        }
    }

    QApplication application(argc, argv);
    SetNames();

    NightVision::Install(application);

    const CommandLineOptions options = ParseCommandLine(QCoreApplication::arguments());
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
