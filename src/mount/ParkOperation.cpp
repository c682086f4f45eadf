#include "mount/ParkOperation.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"
#include "mount/FixedCommand.h"
#include "mount/MotionOwner.h"
#include "mount/ParkQueue.h"
#include "mount/PollingControl.h"

#include <QMetaObject>

#include <utility>

namespace {

const char* const kSlewEastIdle = "Slew East first:"; // the caption the page starts with
const char* const kParkingDim = "    Parking     ";
const char* const kParkingLit = "*** Parking ***";
const char* const kParkStoppedPhase = "Park stopped";

const char* const kParkFieldsFailed = "UpdateData failed: Parked mount at current position";
const char* const kParkNoLatitude = "Latitude not available... parking at current position";
const char* const kSlewEastRunaway = "The slew east was stopped: the mount still moved west after it was turned "
                                     "round.\nThe mount is not parked.";
const char* const kSlewEastTimedOut = "The slew east was stopped: it ran longer than %1 seconds without reaching "
                                      "its distance.\nThe mount is not parked.";
// A stop that came after the mount had parked at its position.
const char* const kParkedAlready = "The mount had already parked at its position: the mount is parked.";
const char* const kParkGoToRefused = "The mount refused the park go-to: %1\nThe mount is not parked.";
// Why a park ended unparked where the user is told nothing (the user's own
// STOP, the connection's end, a position that is none of the five).
const char* const kParkStoppedByStop = "The park was stopped by its \"STOP\".\nThe mount is not parked.";
const char* const kParkConnectionEnded = "The connection to the mount ended.\nThe mount is not parked.";
const char* const kParkStopped = "The park was stopped.\nThe mount is not parked.";
const char* const kParkNoSuchPosition = "No such park position: nothing was sent.\nThe mount is not parked.";

QString Owner()
{
    return QString::fromLatin1(ParkOperation::kOwner);
}

} // namespace

ParkOperation::ParkOperation(MountLink& link, MotionOwner& motions, PollingControl& polling,
                             SlewEastPhase::Clock slewEastClock, QObject* parent)
    : QObject(parent), m_link(link), m_motions(motions), m_polling(polling), m_slewEast(std::move(slewEastClock)),
      m_phaseText(QString::fromLatin1(kSlewEastIdle))
{
    m_watchTimer.setInterval(kWatchPeriodMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &ParkOperation::OnWatchTick);
}

ParkOperation::~ParkOperation() = default;

std::optional<Latitude> ParkOperation::MountLatitude() const
{
    const auto& known = m_link.Facts().latitude;
    if (!known)
        return std::nullopt;
    return Latitude{!known->south, known->degrees, known->minutes, known->seconds};
}

// ---------------------------------------------------------------- park

void ParkOperation::QueuePark(bool parksAtOnce)
{
    QueueFixedCommand(m_link, QByteArrayLiteral(":KA#"));
    m_parkSent = true;
    if (parksAtOnce)
        SetParked(true);
}

void ParkOperation::NoteStandingStill()
{
    // Behind its go-to the park takes effect when the mount arrives: a
    // stop before that leaves it unparked where it stopped; once it holds
    // still after the park command, it is parked.
    if (m_parkSent && m_monitor.StandsStill())
        SetParked(true);
}

void ParkOperation::SetParked(bool parked)
{
    if (m_parked == parked)
        return;
    m_parked = parked;
    emit changed();
}

void ParkOperation::ForgetParked(const QString& who)
{
    if (!m_parked)
        return;
    Log(QStringLiteral("%1 unparked the mount").arg(who));
    SetParked(false);
}

