/*
 * Turns a drift rate on each axis into timed move and stop writes to the mount, or into two
 * offset-rate commands that need no timing. A pulse start picks one speed, plans both axes and
 * raises a restart flag. The page tick takes that flag, clears the counts and starts the chains on
 * the next two ticks. Each chain then re-arms itself on the timer thread, alternating stop and
 * move phases, and shares its times and totals with the tick through atomics. Stopping clears the
 * running flag before cancelling, so that callbacks give up re-arming.
 */
#include "guiding/PulseGuidingEngine.h"

#include "link/MountCommands.h"
#include "link/MountLink.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kRaMoveEast = ":Me#";
const char* const kRaMoveWest = ":Mw#";
const char* const kDecMoveNorth = ":Mn#";
const char* const kDecMoveSouth = ":Ms#";
const char* const kRaStop = ":Qe#";
const char* const kDecStop = ":Qn#";
// Every pulse move and stop command above must be exactly this many characters, because the raw
// writes take this length and not the string's own.
constexpr int kPulseCommandLength = 4;

const char* const kImpossibleRa = "Error: Impossible to track in RA... %ld milliseconds per second required\n";
const char* const kImpossibleDec = "Error: Impossible to track in Dec... %ld milliseconds per second required\n";
const char* const kNoTimerInfo =
    "WARNING: Failed to get Multimedia timer info.\nYour system may not be able to accurately pulse guide.";
const char* const kCoarseTimer = "WARNING: Multimedia timer minimum period is not 1 msec (is %d msecs).\n"
                                 "Your system may not be able to accurately pulse guide.";
const char* const kInvalidGuideRate = "Invalid Guide Rate!";

QString Millis(int ms)
{
    return QString::asprintf("%u  mSecs", static_cast<unsigned>(ms));
}

constexpr double kNsPerMs = 1e6;

} // namespace

// ---------------------------------------------------------------- plans

