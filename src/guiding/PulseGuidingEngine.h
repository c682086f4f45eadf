#pragma once
// Pulse guiding: makes the mount drift at a chosen rate on each axis, in
// arc-seconds per second, on top of its tracking.
//
// Pulse mode (firmware before "F"): each rate becomes a train of timed move
// and stop commands at one of the mount's guide speeds. Each axis runs its
// own chain of one-shot timers on the pulse timer service. Two corrections
// keep the motion on the rate asked for (GuideSettings::correction, taken at
// each start):
// - once a second (the default): the page timer's tick compares the motion
//   commanded so far with the rate asked for and moves the on and off times
//   by fifteen times the difference;
// - smooth: the chain plans every pulse itself from the motion still owed
//   (PulsePlan::PulseStepper), so each pulse is the whole number of ms that
//   brings the commanded total closest to the exact total, and the pulses
//   start on the clock at 1000/n ms steps. The tick then only shows the
//   figures.
// Offset-rate mode (firmware "F" and later): the rates are sent as ":RR" and
// ":RD" offset rates and nothing is timed here.
//
// Threads:
// - user-interface thread: everything except the two chain callbacks
//   (RequestStart, StartPulseGuiding, GuidingOff, Tick, BeginPulseTimers,
//   StopPulseTimers, SendGuideRate, the settings).
// - pulse timer thread: OnRaPulseTimer / OnDecPulseTimer. They read the on
//   and off times, the move command, PulseRunning and ManualMoveActive, and
//   write the phase counts, the totals and the pending timer handle; every
//   one of these is a std::atomic, read and written without a lock. A
//   callback arms its next one-shot first and then makes one 4-byte raw
//   write; it never waits for anything. In smooth correction the callbacks
//   also write the on and off times (the tick then only reads them), and
//   each chain keeps its pulse stepper and start time: the tick sets them
//   when it starts the chain, before arming its first one-shot, and from
//   then on only that chain's callbacks touch them (the timer service's
//   lock orders the hand-over; StopPulseTimers waits the callbacks out
//   before the next start).
// - StopPulseTimers clears PulseRunning, cancels both chains and then waits
//   until no callback of this engine is running (callbacks never block, so
//   this is a wait of microseconds). After it returns no pulse command is
//   written until the next start, so a stop command queued behind it cannot
//   be overtaken by a late move.

#include "guiding/PulseTimerService.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class MountLink;

// How the pulse chains keep the commanded motion on the rate (the stored
// values of "PulseCorrection").
enum class PulseCorrection {
    OnceASecond = 0, // "As designed"
    Smooth = 1,      // "Smooth"
};

// The engine's settings: the two rates and what shapes the pulse plans.
struct GuideSettings {
    static constexpr double kMaxRate = 12.0;   // arc-seconds per second, either sign
    double raRate = 0.0;                        // arc-seconds per second
    double decRate = 0.0;                       // arc-seconds per second
    // Guide speed thresholds, as multiples of 15 arc-seconds per second.
    double maxForRate025X = 0.2;
    double maxForRate050X = 0.4;
    double maxForRate1X = 0.8;
    double maxForRate12X = 10.0; // edited and stored, never consulted
    int maxPulsesPerSec = 5;     // 1..10
    PulseCorrection correction = PulseCorrection::OnceASecond;
};

