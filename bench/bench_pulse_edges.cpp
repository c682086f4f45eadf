// Pulse edges as the mount sees them: the real pulse guiding engine on the
// precise pulse timer service writes its move and stop commands through the
// mount link to the virtual mount, which records the time of every command
// it parses (CLOCK_MONOTONIC, the same clock as this program's).
//
// For every edge but the first of each chain the plan is known exactly: the
// callback before it armed a one-shot with the on or off time as delay. So:
//   write lateness  = time this program starts the write - (arming time + delay)
//   edge lateness   = time the virtual mount parsed the command - (arming time + delay)
//   length error    = measured on or off length - planned length, both between
//                     this program's writes and at the mount
// and the timer thread's CPU use over the run.
//
// Plan: RA 1"/s and Dec -0.5"/s at the 0.25x speed with at most 10 pulses
// a second: RA on 27 / off 73 ms, Dec on 13 / off 87 ms before the
// corrections, so 20 pulses a second over both axes.
//
// Scenarios:
//   idle       nothing else from this program
//   ui-busy    the Qt event loop (which runs the page timer's tick) kept
//              busy in 5 ms slices
//   one-core   one thread spinning at normal priority (the other core loaded)
//   ui-busy+one-core  both at once
//
// The processors: by default they halt when idle, as they do on any machine
// between pulses. Waking a halted processor is quick on bare hardware but can
// take milliseconds under a hypervisor, and a pseudo-terminal needs two
// wake-ups (its kernel worker, then the mount) between a write and its
// arrival. --keep-awake starts the mount with --keep-awake (lowest-priority
// busy threads on every processor), which takes that out of the figures.
//
// Usage: bench_pulse_edges [--pulses N] [--scenario NAME]... [--sim PATH]
//                          [--sim-priority N] [--keep-awake]

#include "BenchSupport.h"
#include "guiding/PulseGuidingEngine.h"
#include "guiding/PulseTimerService.h"
#include "link/MountLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH "marrowtide-sim"
#endif