namespace PulsePlan {

// The sign is dropped and each limit is inclusive, tested from the slowest speed up. With the
// default limits a rate of 4.5 arc-seconds per second is x = 0.3, which is over 0.2 but within
// 0.4, so it gets 0.5. A zero rate gets 0.25.
double SelectGuideRate(double x, const GuideSettings& settings)
{
    const double a = std::fabs(x);
    if (a <= settings.maxForRate025X)
        return 0.25;
    if (a <= settings.maxForRate050X)
        return 0.5;
    if (a <= settings.maxForRate1X)
        return 1.0;
    return 12.0;
}

// Exact comparison of doubles works here because SelectGuideRate returns the same literals, not
// computed values.
const char* GuideRateCommand(double multiple)
{
    if (multiple == 0.25)
        return ":RG0#";
    if (multiple == 0.5)
        return ":RG1#";
    if (multiple == 1.0)
        return ":RG2#";
    if (multiple == 12.0)
        return ":RC0#";
    if (multiple == 64.0)
        return ":RC1#";
    if (multiple == 600.0)
        return ":RC2#";
    if (multiple == 1200.0)
        return ":RC3#";
    return nullptr;
}

// One speed command serves both axes, so the faster axis decides. With the default limits, rates
// of 2 and 9 give x = 0.13 and 0.6, hence 0.25 and 1.0, and both axes are planned at 1.0.
double GuideRateFor(double raRate, double decRate, const GuideSettings& settings)
{
    const double xRa = raRate * kOneFifteenth;
    const double xDec = decRate * kOneFifteenth;
    const double sRa = SelectGuideRate(xRa, settings);
    const double sDec = SelectGuideRate(xDec, settings);
    return sDec >= sRa ? SelectGuideRate(xDec, settings) : SelectGuideRate(xRa, settings);
}

// Works out the ms of motion needed in each second and splits it into equal pulses. A rate of 3 at
// speed 0.25 needs 3 * 66.67 / 0.25 = 800 ms; five pulses a second make that 160 ms on and 40 ms
// off.
AxisPlan PlanAxis(double rate, double multiple, int maxPulsesPerSec)
{
    AxisPlan plan;
    plan.motionPerSecond = std::fabs(rate * kMsPerArcSecAt1X / multiple);
    if (plan.Impossible())
        return plan;
    const double m = plan.motionPerSecond;
    int n = maxPulsesPerSec < 1 ? 1 : maxPulsesPerSec;
    int on = 0;
    for (;;) {
        on = static_cast<int>(std::floor(m / n + 0.5));
        // Fewer pulses make each one longer. A rate of 0.1 at 0.25 needs 26.7 ms a second: 5, 4
        // and 3 pulses give 5, 7 and 9 ms, all too short, so it settles on 2 pulses of 13 ms with
        // 487 ms off. At one pulse a second whatever length results is accepted, even 0, which
        // also ends the loop for a zero rate.
        if (n == 1 || on > kMinPulseMs)
            break;
        --n;
    }
    plan.pulsesPerSecond = n;
    plan.onMs = on;
    plan.offMs = static_cast<int>(std::floor((1000.0 - m) / n + 0.5));
    return plan;
}

Correction CorrectAxis(double requestedRate, std::uint32_t totalOnMs, std::uint32_t seconds,
                       double multiple, int pulsesPerSecond, int onMs, int offMs)
{
    Correction c;
    // On time in ms times the speed multiple times 15 arc-seconds, over 1000 ms, gives the
    // distance; dividing by the seconds gives the mean rate over the window.
    c.commandedRate = totalOnMs * multiple * 0.015 / seconds;
    // For a request of 3 at speed 0.25 with 790 ms made in one second, the commanded rate is
    // 2.9625 and k = 0.0375 * 1000 / 0.25 / 5 = 30. A plan of 160 on and 40 off becomes 190 and
    // 10.
    const long k = std::lround((std::fabs(requestedRate) - c.commandedRate) * 1000.0 / multiple / pulsesPerSecond);
    const long newOn = onMs + k;
    const long newOff = offMs - k;
    // What one time gains the other loses, so the period is kept and, starting from times of 0 or
    // more, at most one of them can go negative. That one is held at 0 and the other takes the
    // whole period in whole ms, such as 333 for three pulses a second.
    if (newOn < 0) {
        c.onMs = 0;
        c.offMs = 1000 / pulsesPerSecond;
    } else if (newOff < 0) {
        c.offMs = 0;
        c.onMs = 1000 / pulsesPerSecond;
    } else {
        c.onMs = static_cast<int>(newOn);
        c.offMs = static_cast<int>(newOff);
    }
    return c;
}

PulseStepper::PulseStepper(double motionPerSecond, int pulsesPerSecond)
{
    // A count below 1 is raised to 1 so that neither division can be by zero.
    const int n = std::max(pulsesPerSecond, 1);
    m_motionPerPulseMs = motionPerSecond / n;
    m_periodMs = 1000.0 / n;
}

// Rounding errors are carried forward instead of lost. With 13.33 ms of motion per pulse the on
// times come out as 13, 14, 13, which is 40 ms for three pulses, exactly the motion owed.
PulseStepper::Pulse PulseStepper::Next(double sinceFirstMs)
{
    // When the next pulse is due on the timetable, from now.
    double untilNextMs = double(m_pulses + 1) * m_periodMs - (sinceFirstMs - m_timetableOriginMs);
    if (untilNextMs < -1000.0) {
        // Shifts the origin so that the current pulse counts as being on time; the next one is
        // then due a full period from now. The motion balance is left as it is.
        m_timetableOriginMs = sinceFirstMs - double(m_pulses) * m_periodMs;
        untilNextMs = m_periodMs;
    }
    // Counted only now, because the timetable lines above need the number of pulses planned before
    // this one.
    ++m_pulses;

    Pulse pulse;
    // If earlier pulses overshot by more than one pulse's motion, this pulse is 0 and the rest of
    // the excess is taken off later ones.
    pulse.onMs = static_cast<int>(std::max(0L, std::lround(m_motionPerPulseMs - m_motionAheadMs)));
    // A pulse of 0 ms still occupies 1 ms of the timetable, since the chain cannot arm a shorter
    // timer.
    const long onDelayMs = std::max(pulse.onMs, 1);
    // With a 200 ms period, a start 3 ms late leaves 197 ms until the next pulse, so 160 ms on is
    // followed by 37 ms off and the next start is back on time.
    const long offMs = std::lround(untilNextMs) - onDelayMs;
    // Kept before the on time may be shortened below: the mount moves through that last
    // millisecond too, so the balance must be charged with the full motion.
    const double motionMs = pulse.onMs;
    if (pulse.onMs >= 2 && offMs < 1) {
        // No room for a stop: the move runs on through the 1 ms wait of an
        // off time of 0, which takes the pulse's last millisecond.
        pulse.onMs -= 1;
        pulse.offMs = 0;
    } else {
        // At least 1 ms, because RunPhase writes no stop for an off time of 0.
        pulse.offMs = static_cast<int>(std::max(offMs, 1L));
    }
    m_motionAheadMs += motionMs - m_motionPerPulseMs;
    return pulse;
}

void PulseStepper::NoteMotionError(double extraMs)
{
    // Extra motion raises the balance, so Next subtracts it from the following on times; a
    // negative error lengthens them.
    m_motionAheadMs += std::clamp(extraMs, -1000.0, 1000.0);
}

} // namespace PulsePlan

