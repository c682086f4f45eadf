#pragma once
// What the benchmarks of the whole program share: a private settings store,
// the program's main window connected on COM1 to a virtual mount and polling,
// and the process's CPU time and peak memory.

#include "BenchSupport.h"

#include "link/PortDevices.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace bench {

// Before the QApplication: the offscreen platform unless another is asked
// for, and settings in a folder of this run (the user's are never touched).
class PrivateSettings {
public:
    PrivateSettings()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_config;
};

// User and system CPU time of this process, in seconds.
inline double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline long PeakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Starts the program with options on COM1 = device, connects and waits (up
// to 10 s) for the one-second poll; false with a message on stderr.
inline bool StartConnected(CMarrowtideApp& app, const CommandLineOptions& options, const QString& device)
{
    SetDeviceOverride(1, device);
    QSettings().setValue(QStringLiteral("Comm/Port"), 1);
    QSettings().setValue(QStringLiteral("Comm/AskOKToExit"), 0);
    app.InitInstance(options);
    CMarrowtideSheet& sheet = *app.sheet();
    sheet.ConnectPage()->OnConnect();
    QElapsedTimer wait;
    wait.start();
    while (!sheet.IsTimerActive(CMarrowtideSheet::kPollTimerId) && wait.elapsed() < 10000)
        RunFor(50);
    if (!sheet.IsConnected() || !sheet.IsTimerActive(CMarrowtideSheet::kPollTimerId)) {
        std::fprintf(stderr, "the program did not reach the one-second poll\n");
        return false;
    }
    return true;
}

} // namespace bench
