// The two pulse corrections side by side against the virtual mount: the
// real guiding engine on the precise pulse timer service, through the mount
// link, at RA +0.5"/s and Dec -0.2"/s (0.25x, 5 pulses a second, firmware
// before "F"), once with the once-a-second correction ("As designed") and
// once with "Smooth". By default both run at the same time, each with its
// own virtual mount, so that both see the same machine; --sequential runs
// one after the other.
//
// Everything is measured from the virtual mount's record of the commands it
// parsed (CLOCK_MONOTONIC), per axis, from the axis's first move:
//   move time per second   ms of motion in each whole second, minus the
//                          motion per second asked for (RMS and worst)
//   position error         motion made minus motion asked for since the
//                          first move, in arc-seconds at the guide speed:
//                          the worst at any moment (it includes the pulse
//                          itself, up to one pulse's motion) and the worst
//                          at the whole seconds
// and the pulse timer's lateness over the run's last minute as the page
// shows it. The same figures from the times this program started its writes
// tell the engine's own timing apart from the delivery through the
// pseudo-terminal (its kernel worker runs at normal priority, so on a busy
// machine a move and the stop after it can reach the mount together), and
// the signed position error at the end says which way the mount drifted.
//
// Usage: bench_pulse_correction [--seconds N] [--sequential] [--sim PATH]
//                               [--sim-priority N]

#include "BenchSupport.h"
#include "guiding/PulseGuidingEngine.h"
#include "guiding/PulseTimerService.h"
#include "link/MountLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH "marrowtide-sim"
#endif

namespace {

constexpr double kRaRate = 0.5;   // arc-seconds per second
constexpr double kDecRate = -0.2; // arc-seconds per second

class BenchHost final : public PulseGuideHost {
public:
    explicit BenchHost(QTimer& pageTimer) : m_pageTimer(pageTimer) {}
    void ShowField(Field field, const QString& text) override
    {
        if (field == Field::TimerLateness)
            lateness = text;
    }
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

    QString lateness;

private:
    QTimer& m_pageTimer;
};

// The mount link, noting when each pulse write starts. The chains write
// from the timer thread, the first move of each from the user-interface
// thread: each write takes its own slot.
class RecordingOutput final : public PulseGuideOutput {
public:
    explicit RecordingOutput(MountLink& link) : m_out(link), m_slots(200000) {}
    void QueueCommand(const QByteArray& text) override { m_out.QueueCommand(text); }
    void SendRaRate(double value) override { m_out.SendRaRate(value); }
    void SendDecRate(double value) override { m_out.SendDecRate(value); }
    void WriteRaw(const char* text, int length) override
    {
        if (length == 4) {
            const std::size_t i = m_count.fetch_add(1);
            if (i < m_slots.size()) {
                m_slots[i].atNs = bench::NowNs();
                m_slots[i].command = QByteArray(text, length);
            }
        }
        m_out.WriteRaw(text, length);
    }
    bool ManualMoveActive() const override { return m_out.ManualMoveActive(); }

    // After the chains have stopped.
    std::vector<bench::SimCommand> Writes() const
    {
        std::vector<bench::SimCommand> out(m_slots.begin(),
                                           m_slots.begin() + std::ptrdiff_t(std::min(m_count.load(), m_slots.size())));
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.atNs < b.atNs; });
        return out;
    }

private:
    MountLinkGuideOutput m_out;
    std::vector<bench::SimCommand> m_slots;
    std::atomic<std::size_t> m_count{0};
};

// One correction against its own virtual mount.
struct Run {
    Run(PulseCorrection correction, const char* name) : correction(correction), name(name)
    {
        pageTimer.setInterval(PulseGuidingEngine::kPageTimerPeriodMs);
        pageTimer.setTimerType(Qt::PreciseTimer);
    }

    bool Start(const QString& sim, int priority)
    {
        if (!dir.isValid())
            return false;
        record = dir.filePath(QStringLiteral("record.txt"));
        const QStringList arguments{QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--pier-side"),
                                    QStringLiteral("west"), QStringLiteral("--record"), record};
        const QString device = bench::StartVirtualMount(mount, sim, arguments, priority, &simRealTime);
        if (device.isEmpty())
            return false;
        if (!link.OpenMountDevice(device)) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(device), qPrintable(link.LastOpenError()));
            return false;
        }
        output = std::make_unique<RecordingOutput>(link);
        engine = std::make_unique<PulseGuidingEngine>(service, *output, host);
        QObject::connect(&pageTimer, &QTimer::timeout, [this] { engine->Tick(); });
        GuideSettings& s = engine->Settings();
        s.raRate = kRaRate;
        s.decRate = kDecRate;
        s.correction = correction;
        engine->StartPulseGuiding();
        return true;
    }

    void Stop()
    {
        lateness = host.lateness;
        engine->GuidingOff();
        pageTimer.stop();
        // The queued ":Q#" goes out with the next queue write; say it now.
        link.WriteRaw(":Q#", 3);
    }

    void Finish()
    {
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        link.CloseMountPort();
        mount.terminate();
        mount.waitForFinished(5000);
        commands = bench::ReadCommands(record);
        writes = output->Writes();
    }

    PulseCorrection correction;
    const char* name;
    QTemporaryDir dir{bench::ScratchTemplate("bench_pulse_correction")};
    QString record;
    QProcess mount;
    bool simRealTime = false;
    MountLink link;
    PrecisePulseTimerService service;
    std::unique_ptr<RecordingOutput> output;
    QTimer pageTimer;
    BenchHost host{pageTimer};
    std::unique_ptr<PulseGuidingEngine> engine;
    QString lateness;
    std::vector<bench::SimCommand> commands; // as the mount parsed them
    std::vector<bench::SimCommand> writes;   // as this program started them
};

