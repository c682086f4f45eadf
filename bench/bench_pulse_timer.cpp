// How late pulse timer callbacks run, next to a plain QTimer chain on the
// user-interface thread, and how much CPU the timer thread takes while
// guiding.
//
// Lateness is the time a callback starts minus the time planned for it (the
// arming time plus the delay), both from CLOCK_MONOTONIC. Each run is one
// chain of one-shots re-armed from their own callback, with delays cycling
// through 3, 17, 5, 11, 4, 20, 7 and 13 ms (10 ms on average, so 5,000
// pulses take about 50 s per run).
//
// Scenarios:
//   idle       nothing else from this program
//   ui-busy    the Qt event loop of the main thread kept busy in 5 ms slices
//   one-core   one thread spinning (normal priority)
//   two-cores  two threads spinning (normal priority)
//   ui-busy+one-core  the busy event loop and one spinning thread together
// The last column is the system's one-minute load average after the run:
// other programs disturb the figures as much as the scenarios do.
//
// Usage: bench_pulse_timer [--pulses N] [--scenario NAME]... [--timers service|qtimer|both]
//                          [--rt on|off|both] [--no-rt] [--spin-us N] [--fixed-wake]
//                          [--cpu-seconds N]

#include "BenchSupport.h"
#include "guiding/PulseTimerService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Handle = PulseTimerService::Handle;

// The heading printed by main() spells these values out as text but computes its seconds from the
// array, so a changed pattern needs both edited.
const unsigned kDelayPatternMs[] = {3, 17, 5, 11, 4, 20, 7, 13};
// Serves as the default run order and as the list of names --scenario accepts. The target report
// in main() matches on these spellings too.
const char* const kScenarios[] = {"idle", "ui-busy", "one-core", "ui-busy+one-core", "two-cores"};

using bench::NowNs;
using bench::ThreadCpuNs;

// Wraps round the pattern, so pulse 8 gets 3 ms again. Both chains count from pulse 0 and so ask
// for the same sequence of delays.
unsigned DelayOf(std::size_t pulse)
{
    return kDelayPatternMs[pulse % std::size(kDelayPatternMs)];
}

struct Stats {
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    std::size_t early = 0;
    std::size_t count = 0;
};

// Takes its own copy because it sorts, so the caller's samples keep their order. Negative values
// are callbacks that ran before their planned time.
Stats Summarize(std::vector<std::int64_t> latenessNs)
{
    Stats s;
    s.count = latenessNs.size();
    // The code below needs at least one sample: with none, size() - 1 would wrap and back() would
    // be invalid. An empty run reports zeros.
    if (latenessNs.empty())
        return s;
    std::sort(latenessNs.begin(), latenessNs.end());
    // Picks a real sample by rank, without interpolating. For 5 samples and q 0.5, ceil(2.5) - 1
    // gives index 2, the middle one; for 4 samples it gives index 1, the lower of the middle two.
    const auto at = [&](double q) {
        const std::size_t i = std::min(latenessNs.size() - 1,
                                       std::size_t(std::ceil(q * double(latenessNs.size()))) - 1);
        return double(latenessNs[i]) / 1e6;
    };
    s.medianMs = at(0.5);
    s.p99Ms = at(0.99);
    s.maxMs = double(latenessNs.back()) / 1e6;
    s.early = std::size_t(std::count_if(latenessNs.begin(), latenessNs.end(),
                                        [](std::int64_t v) { return v < 0; }));
    return s;
}

using Load = bench::BenchLoad;
using bench::LoadAverage;

// A chain of pulse timer one-shots, each armed from the previous callback.
struct ServiceChain {
    PulseTimerService* service = nullptr;
    QEventLoop* loop = nullptr;
    std::size_t pulses = 0;
    std::size_t next = 0;         // service thread only once started
    std::int64_t plannedNs = 0;   // ditto
    // Filled by index and sized before the first arming, so the callback never allocates.
    std::vector<std::int64_t> latenessNs;
    // Atomic because arming can fail on the service thread while RunServiceChain reads the flag on
    // its own thread.
    std::atomic<bool> failed{false};

