// Idle cost of the connected program: starts the virtual mount, connects the
// main window to it on COM1, lets the one-second poll run, and prints the
// process's CPU use over the measuring window (target: under 1% of one core)
// and its peak resident memory (target: under 80 MB).
//
// Usage: bench_idle [--seconds N] [--sim PATH]

#include "link/PortDevices.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH ""
#endif

namespace {

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void RunFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private settings store: the user's is never touched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));

    int seconds = 30;
    QString sim = qEnvironmentVariable("MARROWTIDE_SIM", QStringLiteral(MARROWTIDE_SIM_PATH));
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--sim"))
            sim = args[++i];
    }
    if (sim.isEmpty() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_idle [--seconds N] [--sim PATH]\n");
        return 2;
    }

    QProcess mount;
    mount.start(sim, {});
    if (!mount.waitForStarted(5000) || !mount.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the virtual mount did not start: %s\n", qPrintable(sim));
        return 1;
    }
    const QByteArray line = mount.readLine().trimmed();
    const QByteArray prefix("marrowtide-sim: serving ");
    if (!line.startsWith(prefix)) {
        std::fprintf(stderr, "unexpected first line from the virtual mount: %s\n", line.constData());
        return 1;
    }
    SetDeviceOverride(1, QString::fromLocal8Bit(line.mid(prefix.size())));
    QSettings().setValue(QStringLiteral("Comm/Port"), 1);
    QSettings().setValue(QStringLiteral("Comm/AskOKToExit"), 0);

    CMarrowtideApp app;
    app.InitInstance({});
    CMarrowtideSheet& sheet = *app.sheet();
    sheet.ConnectPage()->OnConnect();
    QElapsedTimer wait;
    wait.start();
    while (!sheet.IsTimerActive(CMarrowtideSheet::kPollTimerId) && wait.elapsed() < 10000)
        RunFor(50);
    if (!sheet.IsConnected() || !sheet.IsTimerActive(CMarrowtideSheet::kPollTimerId)) {
        std::fprintf(stderr, "the program did not reach the one-second poll\n");
        return 1;
    }
    RunFor(2000); // settle: first side-of-pier and time queries

    const int repliesBefore = sheet.Session().ReplyCount();
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    const int replies = sheet.Session().ReplyCount() - repliesBefore;

    std::printf("connected idle for %.1f s: %d replies dispatched, connected=%d\n", elapsed, replies,
                sheet.IsConnected() ? 1 : 0);
    std::printf("cpu: %.3f s = %.2f%% of one core (target < 1%%)\n", cpu, 100.0 * cpu / elapsed);
    std::printf("peak memory: %.1f MB (target < 80 MB)\n", static_cast<double>(PeakKilobytes()) / 1024.0);

    sheet.ConnectPage()->OnDisconnect();
    app.ExitInstance();
    mount.terminate();
    mount.waitForFinished(5000);
    return 0;
}