struct AxisFigures {
    double plannedMs = 0.0;        // motion asked for per second
    std::size_t seconds = 0;       // whole seconds measured
    double rmsSecondMs = 0.0;
    double worstSecondMs = 0.0;
    double worstPositionArcSec = 0.0;       // at any moment
    double worstPositionAtSecondArcSec = 0.0; // at the whole seconds
    double endPositionArcSec = 0.0; // signed: + ahead of the plan
    std::vector<double> byMinuteArcSec; // signed, at each whole minute
    std::size_t moves = 0;
};

// The move intervals of one axis, [start, end) in seconds.
std::vector<std::pair<double, double>> Moves(const std::vector<bench::SimCommand>& commands, bool ra)
{
    std::vector<std::pair<double, double>> moves;
    double since = -1.0;
    for (const bench::SimCommand& c : commands) {
        const double t = double(c.atNs) / 1e9;
        const QByteArray& x = c.command;
        const bool move = ra ? (x == ":Me#" || x == ":Mw#") : (x == ":Mn#" || x == ":Ms#");
        const bool stop = x == ":Q#" || (ra ? (x == ":Qe#" || x == ":Qw#") : (x == ":Qn#" || x == ":Qs#"));
        if (move && since < 0)
            since = t;
        else if (stop && since >= 0) {
            moves.push_back({since, t});
            since = -1.0;
        }
    }
    return moves;
}

AxisFigures Measure(const std::vector<bench::SimCommand>& commands, bool ra, double plannedMs, double multiple,
                    double runSeconds)
{
    AxisFigures f;
    f.plannedMs = plannedMs;
    const auto moves = Moves(commands, ra);
    f.moves = moves.size();
    if (moves.empty())
        return f;
    const double t0 = moves.front().first;
    const double arcSecPerMs = multiple * 0.015;
    const auto motionUntil = [&](double t) { // ms of motion in [t0, t)
        double sum = 0.0;
        for (const auto& [a, b] : moves) {
            if (a >= t)
                break;
            sum += (std::min(b, t) - a) * 1000.0;
        }
        return sum;
    };
    // Per whole second, and the position at the whole seconds.
    // The chains run a little longer than runSeconds; whole seconds only.
    const std::size_t seconds = std::size_t(runSeconds) - 1;
    double sumSquares = 0.0;
    double previous = 0.0;
    for (std::size_t k = 1; k <= seconds; ++k) {
        const double at = t0 + double(k);
        const double moved = motionUntil(at);
        const double error = (moved - previous) - plannedMs;
        previous = moved;
        sumSquares += error * error;
        f.worstSecondMs = std::max(f.worstSecondMs, std::fabs(error));
        f.worstPositionAtSecondArcSec =
            std::max(f.worstPositionAtSecondArcSec, std::fabs(moved - plannedMs * double(k)) * arcSecPerMs);
        if (k % 60 == 0)
            f.byMinuteArcSec.push_back((moved - plannedMs * double(k)) * arcSecPerMs);
    }
    f.seconds = seconds;
    f.endPositionArcSec = (previous - plannedMs * double(seconds)) * arcSecPerMs;
    f.rmsSecondMs = seconds ? std::sqrt(sumSquares / double(seconds)) : 0.0;
    // At any moment: the extremes fall on the edges (ahead at a stop, behind
    // at a move).
    const double end = t0 + double(seconds);
    double moved = 0.0;
    for (const auto& [a, b] : moves) {
        if (a >= end)
            break;
        const double behind = moved - plannedMs * (a - t0);
        moved += (std::min(b, end) - a) * 1000.0;
        const double ahead = moved - plannedMs * (std::min(b, end) - t0);
        f.worstPositionArcSec = std::max({f.worstPositionArcSec, std::fabs(behind) * arcSecPerMs,
                                          std::fabs(ahead) * arcSecPerMs});
    }
    return f;
}