    // Called first by RunServiceChain and from then on by Callback. The planned time is taken
    // before the timer is set, so the cost of arming counts as lateness.
    bool Arm()
    {
        const unsigned delay = DelayOf(next);
        // Must be written before SetOneShot, since the callback reads it on the other thread. The
        // delay is widened first, so 17 ms becomes 17,000,000 ns in 64 bits.
        plannedNs = NowNs() + std::int64_t(delay) * 1000000;
        if (service->SetOneShot(delay, 1, &ServiceChain::Callback, this) != PulseTimerService::kNoTimer)
            return true;
        // Stored before the quit is queued, so the flag is already set when exec() returns. The
        // quit is queued because the loop belongs to another thread once the chain is running.
        failed.store(true);
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
        return false;
    }

    static void Callback(void* context, Handle)
    {
        auto* chain = static_cast<ServiceChain*>(context);
        // The clock is read before any bookkeeping, so only the delay up to the callback is
        // measured.
        chain->latenessNs[chain->next] = NowNs() - chain->plannedNs;
        // After the increment, next is the number of samples stored. The test is for equality
        // after at least one write, so pulses must be 1 or more; main() skips these runs for 0.
        if (++chain->next == chain->pulses) {
            // Nothing may touch the chain after this call: it lives on the stack of
            // RunServiceChain, which may return as soon as the loop quits.
            QMetaObject::invokeMethod(chain->loop, &QEventLoop::quit, Qt::QueuedConnection);
            return;
        }
        chain->Arm();
    }
};

// Arms the first shot, then blocks in the event loop while the chain re-arms itself. If arming
// fails, ok becomes false and the figures cover the callbacks that did run.
Stats RunServiceChain(PulseTimerService& service, std::size_t pulses, bool& ok)
{
    QEventLoop loop;
    ServiceChain chain;
    chain.service = &service;
    chain.loop = &loop;
    chain.pulses = pulses;
    chain.latenessNs.assign(pulses, 0);
    ok = chain.Arm();
    if (ok)
        loop.exec();
    // The quit is posted after the last write, and no timer is left.
    ok = ok && !chain.failed.load();
    // Drops the slots never filled. If arming fails after 120 callbacks, 120 samples remain, and
    // the preset zeros don't pass for perfect timing.
    chain.latenessNs.resize(chain.next);
    return Summarize(chain.latenessNs);
}

// Everything here runs on the calling thread, so plain variables and a direct quit are enough. As
// in the service chain, pulses must be at least 1.
Stats RunQTimerChain(std::size_t pulses)
{
    QEventLoop loop;
    std::vector<std::int64_t> latenessNs;
    latenessNs.reserve(pulses);
    std::int64_t plannedNs = 0;
    // Declared before it is assigned so that the lambda can capture it by reference and call
    // itself from the timer callback.
    std::function<void()> arm;
    arm = [&] {
        // The number of samples stored so far doubles as the index of the next pulse.
        const unsigned delay = DelayOf(latenessNs.size());
        plannedNs = NowNs() + std::int64_t(delay) * 1000000;
        // The captured locals stay valid because exec() holds this function open until the last
        // pulse. With the loop as context, the callback runs in its thread and is dropped if the
        // loop is gone.
        QTimer::singleShot(std::chrono::milliseconds(delay), Qt::PreciseTimer, &loop, [&] {
            latenessNs.push_back(NowNs() - plannedNs);
            if (latenessNs.size() == pulses)
                loop.quit();
            else
                arm();
        });
    };
    arm();
    loop.exec();
    return Summarize(latenessNs);
}