void ParkOperation::Park(bool allowSlewEastFirst)
{
    // A park asked for while one runs (the countdown reaching zero during
    // a park from the button) leaves the running one alone: no second
    // slew east, no second go-to.
    if (allowSlewEastFirst && IsActive()) {
        Log(QStringLiteral("Park asked for while a park runs: the running park goes on"));
        return;
    }
    const std::optional<ParkPlan> plan = m_planSource ? m_planSource() : std::nullopt;
    const bool slewEast = plan && plan->slewEastFirst && allowSlewEastFirst && plan->slewEastHours > 0;
    // Whatever else moves the mount (guiding, a held button, a backlash
    // test) stops first, with its own stop commands, and the log says so.
    const MotionOwner::Start start = m_motions.Begin(slewEast ? Motion::SlewEast : Motion::ParkGoTo, Owner(),
                                                     [this](const QString& why) { OnStoppedElsewhere(why); });
    if (!start.started) {
        SetPhase(QString::fromLatin1(kSlewEastIdle));
        emit message(start.refusal);
        if (m_running) // the park after its slew east
            Ended(false, start.refusal);
        return;
    }
    m_running = true;
    if (!plan) {
        EndClaims();
        QueuePark(true);
        SetPhase(QString::fromLatin1(kSlewEastIdle));
        emit message(QString::fromLatin1(kParkFieldsFailed));
        Ended(true);
        return;
    }
    const ParkPlan chosen = plan.value();
    m_link.SendTimeAndDate(0);
    if (slewEast) {
        ArmSlewEastFirst(chosen.slewEastHours);
        return;
    }
    if (chosen.position == kParkCurrentPosition) {
        EndClaims();
        QueuePark(true);
        SetPhase(QString::fromLatin1(kSlewEastIdle));
        Ended(true);
        return;
    }
    if (chosen.position < kParkCurrentPosition || chosen.position > kUserAltAzPosition) {
        EndClaims();
        SetPhase(QString::fromLatin1(kSlewEastIdle));
        Ended(false, QString::fromLatin1(kParkNoSuchPosition));
        return;
    }
    // Positions 1 to 3 need the mount's latitude (its hemisphere for 1 and 2).
    const std::optional<AltAzTarget> target = ParkTarget(chosen.position, MountLatitude(), chosen.userAlt, chosen.userAz);
    if (!target) {
        EndClaims();
        QueuePark(true);
        SetPhase(QString::fromLatin1(kSlewEastIdle));
        emit message(QString::fromLatin1(kParkNoLatitude));
        Ended(true);
        return;
    }
    m_link.SendTargetAlt(target->alt.degrees, target->alt.minutes, target->alt.seconds);
    m_link.SendTargetAz(target->az.degrees, target->az.minutes, target->az.seconds);
    m_link.SlewToTarget();
    // ":KA#" waits for the mount's answer to the go-to: queued behind it, it
    // would go out before a refusal is read and park the mount where it
    // stands.
    m_goToAnswerOwed = true;
    m_motions.ExpectGoToAnswer(Motion::ParkGoTo, [this](bool accepted, const QString& reason) {
        m_goToAnswerOwed = false;
        if (accepted) {
            QueuePark(false); // parked once the mount stands still at the position
            m_link.QueryAltAz(); // the watch's first reading, after the park command
            return;
        }
        EndClaims();
        DropParkCommands();
        EndQuietly();
        const QString why = QString::fromLatin1(kParkGoToRefused).arg(reason);
        TellLater(why);
        Ended(false, why);
    });
    StartWatch();
}

void ParkOperation::StartWatch()
{
    m_monitor.Start();
    m_watchTimer.start();
    emit changed();
}

void ParkOperation::ArmSlewEastFirst(int hours)
{
    // The right ascension every second, whatever the display boxes say.
    m_polling.HoldDisplay(Owner());
    m_slewEast.Arm(hours);
    emit changed();
}

void ParkOperation::EndSlewEast()
{
    m_watchTimer.stop();
    m_phaseText = QString::fromLatin1(kSlewEastIdle);
    m_polling.ReleaseDisplay(Owner());
    emit changed();
}

void ParkOperation::OnRightAscension(const RaValue& ra)
{
    const SlewEastPhase::Step step = m_slewEast.OnRightAscension(ra.hours, ra.minutes);
    if (step.action == SlewEastPhase::Action::None)
        return;
    if (step.action == SlewEastPhase::Action::Started)
        SetPhase(QStringLiteral("Starting Slew"));
    else
        SetPhase(QString::asprintf("Slewed: %.3f", step.slewedHours));
    const bool stopped =
        step.action == SlewEastPhase::Action::Runaway || step.action == SlewEastPhase::Action::TimedOut;
    if (stopped) {
        // The stop goes out at once, not behind the poll; the move east or
        // west still waiting in the queue goes with it.
        DropParkCommands();
        m_link.WriteRaw(QByteArrayLiteral(":Q#"));
    }
    for (const QByteArray& command : step.commands)
        QueueFixedCommand(m_link, command);
    if (step.action == SlewEastPhase::Action::Finished) {
        EndSlewEast();
        Park(false);
    } else if (stopped) {
        const QString why = step.action == SlewEastPhase::Action::Runaway
                                ? QString::fromLatin1(kSlewEastRunaway)
                                : QString::fromLatin1(kSlewEastTimedOut).arg(m_slewEast.Budget().count());
        Log(why.section(QLatin1Char('\n'), 0, 0));
        EndClaims();
        EndSlewEast();
        SetPhase(QString::fromLatin1(kParkStoppedPhase));
        TellLater(why);
        Ended(false, why);
    }
}

