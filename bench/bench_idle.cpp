// Idle cost of the connected program: starts the virtual mount, connects the
// main window to it on COM1, lets the one-second poll run, and prints the
// process's CPU use over the measuring window (target: under 1% of one core)
// and its peak resident memory (target: under 80 MB).
//
// Usage: bench_idle [--seconds N] [--sim PATH]

#include "BenchProgram.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH ""
#endif

int main(int argc, char** argv)
{
    const bench::PrivateSettings settings;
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
    const QString device = bench::StartVirtualMount(mount, sim, {}, 0);
    if (device.isEmpty())
        return 1;
    CMarrowtideApp app;
    if (!bench::StartConnected(app, {}, device))
        return 1;
    CMarrowtideSheet& sheet = *app.sheet();
    bench::RunFor(2000); // settle: first side-of-pier and time queries

    const int repliesBefore = sheet.Session().ReplyCount();
    const double cpuBefore = bench::ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    bench::RunFor(seconds * 1000);
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    const int replies = sheet.Session().ReplyCount() - repliesBefore;

    std::printf("connected idle for %.1f s: %d replies dispatched, connected=%d\n", elapsed, replies,
                sheet.IsConnected() ? 1 : 0);
    std::printf("cpu: %.3f s = %.2f%% of one core (target < 1%%)\n", cpu, 100.0 * cpu / elapsed);
    std::printf("peak memory: %.1f MB (target < 80 MB)\n", static_cast<double>(bench::PeakKilobytes()) / 1024.0);

    sheet.ConnectPage()->OnDisconnect();
    app.ExitInstance();
    mount.terminate();
    mount.waitForFinished(5000);
    return 0;
}