// Two axes at 5 pulses a second, as a typical guiding plan: RA on 27 ms and
// off 173 ms, Dec on 11 ms and off 189 ms.
struct GuidingAxis {
    PulseTimerService* service = nullptr;
    unsigned onMs = 0;
    unsigned offMs = 0;
    // Cleared by the measuring thread to stop the chain from re-arming itself.
    std::atomic<bool> running{true};
    std::uint32_t phase = 0;      // service thread only
    std::int64_t plannedNs = 0;   // ditto
    std::vector<std::int64_t> latenessNs;

    void Arm(unsigned delay)
    {
        plannedNs = NowNs() + std::int64_t(delay) * 1000000;
        service->SetOneShot(delay, 1, &GuidingAxis::Callback, this);
    }
    static void Callback(void* context, Handle)
    {
        auto* axis = static_cast<GuidingAxis*>(context);
        if (!axis->running.load())
            return;
        // Samples beyond the reserved capacity are dropped, so the vector never reallocates on the
        // thread whose CPU time is being measured.
        if (axis->latenessNs.size() < axis->latenessNs.capacity())
            axis->latenessNs.push_back(NowNs() - axis->plannedNs);
        // The first callback makes phase 1, which is odd, and arms the on time; the second makes
        // it 2 and arms the off time. For RA that is 27 ms, then 173 ms, and so on.
        axis->Arm(++axis->phase % 2 ? axis->onMs : axis->offMs);
    }
};

// Reads both clocks inside a timer callback, because the CPU time wanted is that of the service
// thread and not of the thread running the event loop.
struct CpuProbe {
    std::int64_t wallNs = 0;
    std::int64_t cpuNs = 0;
    QEventLoop* quitLoop = nullptr;
    static void Callback(void* context, Handle)
    {
        auto* probe = static_cast<CpuProbe*>(context);
        probe->wallNs = NowNs();
        probe->cpuNs = ThreadCpuNs();
        // Only the closing probe has a loop set; the opening one just records its times.
        if (probe->quitLoop)
            QMetaObject::invokeMethod(probe->quitLoop, &QEventLoop::quit, Qt::QueuedConnection);
    }
};

// Brackets the pulse chains of two axes with two probes on the same service, then reports the CPU
// share between the probes and the lateness of both axes together.
void RunGuidingCpu(const PrecisePulseTimerService::Options& options, int seconds)
{
    PrecisePulseTimerService service(options);
    const char* rtLabel = service.RealTimeGranted() ? "on" : "off";
    GuidingAxis ra;
    GuidingAxis dec;
    ra.onMs = 27;
    ra.offMs = 173;
    dec.onMs = 11;
    dec.offMs = 189;
    for (GuidingAxis* axis : {&ra, &dec}) {
        axis->service = &service;
        // Each axis has two callbacks per 200 ms cycle, or 10 a second, so 12 a second leaves some
        // room: 240 slots for about 200 callbacks in 20 s.
        axis->latenessNs.reserve(std::size_t(seconds) * 12);
    }
    QEventLoop loop;
    CpuProbe start;
    CpuProbe end;
    end.quitLoop = &loop;
    service.SetOneShot(1, 1, &CpuProbe::Callback, &start);
    // The different first delays keep the axes half a cycle apart, so Dec pulses start about 100
    // ms away from RA pulses.
    ra.Arm(200);
    dec.Arm(100);
    // The opening probe is due at 1 ms, so the extra 1 ms here makes the measured span the full
    // length: 1 to 20001 ms for 20 s.
    service.SetOneShot(unsigned(seconds) * 1000 + 1, 1, &CpuProbe::Callback, &end);
    loop.exec();
    for (GuidingAxis* axis : {&ra, &dec}) {
        // The flag goes down before the cancel, so that a callback already under way does not arm
        // again. After the wait, the samples can be read here and the axes can go out of scope.
        axis->running.store(false);
        service.CancelAllAndWait(axis);
    }
    std::vector<std::int64_t> all = ra.latenessNs;
    all.insert(all.end(), dec.latenessNs.begin(), dec.latenessNs.end());
    const Stats s = Summarize(all);
    // CPU time over wall time between the probes: 0.1 s of CPU in 20 s gives 0.5 %.
    const double cpuPercent = 100.0 * double(end.cpuNs - start.cpuNs) / double(end.wallNs - start.wallNs);
    std::printf("\nTimer thread while guiding (2 axes x 5 pulses/s, %d s, rt %s, spin %lld us%s):\n"
                "  CPU %.3f %% of a core (target < 5 %%): %s\n"
                "  lateness over %zu callbacks: median %.4f ms, p99 %.4f ms, max %.4f ms, early %zu\n",
                seconds, rtLabel, static_cast<long long>(options.spin.count()),
                options.learnWakeDelay ? " + learnt wake-up delay" : "", cpuPercent,
                cpuPercent < 5.0 ? "met" : "MISSED", s.count, s.medianMs, s.p99Ms, s.maxMs, s.early);
}