namespace {

using Handle = PulseTimerService::Handle;

using bench::NowNs;
using bench::ThreadCpuNs;

// Events of one axis in causal order: each callback (and the chain start
// before them) arms its next one-shot and then may write one command. The
// chain start runs on the user-interface thread, the callbacks on the timer
// thread; the timer service orders them.
struct AxisLog {
    struct Event {
        bool write;
        std::int64_t atNs;
        unsigned delayMs;
    };
    explicit AxisLog(std::size_t capacity) : events(capacity) {}
    void Add(bool write, std::int64_t at, unsigned delay)
    {
        const std::size_t i = count.load(std::memory_order_relaxed);
        if (i < events.size()) {
            events[i] = {write, at, delay};
            count.store(i + 1, std::memory_order_release);
        }
    }
    std::size_t Writes() const
    {
        const std::size_t n = count.load(std::memory_order_acquire);
        std::size_t writes = 0;
        for (std::size_t i = 0; i < n; ++i)
            writes += events[i].write;
        return writes;
    }
    std::vector<Event> events;
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> writes{0};
};

// The precise service, noting every one-shot the engine arms.
class RecordingTimers final : public PulseTimerService {
public:
    RecordingTimers(PulseTimerService& inner, AxisLog& ra, AxisLog& dec) : m_inner(inner), m_ra(ra), m_dec(dec) {}
    bool GetCaps(Caps& caps) override { return m_inner.GetCaps(caps); }
    bool BeginPeriod(unsigned periodMs) override { return m_inner.BeginPeriod(periodMs); }
    bool EndPeriod(unsigned periodMs) override { return m_inner.EndPeriod(periodMs); }
    Handle SetOneShot(unsigned delayMs, unsigned resolutionMs, Callback callback, void* context) override
    {
        const std::int64_t at = NowNs();
        if (callback == &PulseGuidingEngine::OnRaPulseTimer)
            m_ra.Add(false, at, delayMs);
        else if (callback == &PulseGuidingEngine::OnDecPulseTimer)
            m_dec.Add(false, at, delayMs);
        return m_inner.SetOneShot(delayMs, resolutionMs, callback, context);
    }
    bool Cancel(Handle handle) override { return m_inner.Cancel(handle); }
    void CancelAllAndWait(void* context) override { m_inner.CancelAllAndWait(context); }
    LatenessSummary Lateness() const override { return m_inner.Lateness(); }
    std::int64_t NowNs() const override { return m_inner.NowNs(); }

private:
    PulseTimerService& m_inner;
    AxisLog& m_ra;
    AxisLog& m_dec;
};

bool IsRaCommand(const QByteArray& c)
{
    return c == ":Me#" || c == ":Mw#" || c == ":Qe#";
}
bool IsDecCommand(const QByteArray& c)
{
    return c == ":Mn#" || c == ":Ms#" || c == ":Qn#";
}

// The mount link, noting when each pulse write starts.
class RecordingOutput final : public PulseGuideOutput {
public:
    RecordingOutput(MountLink& link, AxisLog& ra, AxisLog& dec) : m_out(link), m_ra(ra), m_dec(dec) {}
    void QueueCommand(const QByteArray& text) override { m_out.QueueCommand(text); }
    void SendRaRate(double value) override { m_out.SendRaRate(value); }
    void SendDecRate(double value) override { m_out.SendDecRate(value); }
    void WriteRaw(const char* text, int length) override
    {
        const QByteArray command = QByteArray::fromRawData(text, length);
        const std::int64_t at = NowNs();
        if (IsRaCommand(command)) {
            m_ra.Add(true, at, 0);
            m_ra.writes.fetch_add(1);
        } else if (IsDecCommand(command)) {
            m_dec.Add(true, at, 0);
            m_dec.writes.fetch_add(1);
        }
        m_out.WriteRaw(text, length);
    }
    bool ManualMoveActive() const override { return m_out.ManualMoveActive(); }

private:
    MountLinkGuideOutput m_out;
    AxisLog& m_ra;
    AxisLog& m_dec;
};

class BenchHost final : public PulseGuideHost {
public:
    explicit BenchHost(QTimer& pageTimer) : m_pageTimer(pageTimer) {}
    void ShowField(Field, const QString&) override {}
    void ShowMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    void SetPageTimerRunning(bool running) override
    {
        if (running)
            m_pageTimer.start();
        else
            m_pageTimer.stop();
    }
    void RequestDelayedStart() override {}
    void CancelDelayedStart() override {}
    bool PierSideEast() const override { return false; }

private:
    QTimer& m_pageTimer;
};

using Load = bench::BenchLoad;
using bench::LoadAverage;

struct CpuProbe {
    std::atomic<std::int64_t> wallNs{0};
    std::atomic<std::int64_t> cpuNs{0};
    static void Callback(void* context, Handle)
    {
        auto* probe = static_cast<CpuProbe*>(context);
        probe->cpuNs.store(ThreadCpuNs());
        probe->wallNs.store(NowNs());
    }
};

struct Stats {
    double medianMs = 0, p99Ms = 0, maxMs = 0;
    std::size_t count = 0;
};

// Of the values' magnitudes when absolute, else of the values.
Stats Summarize(std::vector<double> valuesMs, bool absolute)
{
    Stats s;
    s.count = valuesMs.size();
    if (valuesMs.empty())
        return s;
    if (absolute) {
        for (double& v : valuesMs)
            v = std::fabs(v);
    }
    std::sort(valuesMs.begin(), valuesMs.end());
    const auto at = [&](double q) {
        const std::size_t i = std::min(valuesMs.size() - 1, std::size_t(std::ceil(q * double(valuesMs.size()))) - 1);
        return valuesMs[i];
    };
    s.medianMs = at(0.5);
    s.p99Ms = at(0.99);
    s.maxMs = valuesMs.back();
    return s;
}

void PrintRow(const char* what, const Stats& s)
{
    std::printf("  %-34s %7zu %9.3f %9.3f %9.3f\n", what, s.count, s.medianMs, s.p99Ms, s.maxMs);
}

using bench::ReadCommands;
using bench::SimCommand;

struct AxisResult {
    std::vector<double> writeLatenessMs;
    std::vector<double> edgeLatenessMs;
    std::vector<double> onErrorMs;
    std::vector<double> offErrorMs;
    std::vector<double> writeLengthErrorMs; // between this program's writes
    std::size_t pulses = 0;
    std::size_t missing = 0;
};

// Callback i (0: the chain start) arms one-shot i and may write command i;
// command i was planned by one-shot i-1. The mount's commands of the axis
// are the writes in order (a phase whose time is 0 writes nothing on
// either side). Callbacks with even i write moves, odd i stops.
void Analyse(const AxisLog& log, const std::vector<std::int64_t>& mountNs, AxisResult& r)
{
    struct Write {
        std::size_t callback;
        std::int64_t atNs;
    };
    std::vector<AxisLog::Event> arms;
    std::vector<Write> writes;
    const std::size_t n = log.count.load();
    for (std::size_t i = 0; i < n; ++i) {
        const AxisLog::Event& e = log.events[i];
        if (!e.write)
            arms.push_back(e);
        else if (!arms.empty())
            writes.push_back({arms.size() - 1, e.atNs});
    }
    r.missing = writes.size() > mountNs.size() ? writes.size() - mountNs.size() : 0;
    const std::size_t count = std::min(writes.size(), mountNs.size());
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t i = writes[j].callback;
        if (i >= 1) {
            const std::int64_t plannedNs = arms[i - 1].atNs + std::int64_t(arms[i - 1].delayMs) * 1000000;
            r.writeLatenessMs.push_back(double(writes[j].atNs - plannedNs) / 1e6);
            r.edgeLatenessMs.push_back(double(mountNs[j] - plannedNs) / 1e6);
        }
        if (j + 1 < count && writes[j + 1].callback == i + 1) {
            const double lengthMs = double(mountNs[j + 1] - mountNs[j]) / 1e6;
            const double errorMs = lengthMs - double(arms[i].delayMs);
            r.writeLengthErrorMs.push_back(double(writes[j + 1].atNs - writes[j].atNs) / 1e6
                                           - double(arms[i].delayMs));
            if (i % 2 == 0) {
                r.onErrorMs.push_back(errorMs);
                ++r.pulses;
            } else {
                r.offErrorMs.push_back(errorMs);
            }
        }
    }
}