void ParkOperation::OnAltitude(const DmsValue& alt)
{
    const ParkMonitor::Step step = m_monitor.OnAltitude(alt);
    if (step == ParkMonitor::Step::Watching)
        NoteStandingStill();
    if (step == ParkMonitor::Step::Settled)
        Settle();
}

void ParkOperation::OnAzimuth(const DmsValue& az)
{
    const ParkMonitor::Step step = m_monitor.OnAzimuth(az);
    if (step == ParkMonitor::Step::Watching)
        NoteStandingStill();
    if (step == ParkMonitor::Step::Settled) {
        Settle();
    } else if (step == ParkMonitor::Step::Watching) {
        const bool dim = m_phaseText == QLatin1String(kParkingDim);
        SetPhase(QString::fromLatin1(dim ? kParkingLit : kParkingDim));
    }
}

void ParkOperation::Settle()
{
    // The watch saw the mount hold still: the park is over.
    SetParked(m_parkSent || m_parked);
    m_watchTimer.stop();
    EndClaims();
    SetPhase(QString::fromLatin1(kSlewEastIdle));
    Ended(true);
}

void ParkOperation::OnWatchTick()
{
    // The watch reads only once the park command is on its way.
    if (m_monitor.Active() && !m_goToAnswerOwed)
        m_link.QueryAltAz();
}

void ParkOperation::Stop()
{
    // A go-to, a park or an east move the park still has waiting in the
    // queue would run after the stop with nothing watching it: those go
    // first. What others queued (zero rates, ":RT9#", the guide speed)
    // stays.
    DropParkCommands();
    EndClaims();
    QueueFixedCommandFirst(m_link, QByteArrayLiteral(":Q#"));
    m_monitor.Stop();
    m_slewEast.Cancel();
    m_polling.ReleaseDisplay(Owner());
    m_watchTimer.stop();
    m_parkSent = false; // parked only if it already stood still
    QueueFixedCommandFirst(m_link, QByteArrayLiteral(":Q#"));
    SetPhase(QString::fromLatin1(kSlewEastIdle));
    if (m_parked)
        Ended(true);
    else
        Ended(false, QString::fromLatin1(kParkStoppedByStop));
}

void ParkOperation::OnConnectionGoing()
{
    // The east move has no end of its own: it stops now, while the port is open.
    if (m_slewEast.Active())
        m_link.WriteRaw(QByteArrayLiteral(":Q#"));
    m_slewEast.Cancel();
    m_monitor.Stop();
    m_watchTimer.stop();
    EndClaims();
    m_polling.ReleaseDisplay(Owner());
    m_parked = false; // a fact of this connection
    m_parkSent = false;
    SetPhase(QString::fromLatin1(kSlewEastIdle));
    Ended(false, QString::fromLatin1(kParkConnectionEnded));
}

// ---------------------------------------------------------------- unpark