void PrintRow(const char* timer, const char* rt, const QString& scenario, const Stats& s, bool ok)
{
    std::printf("%-8s %-4s %-16s %7zu %10.4f %10.4f %10.4f %6zu %6s%s\n", timer, rt,
                qPrintable(scenario), s.count, s.medianMs, s.p99Ms, s.maxMs, s.early,
                qPrintable(LoadAverage().section(QLatin1Char(' '), 0, 0)), ok ? "" : "  (arming failed)");
    // Shows each row as its run ends, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lateness and CPU use of the pulse timer service."));
    parser.addHelpOption();
    const QCommandLineOption pulsesOption(QStringLiteral("pulses"), QStringLiteral("Pulses per run; 0 skips the lateness runs (default 5000)."),
                                          QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("idle, ui-busy, one-core, ui-busy+one-core or two-cores; repeatable (default all)."),
                                            QStringLiteral("name"));
    const QCommandLineOption timersOption(QStringLiteral("timers"), QStringLiteral("service, qtimer or both (default both)."),
                                          QStringLiteral("which"), QStringLiteral("both"));
    const QCommandLineOption rtOption(QStringLiteral("rt"),
                                      QStringLiteral("Real-time priority for the service thread: on, off or both (default on)."),
                                      QStringLiteral("mode"), QStringLiteral("on"));
    const QCommandLineOption noRtOption(QStringLiteral("no-rt"), QStringLiteral("Same as --rt off."));
    const QCommandLineOption spinOption(QStringLiteral("spin-us"), QStringLiteral("Spin before each deadline (default 200)."),
                                        QStringLiteral("us"), QStringLiteral("200"));
    const QCommandLineOption cpuOption(QStringLiteral("cpu-seconds"),
                                       QStringLiteral("Length of the guiding CPU measurement; 0 skips it (default 20)."),
                                       QStringLiteral("s"), QStringLiteral("20"));
    const QCommandLineOption fixedOption(QStringLiteral("fixed-wake"),
                                         QStringLiteral("Do not learn the machine's wake-up delay; spin only --spin-us."));
    parser.addOptions({pulsesOption, scenarioOption, timersOption, rtOption, noRtOption, spinOption, cpuOption, fixedOption});
    parser.process(app);

    const std::size_t pulses = std::size_t(std::max(0, parser.value(pulsesOption).toInt()));
    QStringList scenarios = parser.values(scenarioOption);
    if (scenarios.isEmpty())
        for (const char* name : kScenarios)
            scenarios << QString::fromLatin1(name);
    for (const QString& name : scenarios) {
        if (std::find_if(std::begin(kScenarios), std::end(kScenarios),
                         [&](const char* n) { return name == QLatin1String(n); }) == std::end(kScenarios)) {
            std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
            return 2;
        }
    }
    const QString timers = parser.value(timersOption);
    const bool runService = timers != QLatin1String("qtimer");
    const bool runQTimer = timers != QLatin1String("service");
    const QString rt = parser.isSet(noRtOption) ? QStringLiteral("off") : parser.value(rtOption);
    std::vector<bool> rtModes;
    if (rt != QLatin1String("off"))
        rtModes.push_back(true);
    if (rt != QLatin1String("on"))
        rtModes.push_back(false);
    const int cpuSeconds = parser.value(cpuOption).toInt();

    PrecisePulseTimerService::Options base;
    base.spin = std::chrono::microseconds(parser.value(spinOption).toInt());
    base.learnWakeDelay = !parser.isSet(fixedOption);

    double pattern = 0;
    for (unsigned d : kDelayPatternMs)
        pattern += d;
    pattern /= double(std::size(kDelayPatternMs));
    std::printf("Pulse timer lateness: %zu one-shot pulses per run, delays cycling 3,17,5,11,4,20,7,13 ms "
                "(about %.0f s per run); %u cores; load average %s; spin %lld us%s\n",
                pulses, double(pulses) * pattern / 1000.0, std::thread::hardware_concurrency(),
                qPrintable(LoadAverage()), static_cast<long long>(base.spin.count()),
                base.learnWakeDelay ? " plus the learnt wake-up delay" : ", wake-up delay not learnt");
    {
        PrecisePulseTimerService probe;
        const RealTimeStatus status = probe.RealTime();
        std::printf("Real-time priority for the service thread: %s; memory %s\n  %s\n\n",
                    status.outcome == RealTimeStatus::Outcome::Granted ? "granted" : "refused",
                    status.memoryLocked ? "locked" : "not locked", status.text.c_str());
    }
    if (pulses > 0)
        std::printf("%-8s %-4s %-16s %7s %10s %10s %10s %6s %6s\n", "timer", "rt", "scenario", "pulses",
                    "median ms", "p99 ms", "max ms", "early", "load");

    struct Target {
        QString scenario;
        const char* rt;
        Stats s;
    };
    std::vector<Target> results;
    for (const QString& scenario : pulses > 0 ? scenarios : QStringList()) {
        for (bool rtOn : rtModes) {
            if (!runService)
                break;
            PrecisePulseTimerService::Options options = base;
            options.realTimePriority = rtOn ? 20 : 0;
            PrecisePulseTimerService service(options);
            const char* rtLabel = service.RealTimeGranted() ? "on" : "off";
            Load load(scenario);
            bool ok = false;
            const Stats s = RunServiceChain(service, pulses, ok);
            PrintRow("service", rtLabel, scenario, s, ok);
            results.push_back({scenario, rtLabel, s});
        }
        if (runQTimer) {
            Load load(scenario);
            PrintRow("qtimer", "-", scenario, RunQTimerChain(pulses), true);
        }
    }

    for (const Target& t : results) {
        if (&t == &results.front())
            std::printf("\nTargets for the service:\n");
        if (t.scenario.endsWith(QLatin1String("one-core"))) {
            const bool met = t.s.medianMs < 0.05 && t.s.p99Ms < 0.2;
            std::printf("  %s, rt %-3s: median %.4f < 0.05 ms and p99 %.4f < 0.2 ms: %s\n", qPrintable(t.scenario),
                        t.rt, t.s.medianMs, t.s.p99Ms, met ? "met" : "MISSED");
        } else if (t.scenario == QLatin1String("two-cores")) {
            std::printf("  two-cores, rt %-3s: p99 %.4f < 1 ms: %s\n", t.rt, t.s.p99Ms,
                        t.s.p99Ms < 1.0 ? "met" : "MISSED");
        }
    }

    if (cpuSeconds > 0) {
        for (bool rtOn : rtModes) {
            PrecisePulseTimerService::Options options = base;
            options.realTimePriority = rtOn ? 20 : 0;
            RunGuidingCpu(options, cpuSeconds);
        }
    }
    return 0;
}