// ---------------------------------------------------------------- plans
// Pure functions: the arithmetic of the plans and of the correction.
namespace PulsePlan {

// 1000 / 15 and 1 / 15 as the nearest doubles.
constexpr double kMsPerArcSecAt1X = 66.66666666666667;
constexpr double kOneFifteenth = 0.06666666666666667;
// A pulse shorter than this is avoided by lowering the pulses per second.
constexpr int kMinPulseMs = 10;
constexpr unsigned kSecondsWindow = 600;

// The guide speed (0.25, 0.5, 1 or 12 times 15 arc-seconds per second) for
// a rate x given as a multiple of 15 arc-seconds per second.
double SelectGuideRate(double x, const GuideSettings& settings);
// The command of a speed multiple (":RG0#" .. ":RC3#"), or null for a
// multiple the mount does not know (exact comparison).
const char* GuideRateCommand(double multiple);
// The speed both axes share: the larger of the two axes' choices.
double GuideRateFor(double raRate, double decRate, const GuideSettings& settings);

struct AxisPlan {
    double motionPerSecond = 0.0; // ms of motion needed per second
    int pulsesPerSecond = 1;
    int onMs = 0;
    int offMs = 0;
    // More than 1000 ms of motion per second: the rate cannot be tracked.
    bool Impossible() const { return motionPerSecond > 1000.0; }
};
// The plan for a rate (arc-seconds per second) at a speed multiple. When the
// plan is impossible only motionPerSecond is meaningful.
AxisPlan PlanAxis(double rate, double multiple, int maxPulsesPerSec);

struct Correction {
    double commandedRate = 0.0; // arc-seconds per second, unsigned
    int onMs = 0;
    int offMs = 0;
};
// The once-a-second correction: commandedRate from the total on time over
// `seconds` (>= 1), then on and off times moved by the rounded difference.
Correction CorrectAxis(double requestedRate, std::uint32_t totalOnMs, std::uint32_t seconds,
                       double multiple, int pulsesPerSecond, int onMs, int offMs);

// Smooth correction: plans one pulse after the other by error feedback, as a
// line-drawing algorithm steps along a line. The exact motion per pulse is
// motionPerSecond / pulsesPerSecond ms (a real number); each pulse's on time
// is the whole number of ms that brings the motion commanded since the first
// pulse closest to the exact motion owed for as many pulses, so the commanded
// total never strays by more than half a millisecond of motion, and any
// pulsesPerSecond pulses in a row come within 1 ms of motionPerSecond.
// Pulse k is meant to start k * 1000 / pulsesPerSecond ms after the first;
// the off time is what is left of that until the next start, measured from
// the time the pulse really started, so a late timer does not stretch the
// train. A chain more than a second behind starts its timetable afresh: the
// pulses it missed are dropped, not crammed in. A stop that comes later
// than its on time (NoteMotionError) is taken off the next pulses.
// The chain waits 1 ms for an on time of 0 and writes nothing then. When
// the motion fills the whole period (or the chain runs late) there is no
// room for a stop: the pulse then gets an off time of 0, which writes no
// stop and waits 1 ms while the mount moves on, and an on time 1 ms shorter
// than its motion.
class PulseStepper {
public:
    struct Pulse {
        int onMs = 0;
        int offMs = 0;
    };

    PulseStepper() = default;
    PulseStepper(double motionPerSecond, int pulsesPerSecond);

    // The pulse that starts now, sinceFirstMs after the first pulse started
    // (0 for the first pulse).
    Pulse Next(double sinceFirstMs);

    // The last pulse moved extraMs more than its on time (its stop came
    // late, or early when negative), as measured between the move and the
    // stop; the next pulses make up for it. Limited to a second either way.
    void NoteMotionError(double extraMs);

    // The motion made beyond the exact motion owed, in ms (within half a
    // millisecond after each Next).
    double MotionAheadMs() const { return m_motionAheadMs; }

private:
    double m_motionPerPulseMs = 0.0;
    double m_periodMs = 1000.0;
    double m_motionAheadMs = 0.0;
    double m_timetableOriginMs = 0.0; // moved on after a long stall
    std::uint64_t m_pulses = 0;       // planned so far
};

} // namespace PulsePlan