void PrintRun(const Run& run, double runSeconds, std::vector<QByteArray>& drift)
{
    const double multiple = run.engine->GuideRateMultiple;
    for (const bool ra : {true, false}) {
        const PulseGuidingEngine::Axis axis = ra ? PulseGuidingEngine::Ra : PulseGuidingEngine::Dec;
        const double planned = run.engine->MotionPerSecond(axis);
        for (const bool atMount : {true, false}) {
            const AxisFigures f = Measure(atMount ? run.commands : run.writes, ra, planned, multiple, runSeconds);
            std::printf("  %-12s %-4s %-7s %8.2f %5zu %7zu %8.2f %8.2f %9.3f %9.3f %+9.3f\n", run.name,
                        ra ? "RA" : "Dec", atMount ? "mount" : "program", f.plannedMs, f.seconds, f.moves,
                        f.rmsSecondMs, f.worstSecondMs, f.worstPositionArcSec, f.worstPositionAtSecondArcSec,
                        f.endPositionArcSec);
            QByteArray line = QByteArray("  ") + QByteArray(run.name).leftJustified(12) + ' '
                              + QByteArray(ra ? "RA" : "Dec").leftJustified(4) + ' '
                              + QByteArray(atMount ? "mount" : "program").leftJustified(7);
            for (double d : f.byMinuteArcSec)
                line += ' ' + QByteArray::number(d, 'f', 3).rightJustified(7);
            drift.push_back(line);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The two pulse corrections against the virtual mount."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Seconds of guiding per correction (default 600)."),
                                           QStringLiteral("N"), QStringLiteral("600"));
    const QCommandLineOption sequentialOption(QStringLiteral("sequential"),
                                              QStringLiteral("One correction after the other, not both at once."));
    const QCommandLineOption simOption(QStringLiteral("sim"), QStringLiteral("The virtual mount program."),
                                       QStringLiteral("PATH"), QString::fromLocal8Bit(MARROWTIDE_SIM_PATH));
    const QCommandLineOption simPriorityOption(
        QStringLiteral("sim-priority"),
        QStringLiteral("SCHED_FIFO priority for the virtual mounts; 0 leaves them normal (default 10)."),
        QStringLiteral("N"), QStringLiteral("10"));
    parser.addOptions({secondsOption, sequentialOption, simOption, simPriorityOption});
    parser.process(app);
    std::signal(SIGPIPE, SIG_IGN);

    const int seconds = std::max(5, parser.value(secondsOption).toInt());
    const bool sequential = parser.isSet(sequentialOption);
    const QString sim = parser.value(simOption);
    const int priority = parser.value(simPriorityOption).toInt();

    std::printf("bench_pulse_correction: RA %+.1f\"/s, Dec %+.1f\"/s, firmware E, %d s per correction, %s; "
                "%u cores; load average before: %s\n",
                kRaRate, kDecRate, seconds, sequential ? "one after the other" : "both at once",
                std::thread::hardware_concurrency(), qPrintable(bench::LoadAverage()));
    std::fflush(stdout);

    Run onceASecond(PulseCorrection::OnceASecond, "As designed");
    Run smooth(PulseCorrection::Smooth, "Smooth");
    std::vector<Run*> runs{&onceASecond, &smooth};
    const auto guide = [&](const std::vector<Run*>& together) {
        for (Run* run : together) {
            if (!run->Start(sim, priority))
                return false;
        }
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000 + 1500, &loop, &QEventLoop::quit); // + the chains' start
        loop.exec();
        for (Run* run : together)
            run->Stop();
        for (Run* run : together)
            run->Finish();
        return true;
    };
    bool ok = true;
    if (sequential) {
        for (Run* run : runs)
            ok = guide({run}) && ok;
    } else {
        ok = guide(runs);
    }
    if (!ok)
        return 1;

    std::printf("\n  guide speed %.2f x; virtual mounts at real-time priority: %s / %s; timer threads: %s / %s\n",
                onceASecond.engine->GuideRateMultiple, onceASecond.simRealTime ? "yes" : "no",
                smooth.simRealTime ? "yes" : "no", onceASecond.service.RealTimeGranted() ? "yes" : "no",
                smooth.service.RealTimeGranted() ? "yes" : "no");
    std::printf("  %-12s %-4s %-7s %8s %5s %7s %8s %8s %9s %9s %9s\n", "correction", "axis", "seen at", "plan ms",
                "secs", "pulses", "RMS ms", "worst ms", "worst \"", "at 1 s \"", "end \"");
    std::vector<QByteArray> drift;
    for (const Run* run : runs)
        PrintRun(*run, double(seconds), drift);
    std::printf("\n  position error at each whole minute (\", signed, + ahead of the plan):\n");
    for (const QByteArray& line : drift)
        std::printf("%s\n", line.constData());
    for (const Run* run : runs)
        std::printf("  timer lateness, last minute (%s): %s\n", run->name, qPrintable(run->lateness));
    std::printf("\nload average after: %s\n", qPrintable(bench::LoadAverage()));
    return 0;
}