ParkOperation::UnparkResult ParkOperation::Unpark(const UnparkPlan& plan)
{
    // A park that runs ends first (with its message): the unpark's ":Q#"
    // would leave it watching a mount that no longer moves.
    const MotionOwner::Start start = m_motions.Begin(Motion::Unpark, Owner());
    if (!start.started) {
        emit message(start.refusal);
        return UnparkResult::Refused;
    }
    SetParked(false);
    QueueFixedCommand(m_link, QByteArrayLiteral("#:U#"));
    if (const auto& site = plan.site) {
        m_link.SendLongitude(site->east, site->longitudeDegrees, site->longitudeMinutes, site->longitudeSeconds);
        m_link.SendLatitude(site->south, site->latitudeDegrees, site->latitudeMinutes, site->latitudeSeconds);
    }
    m_link.SendTimeAndDate(0);
    m_link.SendGmtOffset(plan.tzHours, plan.tzMinutes);

    bool noLatitude = false;
    if (plan.from != kParkCurrentPosition) {
        if (const std::optional<AltAzTarget> target = ParkTarget(plan.from, plan.latitude, plan.userAlt, plan.userAz)) {
            m_link.SendTargetAlt(target->alt.degrees, target->alt.minutes, target->alt.seconds);
            m_link.SendTargetAz(target->az.degrees, target->az.minutes, target->az.seconds);
            m_link.SyncToTarget();
        } else if (plan.from == kApParkPosition3) {
            noLatitude = true;
        }
    }
    QueueFixedCommand(m_link, QByteArrayLiteral(":PO#"));
    QueueFixedCommand(m_link, QByteArrayLiteral(":Q#"));
    QueueFixedCommand(m_link, QByteArrayLiteral(":RT2#"));
    m_motions.End(Motion::Unpark);
    m_motions.MountStopped(QStringLiteral("Unpark"));
    m_polling.SetStatusQueriesIn(2);
    return noLatitude ? UnparkResult::UnparkedNoLatitude : UnparkResult::Unparked;
}

// ---------------------------------------------------------------- ends

void ParkOperation::SetPhase(const QString& text)
{
    m_phaseText = text;
    emit changed();
}

void ParkOperation::DropParkCommands()
{
    int goTos = 0;
    bool parkTakenBack = false;
    m_link.DiscardQueued([&goTos, &parkTakenBack](const QueuedCommand& c) {
        const QByteArray text(c.text, c.length);
        if (!ParkQueue::IsParkMotion(text))
            return false;
        if (c.state == SENDING_MOUNT_MS)
            ++goTos;
        parkTakenBack |= text == ":KA#";
        return true;
    });
    // A go-to taken back unsent is never answered.
    m_motions.DropUnsentGoToAnswers(goTos);
    if (parkTakenBack) {
        m_parkSent = false;
        SetParked(false);
    }
}

void ParkOperation::EndClaims()
{
    m_goToAnswerOwed = false;
    m_motions.End(Motion::SlewEast);
    m_motions.End(Motion::ParkGoTo);
}

void ParkOperation::EndQuietly()
{
    m_parkSent = false;
    m_slewEast.Cancel();
    m_monitor.Stop();
    m_watchTimer.stop();
    m_polling.ReleaseDisplay(Owner());
    SetPhase(QString::fromLatin1(kSlewEastIdle));
}

void ParkOperation::OnStoppedElsewhere(const QString& why)
{
    // Another path stopped the mount (or starts what a park cannot run
    // beside): what the park still has queued would move it again.
    DropParkCommands();
    EndQuietly();
    if (m_parked) {
        // The stop ended the watch, not the park: its cause, then the truth.
        if (!why.isEmpty()) {
            Log(QStringLiteral("The park's watch was stopped after the mount had parked: the mount is parked"));
            QString cause = why.section(QLatin1Char('\n'), 0, 0);
            cause.replace(QStringLiteral("The park was stopped:"), QStringLiteral("The park's watch was stopped:"));
            TellLater(cause + QLatin1Char('\n') + QString::fromLatin1(kParkedAlready));
        }
        Ended(true);
        return;
    }
    if (!why.isEmpty()) {
        SetPhase(QString::fromLatin1(kParkStoppedPhase));
        TellLater(why);
    }
    Ended(false, why.isEmpty() ? QString::fromLatin1(kParkStopped) : why);
}

void ParkOperation::Ended(bool parked, const QString& why)
{
    if (!std::exchange(m_running, false))
        return;
    emit ended(parked, why);
}

void ParkOperation::TellLater(const QString& text)
{
    // Not inside the handler of whatever stopped the park (a button's
    // release, another page's action): the text comes once that has run.
    QMetaObject::invokeMethod(this, [this, text] { emit message(text); }, Qt::QueuedConnection);
}

void ParkOperation::Log(const QString& line)
{
    if (CommandLog* log = m_link.Log())
        log->LogError(line);
}
