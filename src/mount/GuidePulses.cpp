#include "mount/GuidePulses.h"

#include "guiding/PulseTimerService.h"
#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "link/ReplyForms.h"
#include "mount/GuidingService.h"
#include "mount/MotionOwner.h"

#include <QMetaObject>
#include <QPointer>

namespace {

// 0: north/south, 1: west/east, -1: not one move.
int AxisOf(const QByteArray& moveCommand)
{
    switch (MoveStarted(moveCommand)) {
    case kMoveNorth:
    case kMoveSouth: return 0;
    case kMoveEast:
    case kMoveWest: return 1;
    default: return -1;
    }
}

} // namespace

GuidePulses::GuidePulses(MountLink& link, MotionOwner& motions, GuidingService& guiding, QObject* parent)
    : QObject(parent), m_link(link), m_motions(motions), m_guiding(guiding), m_timers(guiding.Timers())
{
    for (int axis = 0; axis < 2; ++axis) {
        m_pulses[static_cast<size_t>(axis)].owner = this;
        m_pulses[static_cast<size_t>(axis)].axis = axis;
    }
}

GuidePulses::~GuidePulses()
{
    // No one-shot runs into a pulse gone.
    for (Pulse& pulse : m_pulses) {
        pulse.running = false;
        m_timers.CancelAllAndWait(&pulse);
    }
}

QString GuidePulses::Refusal() const
{
    if (m_motions.IsRunning(Motion::Guiding) || m_guiding.IsPulseRunning() || m_guiding.IsGuidingOn())
        return QString::fromLatin1(kRefusedWhileGuiding);
    if (m_motions.IsParkRunning())
        return QString::fromLatin1(kRefusedWhileParking);
    if (m_motions.IsRunning(Motion::Backlash))
        return QString::fromLatin1(kRefusedWhileBacklash);
    return {};
}

bool GuidePulses::RunningOnAxisOf(const QByteArray& moveCommand) const
{
    const int axis = AxisOf(moveCommand);
    return axis >= 0 && m_pulses[static_cast<size_t>(axis)].running.load();
}

bool GuidePulses::RunningFor(const QString& who) const
{
    for (const Pulse& pulse : m_pulses)
        if (pulse.running.load() && pulse.who == who)
            return true;
    return false;
}

QString GuidePulses::Start(const QByteArray& moveCommand, int milliseconds, const QString& who, Done done)
{
    const int axis = AxisOf(moveCommand);
    if (axis < 0)
        return QStringLiteral("Not a direction: %1").arg(QString::fromLatin1(moveCommand));
    if (milliseconds < 1)
        return QStringLiteral("A guide pulse lasts at least 1 ms");
    if (const QString refusal = Refusal(); !refusal.isEmpty())
        return refusal;
    Pulse& pulse = m_pulses[static_cast<size_t>(axis)];
    if (pulse.running.load())
        return QStringLiteral("A guide pulse on this axis is still running");
    // Whatever the motion owner stops first (a park, a go-to) ends the
    // pulse now, with its stop.
    QPointer<GuidePulses> self(this);
    const MotionOwner::Start start = m_motions.Begin(Motion::Pad, who, [self, axis](const QString&) {
        if (self)
            self->CutShort(axis, QStringLiteral("The pulse was cut short: another motion started"));
    });
    if (!start.started)
        return start.refusal;
    QByteArray speed = m_link.m_guideRateCommand;
    if (speed.isEmpty())
        speed = QByteArray(RateCommand(m_link.m_guideRateIndex));
    // The stop carries the guide speed in front of it as the move does: on
    // the line each then takes as long, so the mount moves for the pulse's
    // whole length (a bare stop would arrive one speed command early,
    // some 5 ms at 9600 baud).
    pulse.stop = speed + StopCommandFor(MoveStarted(moveCommand));
    pulse.who = who;
    pulse.done = std::move(done);
    pulse.running = true;
    m_link.WriteRaw(speed + moveCommand);
    pulse.handle = m_timers.SetOneShot(static_cast<unsigned>(milliseconds), 1, &GuidePulses::OnPulseEnd, &pulse);
    if (pulse.handle == PulseTimerService::kNoTimer) {
        pulse.running = false;
        m_link.WriteRaw(pulse.stop);
        pulse.done = nullptr;
        if (m_motions.Who(Motion::Pad) == who)
            m_motions.End(Motion::Pad);
        return QStringLiteral("The pulse timer could not time the pulse");
    }
    return {};
}

void GuidePulses::OnPulseEnd(void* context, unsigned handle)
{
    (void)handle;
    auto* pulse = static_cast<Pulse*>(context);
    if (!pulse->running.exchange(false))
        return;
    // The stop goes out now, from the timer thread: one raw write.
    GuidePulses* owner = pulse->owner;
    owner->m_link.WriteRaw(pulse->stop);
    const int axis = pulse->axis;
    QMetaObject::invokeMethod(owner, [owner, axis] { owner->Finish(axis, true, {}); }, Qt::QueuedConnection);
}

void GuidePulses::CutShort(int axis, const QString& why)
{
    Pulse& pulse = m_pulses[static_cast<size_t>(axis)];
    if (!pulse.running.exchange(false))
        return;
    m_timers.Cancel(pulse.handle);
    m_link.WriteRaw(pulse.stop);
    // Not inside the handler of whatever stopped it.
    QPointer<GuidePulses> self(this);
    QMetaObject::invokeMethod(this, [self, axis, why] {
        if (self)
            self->Finish(axis, false, why);
    }, Qt::QueuedConnection);
}

void GuidePulses::Finish(int axis, bool ok, const QString& why)
{
    Pulse& pulse = m_pulses[static_cast<size_t>(axis)];
    Done done = std::move(pulse.done);
    pulse.done = nullptr;
    // The pad claim stays while the same asker's other axis still pulses.
    const Pulse& other = m_pulses[static_cast<size_t>(1 - axis)];
    const bool stillMoving = other.running.load() && other.who == pulse.who;
    if (!stillMoving && m_motions.Who(Motion::Pad) == pulse.who)
        m_motions.End(Motion::Pad);
    if (done)
        done(ok, why);
}

void GuidePulses::CutAllShort(const QString& why)
{
    for (int axis = 0; axis < 2; ++axis)
        CutShort(axis, why);
}

void GuidePulses::OnConnectionGoing()
{
    for (Pulse& pulse : m_pulses) {
        if (!pulse.running.exchange(false))
            continue;
        m_timers.Cancel(pulse.handle);
        m_link.WriteRaw(pulse.stop);
        Finish(pulse.axis, false, QStringLiteral("The connection to the mount ended"));
    }
}
