#pragma once
// What the benchmarks share: their clocks, the load average, the virtual
// mount with its record of commands, and the background load of their
// scenarios, so that every benchmark loads the machine the same way:
//   "idle"      nothing;
//   "ui-busy"   the Qt event loop runs 5 ms of busy work back to back;
//   "one-core"  one spinning thread;
//   "two-cores" two spinning threads;
//   "ui-busy+one-core" both the busy event loop and one spinning thread.
// The load runs while the object lives.

#include "EndsWithSuite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sched.h>
#include <thread>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC and the calling thread's CPU time, in nanoseconds.
inline std::int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline std::int64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs the event loop for this long.
inline void RunFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The system's 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// A scratch directory template in memory where there is some: a
// line-buffered file on a journalling file system now and then holds the
// virtual mount's loop for milliseconds, which would show as late commands.
inline QString ScratchTemplate(const char* name)
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    return base + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("-XXXXXX");
}

// One command the virtual mount parsed (a CMD line of its record), with its
// CLOCK_MONOTONIC time.
struct SimCommand {
    std::int64_t atNs;
    QByteArray command;
};

inline std::vector<SimCommand> ReadCommands(const QString& recordPath)
{
    std::vector<SimCommand> out;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3 || parts[1] != "CMD")
            continue;
        const QByteArray& stamp = parts[0];
        const int dot = stamp.indexOf('.');
        if (dot < 0)
            continue;
        const std::int64_t seconds = stamp.left(dot).toLongLong();
        const QByteArray fraction = stamp.mid(dot + 1).leftJustified(9, '0').left(9);
        out.push_back({seconds * 1000000000 + fraction.toLongLong(), parts.mid(2).join(' ')});
    }
    return out;
}

// Starts the virtual mount program with arguments and waits for the device
// it serves; the device path, or empty (with a message on stderr). With
// priority > 0 it asks SCHED_FIFO for it (a real mount's controller does not
// share this computer's processors); realTime says whether that was granted.
inline QString StartVirtualMount(QProcess& mount, const QString& program, const QStringList& arguments,
                                 int priority, bool* realTime = nullptr)
{
    // It serves until it is told to end: a benchmark killed or crashed
    // takes it along.
    EndWithThisSuite(mount);
    mount.start(program, arguments);
    if (!mount.waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return {};
    }
    QByteArray first;
    QElapsedTimer wait;
    wait.start();
    while (!first.contains('\n') && wait.elapsed() < 5000) {
        mount.waitForReadyRead(100);
        first += mount.readAllStandardOutput();
    }
    const QByteArray prefix = "marrowtide-sim: serving ";
    if (!first.startsWith(prefix)) {
        std::fprintf(stderr, "the virtual mount did not start: %s\n", first.constData());
        return {};
    }
    bool granted = false;
    if (priority > 0) {
        sched_param param{};
        param.sched_priority = priority;
        granted = sched_setscheduler(static_cast<pid_t>(mount.processId()), SCHED_FIFO, &param) == 0;
    }
    if (realTime)
        *realTime = granted;
    return QString::fromLocal8Bit(first.mid(prefix.size()).trimmed());
}

class BenchLoad {
public:
    explicit BenchLoad(const QString& scenario)
    {
        const QStringList loads = scenario.split(QLatin1Char('+'));
        const int spinners = loads.contains(QLatin1String("one-core"))    ? 1
                             : loads.contains(QLatin1String("two-cores")) ? 2
                                                                          : 0;
        for (int i = 0; i < spinners; ++i) {
            m_threads.emplace_back([this] {
                std::uint64_t x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                m_sink.store(x);
            });
        }
        if (loads.contains(QLatin1String("ui-busy"))) {
            m_uiWork.setInterval(0);
            QObject::connect(&m_uiWork, &QTimer::timeout, [] {
                const std::int64_t until = NowNs() + 5000000;
                while (NowNs() < until) {
                }
            });
            m_uiWork.start();
        }
    }
    ~BenchLoad()
    {
        m_uiWork.stop();
        m_stop.store(true);
        for (std::thread& t : m_threads)
            t.join();
    }
    BenchLoad(const BenchLoad&) = delete;
    BenchLoad& operator=(const BenchLoad&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sink{0};
    std::vector<std::thread> m_threads;
    QTimer m_uiWork;
};

} // namespace bench