struct MountSettings {
    QString program;
    int priority = 10;      // SCHED_FIFO priority; 0 leaves it normal
    bool keepAwake = false; // the mount's --keep-awake
};

bool RunScenario(const MountSettings& settings, const QString& scenario, std::size_t pulses)
{
    QTemporaryDir dir(bench::ScratchTemplate("bench_pulse_edges"));
    const QString record = dir.filePath(QStringLiteral("record.txt"));
    QStringList arguments{QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--pier-side"),
                          QStringLiteral("west"), QStringLiteral("--record"), record};
    if (settings.keepAwake)
        arguments << QStringLiteral("--keep-awake");
    QProcess mount;
    bool simRealTime = false;
    const QString device = bench::StartVirtualMount(mount, settings.program, arguments, settings.priority, &simRealTime);
    if (device.isEmpty())
        return false;

    MountLink link;
    if (!link.OpenMountDevice(device)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(device), qPrintable(link.LastOpenError()));
        return false;
    }

    const std::size_t capacity = pulses * 8 + 1000;
    AxisLog raLog(capacity);
    AxisLog decLog(capacity);
    PrecisePulseTimerService service;
    RecordingTimers timers(service, raLog, decLog);
    RecordingOutput output(link, raLog, decLog);
    QTimer pageTimer;
    pageTimer.setInterval(PulseGuidingEngine::kPageTimerPeriodMs);
    pageTimer.setTimerType(Qt::PreciseTimer);
    BenchHost host(pageTimer);
    PulseGuidingEngine engine(timers, output, host);
    QObject::connect(&pageTimer, &QTimer::timeout, [&engine] { engine.Tick(); });
    engine.Settings().raRate = 1.0;
    engine.Settings().decRate = -0.5;
    engine.Settings().maxPulsesPerSec = 10;

    CpuProbe cpuStart;
    CpuProbe cpuEnd;
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Two writes per pulse, plus the chain's first move.
        if ((raLog.writes.load() + decLog.writes.load()) / 2 >= pulses + 2)
            loop.quit();
    });
    {
        Load load(scenario);
        service.SetOneShot(1, 1, &CpuProbe::Callback, &cpuStart);
        engine.StartPulseGuiding();
        watch.start();
        loop.exec();
        watch.stop();
        engine.StopPulseTimers();
        service.SetOneShot(1, 1, &CpuProbe::Callback, &cpuEnd);
        QElapsedTimer probeWait;
        probeWait.start();
        while (cpuEnd.wallNs.load() == 0 && probeWait.elapsed() < 2000)
            std::this_thread::yield();
        pageTimer.stop();
    }
    link.WriteRaw(":Q#", 3);
    link.WriteRaw(":RG2#", 5);
    // Let the mount take the last bytes, then end it.
    QElapsedTimer drain;
    drain.start();
    const std::size_t expected = raLog.writes.load() + decLog.writes.load();
    std::vector<SimCommand> commands;
    do {
        commands = ReadCommands(record);
        std::size_t seen = 0;
        for (const SimCommand& c : commands)
            seen += IsRaCommand(c.command) || IsDecCommand(c.command);
        if (seen >= expected)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (drain.elapsed() < 3000);
    link.CloseMountPort();
    mount.terminate();
    mount.waitForFinished(5000);
    commands = ReadCommands(record);

    std::vector<std::int64_t> raNs;
    std::vector<std::int64_t> decNs;
    for (const SimCommand& c : commands) {
        if (IsRaCommand(c.command))
            raNs.push_back(c.atNs);
        else if (IsDecCommand(c.command))
            decNs.push_back(c.atNs);
    }
    AxisResult ra;
    AxisResult dec;
    Analyse(raLog, raNs, ra);
    Analyse(decLog, decNs, dec);
    auto both = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> all = a;
        all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    const double cpuPercent = 100.0 * double(cpuEnd.cpuNs.load() - cpuStart.cpuNs.load())
                              / double(std::max<std::int64_t>(1, cpuEnd.wallNs.load() - cpuStart.wallNs.load()));
    const double seconds = double(cpuEnd.wallNs.load() - cpuStart.wallNs.load()) / 1e9;
    const Stats length = Summarize(both(both(ra.onErrorMs, dec.onErrorMs), both(ra.offErrorMs, dec.offErrorMs)), true);

    std::printf("\nScenario %s: %zu pulses (RA %zu, Dec %zu) in %.1f s; real-time priority: timer thread %s, "
                "virtual mount %s; processors %s\n",
                qPrintable(scenario), ra.pulses + dec.pulses, ra.pulses, dec.pulses, seconds,
                service.RealTimeGranted() ? "yes" : "no", simRealTime ? "yes" : "no",
                settings.keepAwake ? "kept awake" : "free to sleep");
    if (ra.missing || dec.missing)
        std::printf("  commands written but not seen by the mount: RA %zu, Dec %zu\n", ra.missing, dec.missing);
    std::printf("  %-34s %7s %9s %9s %9s\n", "(ms)", "count", "median", "p99", "max");
    PrintRow("write lateness (program)", Summarize(both(ra.writeLatenessMs, dec.writeLatenessMs), false));
    PrintRow("|on/off length error| at the writes", Summarize(both(ra.writeLengthErrorMs, dec.writeLengthErrorMs), true));
    PrintRow("edge lateness at the mount", Summarize(both(ra.edgeLatenessMs, dec.edgeLatenessMs), false));
    PrintRow("|on length error| at the mount", Summarize(both(ra.onErrorMs, dec.onErrorMs), true));
    PrintRow("|off length error| at the mount", Summarize(both(ra.offErrorMs, dec.offErrorMs), true));
    PrintRow("|pulse length error|, all", length);
    double onBias = 0.0;
    for (double v : both(ra.onErrorMs, dec.onErrorMs))
        onBias += v;
    onBias /= double(std::max<std::size_t>(1, ra.onErrorMs.size() + dec.onErrorMs.size()));
    std::printf("  mean on length error at the mount (signed): %+.4f ms\n", onBias);
    std::printf("  pulse length error p99 %.3f ms (target < 1 ms): %s\n", length.p99Ms,
                length.p99Ms < 1.0 ? "met" : "MISSED");
    std::printf("  timer thread CPU %.3f %% of a core (target < 5 %%): %s\n", cpuPercent,
                cpuPercent < 5.0 ? "met" : "MISSED");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pulse edges of the guiding engine at the virtual mount."));
    parser.addHelpOption();
    const QCommandLineOption pulsesOption(QStringLiteral("pulses"),
                                          QStringLiteral("Pulses per scenario, both axes (default 5000)."),
                                          QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("idle, ui-busy, one-core or ui-busy+one-core; repeatable (default all)."),
                                            QStringLiteral("NAME"));
    const QCommandLineOption simOption(QStringLiteral("sim"), QStringLiteral("The virtual mount program."),
                                       QStringLiteral("PATH"), QString::fromLocal8Bit(MARROWTIDE_SIM_PATH));
    const QCommandLineOption simPriorityOption(
        QStringLiteral("sim-priority"),
        QStringLiteral("SCHED_FIFO priority for the virtual mount; 0 leaves it normal (default 10)."),
        QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption keepAwakeOption(
        QStringLiteral("keep-awake"),
        QStringLiteral("Start the virtual mount with --keep-awake: no processor halts between pulses."));
    parser.addOptions({pulsesOption, scenarioOption, simOption, simPriorityOption, keepAwakeOption});
    parser.process(app);

    const std::size_t pulses = static_cast<std::size_t>(std::max(10, parser.value(pulsesOption).toInt()));
    QStringList scenarios = parser.values(scenarioOption);
    if (scenarios.isEmpty())
        scenarios = {QStringLiteral("idle"), QStringLiteral("ui-busy"), QStringLiteral("one-core"),
                     QStringLiteral("ui-busy+one-core")};
    std::signal(SIGPIPE, SIG_IGN);

    const MountSettings mount{parser.value(simOption), parser.value(simPriorityOption).toInt(),
                              parser.isSet(keepAwakeOption)};
    std::printf("bench_pulse_edges: %zu pulses per scenario; %u cores; load average before: %s\n", pulses,
                std::thread::hardware_concurrency(), qPrintable(LoadAverage()));
    std::printf("Plan: RA 1\"/s and Dec -0.5\"/s at 0.25x, 10 pulses/s per axis (RA 27/73 ms, Dec 13/87 ms at the start)\n");
    bool ok = true;
    for (const QString& scenario : scenarios)
        ok = RunScenario(mount, scenario, pulses) && ok;
    std::printf("\nload average after: %s\n", qPrintable(LoadAverage()));
    return ok ? 0 : 1;
}
