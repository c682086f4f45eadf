// Latency a sharing client sees for ":GR#": a client on a virtual port of
// the connected program (which polls the virtual mount every second, as
// always), against the same client talking to a virtual mount of its own.
// Prints median and 99th percentile of both and the extra latency sharing
// adds.
//
// Usage: bench_share_latency [--count N] [--sim PATH]

#include "link/PortDevices.h"
#include "share/ShareServer.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "shell/ShareHost.h"
#include "tools/ConnectDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH ""
#endif

namespace {

void RunFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

int OpenRaw(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// count ":GR#" round trips in milliseconds (a lost reply counts as 3000).
std::vector<double> Measure(int fd, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (::write(fd, ":GR#", 4) != 4)
            break;
        bool done = false;
        while (!done && timer.elapsed() < 3000) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            done = n > 0 && buffer[n - 1] == '#';
        }
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return times;
}

void Print(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    const double median = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::printf("%-28s n=%zu median %.2f ms  p99 %.2f ms  max %.2f ms\n", what, times.size(), median, p99, times.back());
}

QString StartSim(QProcess& process, const QString& sim)
{
    process.start(sim, {});
    if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
        return {};
    const QByteArray line = process.readLine().trimmed();
    const QByteArray prefix("marrowtide-sim: serving ");
    return line.startsWith(prefix) ? QString::fromLocal8Bit(line.mid(prefix.size())) : QString();
}

double Percentile(std::vector<double> times, int percent)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * static_cast<size_t>(percent) / 100)];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Private settings and link folder: the user's are never touched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));

    int count = 1000;
    QString sim = qEnvironmentVariable("MARROWTIDE_SIM", QStringLiteral(MARROWTIDE_SIM_PATH));
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--count"))
            count = args[++i].toInt();
        else if (args[i] == QLatin1String("--sim"))
            sim = args[++i];
    }
    if (sim.isEmpty() || count <= 0) {
        std::fprintf(stderr, "usage: bench_share_latency [--count N] [--sim PATH]\n");
        return 2;
    }

    // Direct: the client alone on a virtual mount.
    std::vector<double> direct;
    {
        QProcess own;
        const QString device = StartSim(own, sim);
        const int fd = device.isEmpty() ? -1 : OpenRaw(device);
        if (fd < 0) {
            std::fprintf(stderr, "the virtual mount did not start: %s\n", qPrintable(sim));
            return 1;
        }
        direct = Measure(fd, count);
        ::close(fd);
        own.terminate();
        own.waitForFinished(3000);
    }

    // Shared: the client on a virtual port of the polling program.
    QProcess mount;
    const QString device = StartSim(mount, sim);
    if (device.isEmpty()) {
        std::fprintf(stderr, "the virtual mount did not start: %s\n", qPrintable(sim));
        return 1;
    }
    SetDeviceOverride(1, device);
    QSettings().setValue(QStringLiteral("Comm/Port"), 1);
    QSettings().setValue(QStringLiteral("Comm/AskOKToExit"), 0);
    CMarrowtideApp app;
    CommandLineOptions options;
    options.sharePorts = 1;
    app.InitInstance(options);
    CMarrowtideSheet& sheet = *app.sheet();
    sheet.ConnectPage()->OnConnect();
    QElapsedTimer wait;
    wait.start();
    while (!sheet.IsTimerActive(CMarrowtideSheet::kPollTimerId) && wait.elapsed() < 10000)
        RunFor(50);
    if (!sheet.IsTimerActive(CMarrowtideSheet::kPollTimerId)) {
        std::fprintf(stderr, "the program did not reach the one-second poll\n");
        return 1;
    }
    RunFor(2000);
    const int fd = OpenRaw(app.Share()->Server().PortPaths().value(0));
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
        RunFor(20);
    client.join();
    ::close(fd);
    const int ownReplies = sheet.Session().ReplyCount() - repliesBefore;

    std::printf("\":GR#\" round trips against the virtual mount\n");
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