// ---------------------------------------------------------------- ports

PulseGuideOutput::~PulseGuideOutput() = default;
PulseGuideHost::~PulseGuideHost() = default;

void MountLinkGuideOutput::QueueCommand(const QByteArray& text)
{
    m_link.QueueCommand(DELAYING_20_MSECS, text);
}

void MountLinkGuideOutput::SendRaRate(double value)
{
    m_link.SendRaRate(value);
}

void MountLinkGuideOutput::SendDecRate(double value)
{
    m_link.SendDecRate(value);
}

void MountLinkGuideOutput::WriteRaw(const char* text, int length)
{
    m_link.WriteRaw(text, length);
}

void MountLinkGuideOutput::WritePulse(const char* text, int length)
{
    // The check for a held button is left to the link's own method, in place of the base class's
    // separate check and write.
    m_link.WriteRawUnlessManualMove(text, length);
}

bool MountLinkGuideOutput::ManualMoveActive() const
{
    return m_link.ManualMoveActive.load();
}

// ---------------------------------------------------------------- engine

PulseGuidingEngine::PulseGuidingEngine(PulseTimerService& timers, PulseGuideOutput& output, PulseGuideHost& host)
    : m_timers(timers), m_output(output), m_host(host)
{
    // Each axis carries its engine and callback because its own address is the only context the
    // timer service gets. The engine must therefore stay at one address while timers are pending.
    PulseAxis& ra = m_axes[Ra];
    ra.engine = this;
    ra.callback = &PulseGuidingEngine::OnRaPulseTimer;
    ra.stopCommand = kRaStop;
    ra.moveCommand.store(kRaMoveEast);
    PulseAxis& dec = m_axes[Dec];
    dec.engine = this;
    dec.callback = &PulseGuidingEngine::OnDecPulseTimer;
    dec.stopCommand = kDecStop;
    dec.moveCommand.store(kDecMoveNorth);
}

PulseGuidingEngine::~PulseGuidingEngine()
{
    // Nothing is written to the mount here; sending the stop commands is the work of GuidingOff.
    PulseRunning.store(false);
    PulseRestartRequest.store(false);
    CancelChains();
    if (m_periodHeld)
        m_timers.EndPeriod(m_periodMs);
}

bool PulseGuidingEngine::SendGuideRate(double multiple)
{
    const char* command = PulsePlan::GuideRateCommand(multiple);
    if (!command) {
        m_host.ShowMessage(QString::fromLatin1(kInvalidGuideRate));
        return false;
    }
    m_output.QueueCommand(QByteArray(command));
    return true;
}

void PulseGuidingEngine::ClearStatusFields(const QString& text)
{
    using F = PulseGuideHost::Field;
    for (F field : {F::RaOn, F::RaOff, F::RaPulses, F::DecOn, F::DecOff, F::DecPulses, F::TimerLateness})
        m_host.ShowField(field, text);
}

void PulseGuidingEngine::RequestStart()
{
    m_host.ShowField(PulseGuideHost::Field::RaCommanded, QString());
    m_host.ShowField(PulseGuideHost::Field::DecCommanded, QString());
    // This mode ends here: no delayed start is requested, so neither the page timer nor the chains
    // are started. A rate of 3 arc-seconds per second is sent as 0.2.
    if (OffsetRateMode) {
        m_output.SendDecRate(m_settings.decRate * PulsePlan::kOneFifteenth);
        m_output.SendRaRate(m_settings.raRate * PulsePlan::kOneFifteenth);
        m_host.ShowField(PulseGuideHost::Field::RaCommanded, QString::asprintf("%.5lf", m_settings.raRate));
        m_host.ShowField(PulseGuideHost::Field::DecCommanded, QString::asprintf("%.5lf", m_settings.decRate));
        ClearStatusFields(QStringLiteral("N/A"));
        return;
    }
    ClearStatusFields(QString());
    m_host.RequestDelayedStart();
}

