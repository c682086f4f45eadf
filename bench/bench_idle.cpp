// Idle cost of the connected program: starts the virtual mount, connects the
// main window to it on COM1, lets the one-second poll run, and prints the
// process's CPU use over the measuring window (target: under 1% of one core),
// its wake-ups per second over all its threads (context switches, from
// /proc/self/task/*/status; target: under 10) and its peak resident memory
// (target: under 80 MB). --share also opens one sharing port.
//
// Usage: bench_idle [--seconds N] [--sim PATH] [--share]

#include "BenchProgram.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <map>

namespace {

// Context switches (voluntary and not) of each thread of this process.
std::map<QString, long long> ThreadSwitches()
{
    std::map<QString, long long> switches;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        long long count = 0;
        QString name;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromLatin1(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        switches[task + QLatin1Char(' ') + name] = count;
    }
    return switches;
}

} // namespace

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
    bool share = false;
    QString sim = qEnvironmentVariable("MARROWTIDE_SIM", QStringLiteral(MARROWTIDE_SIM_PATH));
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--share"))
            share = true;
        else if (i + 1 >= args.size())
            break;
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--sim"))
            sim = args[++i];
    }
    if (sim.isEmpty() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_idle [--seconds N] [--sim PATH] [--share]\n");
        return 2;
    }

    QProcess mount;
    const QString device = bench::StartVirtualMount(mount, sim, {}, 0);
    if (device.isEmpty())
        return 1;
    CMarrowtideApp app;
    CommandLineOptions options;
    if (share)
        options.sharePorts = 1;
    if (!bench::StartConnected(app, options, device))
        return 1;
    CMarrowtideSheet& sheet = *app.sheet();
    bench::RunFor(2000); // settle: first side-of-pier and time queries

    const int repliesBefore = sheet.Session().ReplyCount();
    const double cpuBefore = bench::ProcessCpuSeconds();
    const auto switchesBefore = ThreadSwitches();
    QElapsedTimer wall;
    wall.start();
    bench::RunFor(seconds * 1000);
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    const auto switchesAfter = ThreadSwitches();
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    const int replies = sheet.Session().ReplyCount() - repliesBefore;

    std::printf("connected idle for %.1f s: %d replies dispatched, connected=%d\n", elapsed, replies,
                sheet.IsConnected() ? 1 : 0);
    std::printf("sharing: %s\n", share ? "on (one port)" : "off");
    std::printf("cpu: %.3f s = %.2f%% of one core (target < 1%%)\n", cpu, 100.0 * cpu / elapsed);
    long long wakeups = 0;
    for (const auto& [thread, after] : switchesAfter) {
        const auto before = switchesBefore.find(thread);
        const long long count = after - (before == switchesBefore.end() ? 0 : before->second);
        wakeups += count;
        if (count > 0)
            std::printf("  thread %-28s %7.1f wake-ups/s\n", qPrintable(thread), static_cast<double>(count) / elapsed);
    }
    std::printf("wake-ups: %.1f per second over all threads (target < 10)\n", static_cast<double>(wakeups) / elapsed);
    std::printf("peak memory: %.1f MB (target < 80 MB)\n", static_cast<double>(bench::PeakKilobytes()) / 1024.0);

    sheet.ConnectPage()->OnDisconnect();
    app.ExitInstance();
    mount.terminate();
    mount.waitForFinished(5000);
    return 0;
}
