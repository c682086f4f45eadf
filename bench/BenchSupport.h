#pragma once
// What the benchmarks share: their clocks, the load average, and the
// background load of their scenarios, so that every benchmark loads the
// machine the same way:
//   "idle"      nothing;
//   "ui-busy"   the Qt event loop runs 5 ms of busy work back to back;
//   "one-core"  one spinning thread;
//   "two-cores" two spinning threads;
//   "ui-busy+one-core" both the busy event loop and one spinning thread.
// The load runs while the object lives.

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <ctime>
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

// The system's 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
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