// Does not test the mode itself; the caller must be in offset-rate mode with guiding on.
void PulseGuidingEngine::SendOffsetRate(Axis axis)
{
    if (axis == Ra) {
        m_host.ShowField(PulseGuideHost::Field::RaCommanded, QString::asprintf("%.5lf", m_settings.raRate));
        m_output.SendRaRate(m_settings.raRate * PulsePlan::kOneFifteenth);
    } else {
        m_host.ShowField(PulseGuideHost::Field::DecCommanded, QString::asprintf("%.5lf", m_settings.decRate));
        m_output.SendDecRate(m_settings.decRate * PulsePlan::kOneFifteenth);
    }
}

// The two times are loaded separately, so in smooth correction they may belong to different
// pulses. They are for display only.
void PulseGuidingEngine::ShowTimes(Axis axis)
{
    const PulseAxis& a = m_axes[axis];
    const bool ra = axis == Ra;
    m_host.ShowField(ra ? PulseGuideHost::Field::RaOn : PulseGuideHost::Field::DecOn, Millis(a.onMs.load()));
    m_host.ShowField(ra ? PulseGuideHost::Field::RaOff : PulseGuideHost::Field::DecOff, Millis(a.offMs.load()));
}

bool PulseGuidingEngine::PlanAxisAndShow(Axis axis, double rate)
{
    const PulsePlan::AxisPlan plan = PulsePlan::PlanAxis(rate, GuideRateMultiple, m_settings.maxPulsesPerSec);
    PulseAxis& a = m_axes[axis];
    a.motionPerSecond = plan.motionPerSecond;
    // Can happen when the limits are set above their speeds: with the 0.25 limit raised to 0.5, a
    // rate of 7.5 is given speed 0.25 and would need 2000 ms a second. The old pulse times are
    // then left in place and the start is abandoned.
    if (plan.Impossible()) {
        m_host.ShowMessage(QString::asprintf(axis == Ra ? kImpossibleRa : kImpossibleDec,
                                             static_cast<long>(plan.motionPerSecond)));
        return false;
    }
    a.pulsesPerSecond = plan.pulsesPerSecond;
    a.onMs.store(plan.onMs);
    a.offMs.store(plan.offMs);
    ShowTimes(axis);
    return true;
}

void PulseGuidingEngine::StartPulseGuiding()
{
    const double raRate = m_settings.raRate;
    const double decRate = m_settings.decRate;
    // Must be set before the plans are made, as PlanAxisAndShow and later Correct both divide by
    // it.
    GuideRateMultiple = PulsePlan::GuideRateFor(raRate, decRate, m_settings);
    // The result can be ignored, because GuideRateFor only returns multiples that have a command.
    SendGuideRate(GuideRateMultiple);
    m_host.ShowField(PulseGuideHost::Field::GuideRate, QString::asprintf("%.2f x", GuideRateMultiple));

    // The chains are stopped here (the start follows "On" or a stop), so
    // the plan may be written without racing a callback.
    if (!PlanAxisAndShow(Ra, raRate))
        return;
    if (!PlanAxisAndShow(Dec, decRate))
        return;
    const bool smooth = m_settings.correction == PulseCorrection::Smooth;
    for (PulseAxis& a : m_axes)
        a.smooth.store(smooth);
    // The plans hold only magnitudes, so the sign of each rate survives solely in the choice of
    // move command.
    m_axes[Ra].moveCommand.store(raRate >= 0 ? kRaMoveEast : kRaMoveWest);
    // On the east side of the pier the north and south commands are exchanged for the same sign of
    // the Dec rate.
    if (m_host.PierSideEast())
        m_axes[Dec].moveCommand.store(decRate >= 0 ? kDecMoveSouth : kDecMoveNorth);
    else
        m_axes[Dec].moveCommand.store(decRate >= 0 ? kDecMoveNorth : kDecMoveSouth);

    BeginPulseTimers();

    m_host.SetDriftDisplayArmed(true);
    // The count must restart at 0: Tick accepts the restart at count 0 and starts the RA chain at
    // 1 and the Dec chain at 2. Any other value would miss those steps.
    TickCount = 0;
    m_host.ShowField(PulseGuideHost::Field::Time, QStringLiteral("0 Secs"));
    m_host.SetPageTimerRunning(true);
}

