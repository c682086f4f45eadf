// Latency a sharing client sees for ":GR#": a client on a virtual port of
// the connected program (which polls the virtual mount every second, as
// always), against the same client talking to a virtual mount of its own.
// Prints median and 99th percentile of both and the extra latency sharing
// adds.
//
// --latency MS has the virtual mount delay every reply by MS milliseconds
// (both the direct and the shared one).
//
// Usage: bench_share_latency [--count N] [--latency MS] [--baud N] [--sim PATH]
// (the virtual mount's line is instant unless --baud gives its speed)

#include "BenchProgram.h"
#include "ShareClient.h"

#include "share/ShareServer.h"
#include "shell/ShareHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH ""
#endif

namespace {

// count ":GR#" round trips in milliseconds (a lost reply counts as 3000).
std::vector<double> Measure(int fd, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (::write(fd, ":GR#", 4) != 4)
            break;
        shareclient::ReadReply(fd, ":GR#", 3000);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return times;
}

double Percentile(std::vector<double> times, int percent)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * static_cast<size_t>(percent) / 100)];
}

void Print(const char* what, const std::vector<double>& times)
{
    if (times.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::printf("%-28s n=%zu median %.2f ms  p99 %.2f ms  max %.2f ms\n", what, times.size(), Percentile(times, 50),
                Percentile(times, 99), *std::max_element(times.begin(), times.end()));
}

} // namespace

int main(int argc, char** argv)
{
    // Private settings and link folder: the user's are never touched.
    const bench::PrivateSettings settings;
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));

    int count = 1000;
    // The program's own cost is measured on an instant line unless --baud
    // names the line's speed (9600 for a real mount's).
    QString baud = QStringLiteral("0");
    QString latency = QStringLiteral("0");
    QStringList simArguments;
    QString sim = qEnvironmentVariable("MARROWTIDE_SIM", QStringLiteral(MARROWTIDE_SIM_PATH));
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--count"))
            count = args[++i].toInt();
        else if (args[i] == QLatin1String("--latency"))
            latency = args[++i];
        else if (args[i] == QLatin1String("--baud"))
            baud = args[++i];
        else if (args[i] == QLatin1String("--sim"))
            sim = args[++i];
    }
    if (sim.isEmpty() || count <= 0) {
        std::fprintf(stderr, "usage: bench_share_latency [--count N] [--latency MS] [--baud N] [--sim PATH]\n");
        return 2;
    }
    simArguments << QStringLiteral("--latency") << latency << QStringLiteral("--baud") << baud;

    // Direct: the client alone on a virtual mount.
    std::vector<double> direct;
    {
        QProcess own;
        const QString device = bench::StartVirtualMount(own, sim, simArguments, 0);
        const int fd = device.isEmpty() ? -1 : shareclient::OpenPort(device);
        if (fd < 0)
            return 1;
        direct = Measure(fd, count);
        ::close(fd);
        own.terminate();
        own.waitForFinished(3000);
    }

    // Shared: the client on a virtual port of the polling program.
    QProcess mount;
    const QString device = bench::StartVirtualMount(mount, sim, simArguments, 0);
    if (device.isEmpty())
        return 1;
    CMarrowtideApp app;
    CommandLineOptions options;
    options.sharePorts = 1;
    if (!bench::StartConnected(app, options, device))
        return 1;
    CMarrowtideSheet& sheet = *app.sheet();
    bench::RunFor(2000);
    const int fd = shareclient::OpenPort(app.Share()->Server().PortPaths().value(0));
    if (fd < 0) {
        std::fprintf(stderr, "the virtual port did not open\n");
        return 1;
    }
    std::vector<double> shared;
    std::atomic<bool> done{false};
    std::thread client([&] {
        shared = Measure(fd, count);
        done = true;
    });
    const int repliesBefore = sheet.Session().ReplyCount();
    while (!done)
        bench::RunFor(20);
    client.join();
    ::close(fd);
    const int ownReplies = sheet.Session().ReplyCount() - repliesBefore;

    std::printf("\":GR#\" round trips against the virtual mount (replies delayed %s ms, line %s)\n", qPrintable(latency),
                baud == QLatin1String("0") ? "instant" : qPrintable(baud + QStringLiteral(" baud")));
    Print("direct (the mount alone)", direct);
    Print("shared (through Marrowtide)", shared);
    std::printf("extra latency of sharing: median %.2f ms, p99 %.2f ms (program's own replies meanwhile: %d, connected=%d)\n",
                Percentile(shared, 50) - Percentile(direct, 50), Percentile(shared, 99) - Percentile(direct, 99),
                ownReplies, sheet.IsConnected() ? 1 : 0);
    app.ExitInstance();
    mount.terminate();
    mount.waitForFinished(3000);
    return 0;
}