// ---------------------------------------------------------------- ports
// Where the engine's commands go. The mount link in the program; a recorder
// in tests.
class PulseGuideOutput {
public:
    virtual ~PulseGuideOutput();
    // User-interface thread: queue with the no-reply state.
    virtual void QueueCommand(const QByteArray& text) = 0;
    // Offset-rate commands; value is the rate divided by 15.
    virtual void SendRaRate(double value) = 0;
    virtual void SendDecRate(double value) = 0;
    // Any thread, the pulse timer thread included: one immediate write that
    // bypasses the queue. Must not block.
    virtual void WriteRaw(const char* text, int length) = 0;
    // Any thread: a direction button is held; chains write nothing.
    virtual bool ManualMoveActive() const = 0;
    // Any thread: a chain's move or stop, written only while no direction
    // button is held.
    virtual void WritePulse(const char* text, int length)
    {
        if (!ManualMoveActive())
            WriteRaw(text, length);
    }
};

class MountLinkGuideOutput final : public PulseGuideOutput {
public:
    explicit MountLinkGuideOutput(MountLink& link) : m_link(link) {}
    void QueueCommand(const QByteArray& text) override;
    void SendRaRate(double value) override;
    void SendDecRate(double value) override;
    void WriteRaw(const char* text, int length) override;
    bool ManualMoveActive() const override;
    void WritePulse(const char* text, int length) override;

private:
    MountLink& m_link;
};

// What the engine asks of the page and the main window around it. All calls
// come on the user-interface thread.
class PulseGuideHost {
public:
    enum class Field {
        GuideRate,    // "%.2f x"
        RaOn,         // "%u  mSecs"
        RaOff,
        RaPulses,     // "%lu  (%.2f/sec)"
        DecOn,
        DecOff,
        DecPulses,
        RaCommanded,  // "%.5f"
        DecCommanded,
        Time,         // "0 Secs", "%lu Secs"
        TimerLateness, // the pulse timer's lateness over the last minute
    };
    virtual ~PulseGuideHost();
    virtual void ShowField(Field field, const QString& text) = 0;
    // A message box with an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // The page timer (100 ms), whose ticks call Tick.
    virtual void SetPageTimerRunning(bool running) = 0;
    // The main window's delayed start: ask for it (PulseStartPending), or
    // cancel it in both its stages (CancelPulseStart).
    virtual void RequestDelayedStart() = 0;
    virtual void CancelDelayedStart() = 0;
    // The side of pier from the last reply.
    virtual bool PierSideEast() const = 0;
    // The drift display (the rate measuring tool's readings) starts with
    // guiding and ends with "Off".
    virtual void SetDriftDisplayArmed(bool armed) { (void)armed; }
};

// ---------------------------------------------------------------- engine
class PulseGuidingEngine {
public:
    static constexpr int kPageTimerId = 15;
    static constexpr int kPageTimerPeriodMs = 100;
    static constexpr int kTicksPerSecond = 10;

    enum Axis { Ra = 0, Dec = 1 };

    PulseGuidingEngine(PulseTimerService& timers, PulseGuideOutput& output, PulseGuideHost& host);
    ~PulseGuidingEngine();
    PulseGuidingEngine(const PulseGuidingEngine&) = delete;
    PulseGuidingEngine& operator=(const PulseGuidingEngine&) = delete;

    GuideSettings& Settings() { return m_settings; }
    const GuideSettings& Settings() const { return m_settings; }

    // "On": in pulse mode clears the status fields and asks the main window
    // for the delayed start; in offset-rate mode queues ":RD" and ":RR".
    void RequestStart();
    // The main window's delayed start has expired: speed, plans, timers.
    void StartPulseGuiding();
    // "Off", after the page has been told (it restores its controls between
    // stopping the chains and sending the stop commands).
    void GuidingOff(const std::function<void()>& restoreControls = {});
    // Offset-rate mode while guiding is on: queue one axis's rate at once.
    void SendOffsetRate(Axis axis);

    // Queues the command of a speed multiple; false and "Invalid Guide
    // Rate!" for an unknown multiple.
    bool SendGuideRate(double multiple);

    void BeginPulseTimers();
    void StopPulseTimers();
    // A rate changed while running: StopPulseTimers, then each axis's stop
    // command, so no axis keeps moving until the new plan starts (unless a
    // direction button is held: its move is the user's).
    void StopPulseTimersForRestart();