// No pulse timer is armed here. It only prepares the timer resolution and leaves a request that a
// later Tick picks up.
void PulseGuidingEngine::BeginPulseTimers()
{
    PulseTimerService::Caps caps;
    if (m_timers.GetCaps(caps)) {
        m_caps = caps;
        m_capsValid = true;
    } else {
        m_capsValid = false;
        m_host.ShowMessage(QString::fromLatin1(kNoTimerInfo));
    }
    // Without a successful query there is no period worth asking for.
    if (m_capsValid) {
        if (m_caps.minPeriodMs != 1)
            m_host.ShowMessage(QString::asprintf(kCoarseTimer, static_cast<int>(m_caps.minPeriodMs)));
        // A period still held from an earlier start is given back first, so that every BeginPeriod
        // that succeeded is matched by one EndPeriod with the same value.
        if (m_periodHeld)
            m_timers.EndPeriod(m_periodMs);
        m_periodMs = m_caps.minPeriodMs;
        m_periodHeld = m_timers.BeginPeriod(m_periodMs);
    }
    PulseRestartRequest.store(true);
}

// The caller must clear PulseRunning first; otherwise a callback would go on arming the next
// expiry.
void PulseGuidingEngine::CancelChains()
{
    // Cancel the pending expiries, then wait out a callback that may be
    // running right now (it re-arms once at most; that one is cancelled too).
    m_timers.Cancel(m_axes[Dec].timer.exchange(PulseTimerService::kNoTimer));
    m_timers.Cancel(m_axes[Ra].timer.exchange(PulseTimerService::kNoTimer));
    m_timers.CancelAllAndWait(&m_axes[Dec]);
    m_timers.CancelAllAndWait(&m_axes[Ra]);
}

void PulseGuidingEngine::StopPulseTimers()
{
    PulseRunning.store(false);
    PulseRestartRequest.store(false);
    CancelChains();
    // The flag makes a repeated stop harmless for the period, which is released once per
    // successful request.
    if (m_periodHeld) {
        m_timers.EndPeriod(m_periodMs);
        m_periodHeld = false;
    }
}

void PulseGuidingEngine::StopPulseTimersForRestart()
{
    StopPulseTimers();
    // A chain caught in a move phase would leave its axis moving (for good,
    // when the new plan never starts that chain).
    if (m_output.ManualMoveActive())
        return;
    // Written raw so that these stops do not wait behind queued commands. Both chains have already
    // been waited out, so no pulse move can follow them.
    for (const PulseAxis& axis : m_axes)
        m_output.WriteRaw(axis.stopCommand, kPulseCommandLength);
}

// The order matters: the pending start and the page timer go first so that nothing can start a
// chain again, then the chains are waited out, and only then is the stop queued.
void PulseGuidingEngine::GuidingOff(const std::function<void()>& restoreControls)
{
    m_host.CancelDelayedStart();
    m_host.SetPageTimerRunning(false);
    m_host.SetDriftDisplayArmed(false);
    StopPulseTimers();
    if (restoreControls)
        restoreControls();
    m_output.QueueCommand(QByteArrayLiteral(":Q#"));
    m_output.WriteRaw(":RG2#", 5);
    // Offset rates stay in force without any timer, so they have to be set back to zero
    // explicitly.
    if (OffsetRateMode) {
        m_output.SendDecRate(0.0);
        m_output.SendRaRate(0.0);
        m_host.ShowField(PulseGuideHost::Field::RaCommanded, QString());
        m_host.ShowField(PulseGuideHost::Field::DecCommanded, QString());
        ClearStatusFields(QString());
    }
}

// ---------------------------------------------------------------- page timer

bool PulseGuidingEngine::ChainWanted(const PulseAxis& axis) const
{
    // Smooth correction owes even a motion below half a millisecond per
    // pulse, so its chain runs whenever there is any motion to make.
    return axis.smooth.load() ? axis.motionPerSecond > 0.0 : axis.onMs.load() > 0;
}

