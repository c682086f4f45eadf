#include "mount/GuidingService.h"

#include "link/MountStatus.h"
#include "mount/MotionOwner.h"
#include "mount/PollingControl.h"

#include <cstring>

namespace {

QString Owner()
{
    return QString::fromLatin1(GuidingService::kOwner);
}

} // namespace

GuidingService::GuidingService(MountLink& link, MotionOwner& motions, PollingControl& polling,
                               const MountStatus& status, std::unique_ptr<PulseTimerService> timers, QObject* parent)
    : QObject(parent), m_motions(motions), m_polling(polling), m_status(status), m_timers(std::move(timers))
{
    if (!m_timers)
        m_timers = std::make_unique<PrecisePulseTimerService>();
    m_output = std::make_unique<MountLinkGuideOutput>(link);
    m_engine = std::make_unique<PulseGuidingEngine>(*m_timers, *m_output, static_cast<PulseGuideHost&>(*this));
    m_tickTimer.setInterval(PulseGuidingEngine::kPageTimerPeriodMs);
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] {
        m_engine->Tick();
        SayTimerPriorityIfRefused();
    });
}

GuidingService::~GuidingService()
{
    m_tickTimer.stop();
    // The engine stops its chains before the timer service goes.
    m_engine.reset();
}

bool GuidingService::BeginGuiding()
{
    // Guiding does not start on a mount parked in this connection, nor
    // under a park or a backlash test.
    if (m_parked && m_parked()) {
        emit message(QStringLiteral("Cannot Start Guiding - Mount Parked"));
        return false;
    }
    const MotionOwner::Start start =
        m_motions.Begin(Motion::Guiding, Owner(), [this](const QString&) { Off(false); });
    if (!start.started) {
        emit message(start.refusal);
        return false;
    }
    m_on = true;
    emit guidingChanged(true);
    // The right ascension every second, whatever the display boxes say,
    // until "Off".
    m_polling.HoldDisplay(Owner());
    return true;
}

bool GuidingService::TurnGuidingOn()
{
    if (!BeginGuiding())
        return false;
    RequestStart();
    return true;
}

void GuidingService::Off(bool reportStop)
{
    m_engine->GuidingOff([this] {
        m_on = false;
        emit guidingChanged(false);
        m_polling.ReleaseDisplay(Owner());
    });
    m_motions.End(Motion::Guiding);
    // "Off" writes ":Q#": a park that runs would watch a stopped mount.
    if (reportStop)
        m_motions.MountStopped(QStringLiteral("the Pulse Guider's \"Off\""));
}

void GuidingService::SetTicking(bool on)
{
    if (on)
        m_tickTimer.start();
    else
        m_tickTimer.stop();
}

void GuidingService::Reset()
{
    // Guiding cannot outlive the window (disconnecting is refused while it
    // runs); whatever start was left pending is dropped with it.
    m_engine->StopPulseTimers();
    if (!m_on)
        return;
    m_on = false;
    CancelDelayedStart();
    m_tickTimer.stop();
    m_polling.ReleaseDisplay(Owner());
    m_motions.End(Motion::Guiding);
    emit guidingChanged(false);
}

void GuidingService::SetFirmware(const QByteArray& version)
{
    m_engine->OffsetRateMode = !version.isEmpty() && std::strcmp(version.constData(), "F") >= 0;
}

void GuidingService::OnConnectionGoing()
{
    if (m_on || m_engine->IsPulseRunning())
        Off(false); // every part ends its own work now
}

void GuidingService::RequestDelayedStart()
{
    m_polling.RequestPulseStart();
}

void GuidingService::CancelDelayedStart()
{
    m_polling.CancelPulseStart();
}

bool GuidingService::PierSideEast() const
{
    return m_status.PierSideEast;
}

void GuidingService::StartPulseGuiding()
{
    m_engine->StartPulseGuiding();
    SayTimerPriorityIfRefused();
}

void GuidingService::SayTimerPriorityIfRefused()
{
    // Never waits on the user-interface thread: a request still being
    // decided is looked at again on the next tick.
    if (m_timerPrioritySaid)
        return;
    const std::optional<RealTimeStatus> priority = m_timers->RealTimeIfDecided();
    if (!priority || priority->outcome != RealTimeStatus::Outcome::Refused)
        return;
    m_timerPrioritySaid = true;
    emit timerPriorityRefused(QString::fromStdString(priority->text));
}