    // The page timer's tick (every 100 ms; also serves the drift display).
    void Tick();

    // The one-shot callbacks (pulse timer thread).
    static void OnRaPulseTimer(void* context, PulseTimerService::Handle handle);
    static void OnDecPulseTimer(void* context, PulseTimerService::Handle handle);

    bool IsPulseRunning() const { return PulseRunning.load(); }
    bool IsRestartRequested() const { return PulseRestartRequest.load(); }

    // Read-outs of one axis's plan and runtime (for the page and tests).
    int OnMs(Axis axis) const { return m_axes[axis].onMs.load(); }
    int OffMs(Axis axis) const { return m_axes[axis].offMs.load(); }
    int PulsesPerSecond(Axis axis) const { return m_axes[axis].pulsesPerSecond; }
    double MotionPerSecond(Axis axis) const { return m_axes[axis].motionPerSecond; }
    QByteArray MoveCommand(Axis axis) const { return QByteArray(m_axes[axis].moveCommand.load()); }
    std::uint32_t PhaseCount(Axis axis) const { return m_axes[axis].phaseCount.load(); }
    std::uint32_t TotalOnMs(Axis axis) const { return m_axes[axis].totalOnMs.load(); }
    std::uint32_t SecondsCounter() const { return m_seconds; }
    bool CapsValid() const { return m_capsValid; }

    // Guide speed in use, as a multiple of 15 arc-seconds per second.
    double GuideRateMultiple = 1.0;
    // Chosen when the Pulse Guider page is created.
    bool OffsetRateMode = false;
    // 100 ms ticks of the page timer since the last start (shared with the
    // drift display).
    std::uint32_t TickCount = 0;

    // The flags the chains read. Public for the direction buttons, the busy
    // check and the drift display; written only by the engine.
    std::atomic<bool> PulseRunning{false};
    std::atomic<bool> PulseRestartRequest{false};

private:
    struct PulseAxis {
        PulseGuidingEngine* engine = nullptr;
        PulseTimerService::Callback callback = nullptr;
        const char* stopCommand = "";
        // Set at each start; read by the callbacks.
        std::atomic<bool> smooth{false};
        // Smooth correction only: the chain's own (see the thread notes).
        PulsePlan::PulseStepper stepper;
        std::int64_t firstPulseNs = 0;
        std::int64_t moveWrittenNs = 0; // when the current pulse's move was written; 0: not
        double motionPerSecond = 0.0;
        int pulsesPerSecond = 1;
        std::atomic<int> onMs{0};
        std::atomic<int> offMs{0};
        std::atomic<const char*> moveCommand{""};
        std::atomic<std::uint32_t> phaseCount{0};
        std::atomic<std::uint32_t> totalOnMs{0};
        std::atomic<PulseTimerService::Handle> timer{PulseTimerService::kNoTimer};
    };

    bool PlanAxisAndShow(Axis axis, double rate);
    void ShowTimes(Axis axis);
    bool ChainWanted(const PulseAxis& axis) const;
    void StartChain(PulseAxis& axis);
    void PlanSmoothPulse(PulseAxis& axis, std::int64_t nowNs);
    void Correct(Axis axis);
    void ShowPulses(Axis axis);
    void ShowTimerLateness();
    void RunPhase(PulseAxis& axis);
    void ClearStatusFields(const QString& text);
    void CancelChains();

    PulseTimerService& m_timers;
    PulseGuideOutput& m_output;
    PulseGuideHost& m_host;
    GuideSettings m_settings;
    PulseAxis m_axes[2];

    // Seconds of running since the last reset (600-second window).
    std::uint32_t m_seconds = 0;
    // Seconds since the last start, for the pulses-per-second figures.
    std::uint32_t m_runSeconds = 0;
    PulseTimerService::Caps m_caps;
    bool m_capsValid = false;
    // The resolution asked for by BeginPulseTimers, released by
    // StopPulseTimers.
    bool m_periodHeld = false;
    unsigned m_periodMs = 0;
};