// Runs on the interface thread for a chain's first pulse, before its timer is armed, and on the
// timer thread after that.
void PulseGuidingEngine::PlanSmoothPulse(PulseAxis& axis, std::int64_t nowNs)
{
    const PulsePlan::PulseStepper::Pulse pulse = axis.stepper.Next(double(nowNs - axis.firstPulseNs) / kNsPerMs);
    axis.onMs.store(pulse.onMs);
    axis.offMs.store(pulse.offMs);
}

void PulseGuidingEngine::StartChain(PulseAxis& axis)
{
    if (axis.smooth.load()) {
        // A new stepper starts with an empty balance and timetable, so nothing owed from the
        // previous run is carried into this one.
        axis.stepper = PulsePlan::PulseStepper(axis.motionPerSecond, axis.pulsesPerSecond);
        axis.firstPulseNs = m_timers.NowNs();
        PlanSmoothPulse(axis, axis.firstPulseNs);
        axis.moveWrittenNs = 0;
    }
    const int on = axis.onMs.load();
    // An on time of 0 is armed as 1 ms so that the chain keeps going even though no move is
    // written.
    axis.timer.store(m_timers.SetOneShot(on > 0 ? static_cast<unsigned>(on) : 1u, 1, axis.callback, &axis));
    if (on > 0) {
        if (axis.smooth.load())
            axis.moveWrittenNs = m_timers.NowNs();
        m_output.WriteRaw(axis.moveCommand.load(), kPulseCommandLength);
    }
}

void PulseGuidingEngine::Tick()
{
    // The RA chain starts about 100 ms after the restart was accepted and the Dec chain another
    // 100 ms later. TickCount passes these values once per start, so a chain is never started
    // twice.
    if (TickCount == 1 && PulseRunning.load() && ChainWanted(m_axes[Ra]))
        StartChain(m_axes[Ra]);
    if (TickCount == 2 && PulseRunning.load() && ChainWanted(m_axes[Dec]))
        StartChain(m_axes[Dec]);

    const std::uint32_t t = TickCount++;
    // Everything below runs at counts 0, 10, 20 and so on, once a second.
    if (t % kTicksPerSecond != 0)
        return;
    m_host.ShowField(PulseGuideHost::Field::Time,
                     QString::asprintf("%lu Secs", static_cast<unsigned long>((t + 1) / kTicksPerSecond)));

    if (PulseRestartRequest.exchange(false)) {
        for (PulseAxis& a : m_axes) {
            a.phaseCount.store(0);
            a.totalOnMs.store(0);
        }
        m_seconds = 0;
        m_runSeconds = 0;
        PulseRunning.store(true);
        // Returning here keeps Correct from running with zero seconds, by which it divides; the
        // first correction comes ten ticks later with m_seconds at 1.
        return;
    }
    if (!PulseRunning.load())
        return;

    ++m_seconds;
    ++m_runSeconds;
    Correct(Dec);
    Correct(Ra);
    // Totals and seconds have to be cleared together, since the commanded rate is their quotient.
    // Starting afresh every 600 seconds keeps a recent error from being averaged over an ever
    // longer run.
    if (m_seconds >= PulsePlan::kSecondsWindow) {
        for (PulseAxis& a : m_axes)
            a.totalOnMs.store(0);
        m_seconds = 0;
    }
    ShowPulses(Ra);
    ShowPulses(Dec);
    ShowTimerLateness();
}

void PulseGuidingEngine::Correct(Axis axis)
{
    PulseAxis& a = m_axes[axis];
    const double requested = axis == Ra ? m_settings.raRate : m_settings.decRate;
    // The request is read from the settings at each call, while the speed and pulse count are
    // those of the last plan.
    const PulsePlan::Correction c = PulsePlan::CorrectAxis(requested, a.totalOnMs.load(), m_seconds,
                                                           GuideRateMultiple, a.pulsesPerSecond,
                                                           a.onMs.load(), a.offMs.load());
    // CorrectAxis works with magnitudes, so the sign of the requested rate is put back for
    // display.
    m_host.ShowField(axis == Ra ? PulseGuideHost::Field::RaCommanded : PulseGuideHost::Field::DecCommanded,
                     QString::asprintf("%.5f", requested < 0 ? -c.commandedRate : c.commandedRate));
    // In smooth correction the chain plans its own pulses; the times shown
    // are those of its latest pulse.
    if (!a.smooth.load()) {
        a.onMs.store(c.onMs);
        a.offMs.store(c.offMs);
    }
    ShowTimes(axis);
}

void PulseGuidingEngine::ShowTimerLateness()
{
    const LatenessSummary late = m_timers.Lateness();
    m_host.ShowField(PulseGuideHost::Field::TimerLateness,
                     late.samples == 0 ? QStringLiteral("no pulses")
                                       : QString::asprintf("median %.2f, worst %.2f ms", late.medianMs,
                                                           late.worstMs));
}

void PulseGuidingEngine::ShowPulses(Axis axis)
{
    // Pulses per second over the time since the start: the phase counts
    // run on across the 600-second window, so they are divided by the
    // seconds they were counted in.
    const std::uint32_t count = m_axes[axis].phaseCount.load();
    // Each pulse has a move and a stop phase, hence the half: 100 phases in 10 seconds are shown
    // as 5.00 per second. The count shown beside it is the phases themselves.
    const double perSecond = m_runSeconds ? double(count) / m_runSeconds * 0.5 : 0.0;
    m_host.ShowField(axis == Ra ? PulseGuideHost::Field::RaPulses : PulseGuideHost::Field::DecPulses,
                     QString::asprintf("%lu  (%.2f/sec)", static_cast<unsigned long>(count), perSecond));
}

// ---------------------------------------------------------------- chains

void PulseGuidingEngine::OnRaPulseTimer(void* context, PulseTimerService::Handle)
{
    auto* axis = static_cast<PulseAxis*>(context);
    axis->engine->RunPhase(*axis);
}

void PulseGuidingEngine::OnDecPulseTimer(void* context, PulseTimerService::Handle)
{
    auto* axis = static_cast<PulseAxis*>(context);
    axis->engine->RunPhase(*axis);
}

void PulseGuidingEngine::RunPhase(PulseAxis& axis)
{
    // Tested before anything is armed, so a cleared flag ends the chain here.
    if (!PulseRunning.load())
        return;
    // StartChain or the previous move phase has already begun the pulse, so even counts are stops
    // and odd ones moves. The parity survives a wrap of the 32-bit counter.
    const std::uint32_t p = axis.phaseCount.fetch_add(1);
    // Smooth correction keeps its timetable from the callback's start and
    // measures each pulse from write to write.
    const bool smooth = axis.smooth.load();
    const std::int64_t nowNs = smooth ? m_timers.NowNs() : 0;
    if (p % 2 == 1) {
        // Move phase.
        if (smooth)
            PlanSmoothPulse(axis, nowNs);
        // Loaded once, so the delay and the decision to write agree even if the tick changes the
        // time meanwhile.
        const int on = axis.onMs.load();
        axis.timer.store(m_timers.SetOneShot(on > 0 ? static_cast<unsigned>(on) : 1u, 1, axis.callback, &axis));
        std::int64_t writtenNs = 0;
        if (on != 0) {
            // While a direction button is held the time stays 0, which tells the stop phase that
            // there is no pulse of its own to measure.
            if (smooth && !m_output.ManualMoveActive())
                writtenNs = m_timers.NowNs();
            m_output.WritePulse(axis.moveCommand.load(), kPulseCommandLength);
        }
        if (smooth)
            axis.moveWrittenNs = writtenNs;
    } else {
        // Stop phase: the pulse that just ended counts, written or not.
        const int off = axis.offMs.load();
        axis.timer.store(m_timers.SetOneShot(off > 0 ? static_cast<unsigned>(off) : 1u, 1, axis.callback, &axis));
        // With an off time of 0 no stop is written and the mount keeps moving until the next phase
        // 1 ms later, so there is nothing to measure either.
        if (off != 0) {
            // The mount moves from the move's write to this one, which may
            // come late.
            if (smooth && axis.moveWrittenNs != 0 && !m_output.ManualMoveActive())
                axis.stepper.NoteMotionError(double(m_timers.NowNs() - axis.moveWrittenNs) / kNsPerMs
                                             - axis.onMs.load());
            m_output.WritePulse(axis.stopCommand, kPulseCommandLength);
        }
        axis.totalOnMs.fetch_add(static_cast<std::uint32_t>(axis.onMs.load()));
    }
}
