#include "indi/MountTelescope.h"

#include "indi/IndiConfig.h"

#include "guiding/GoToSync.h"
#include "guiding/PulseGuiderPage.h"
#include "guiding/PulseTimerService.h"
#include "link/CommandLog.h"
#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "mount/ParkPositions.h"
#include "setup/ParkRatePage.h"
#include "mount/TrackingRates.h"
#include "setup/ZoneOffsetWatch.h"
#include "mount/ConnectionSession.h"
#include "mount/MotionOwner.h"
#include "shell/PageHost.h"
#include "shell/SettingsStore.h"

#include <QPointer>
#include <QSettings>

#include <cmath>

namespace {

using Direction = indi::TelescopeOperations::Direction;

int AxisOf(Direction d) { return d == Direction::North || d == Direction::South ? 0 : 1; }

QByteArray MoveText(Direction d)
{
    switch (d) {
    case Direction::North: return QByteArrayLiteral(":Mn#");
    case Direction::South: return QByteArrayLiteral(":Ms#");
    case Direction::East: return QByteArrayLiteral(":Me#");
    case Direction::West: return QByteArrayLiteral(":Mw#");
    }
    return {};
}

QByteArray StopText(Direction d)
{
    switch (d) {
    case Direction::North: return QByteArrayLiteral(":Qn#");
    case Direction::South: return QByteArrayLiteral(":Qs#");
    case Direction::East: return QByteArrayLiteral(":Qe#");
    case Direction::West: return QByteArrayLiteral(":Qw#");
    }
    return {};
}

// The position as the go-to fields carry it: whole seconds of time and of arc.
GotoCoordinates Coordinates(const indi::TelescopeOperations::Position& p)
{
    GotoCoordinates c;
    const long raSeconds = std::lround(p.raHours * 3600.0) % 86400;
    c.raHours = static_cast<int>(raSeconds / 3600);
    c.raMinutes = static_cast<int>(raSeconds / 60 % 60);
    c.raSeconds = static_cast<int>(raSeconds % 60);
    const long decSeconds = std::min(324000L, std::lround(std::fabs(p.decDegrees) * 3600.0));
    c.decDegrees = static_cast<int>(decSeconds / 3600);
    c.decMinutes = static_cast<int>(decSeconds / 60 % 60);
    c.decSeconds = static_cast<int>(decSeconds % 60);
    c.decSouth = p.decDegrees < 0.0;
    return c;
}

void Dms(double degrees, int* d, int* m, int* s)
{
    const long total = std::lround(std::fabs(degrees) * 3600.0);
    *d = static_cast<int>(total / 3600);
    *m = static_cast<int>(total / 60 % 60);
    *s = static_cast<int>(total % 60);
}

const QString kRefusedWhileGuiding = QStringLiteral("Cannot guide - Pulse Guiding Active");
const QString kRefusedWhileParking = QStringLiteral("Cannot guide - Park in Progress");
const QString kRefusedWhileBacklash = QStringLiteral("Cannot guide - Backlash Test Active");

} // namespace

MountTelescope::MountTelescope(PageHost& sheet, std::unique_ptr<PulseTimerService> timers, QObject* parent)
    : TelescopeOperations(parent), m_sheet(sheet), m_timers(std::move(timers))
{
    if (!m_timers)
        m_timers = std::make_unique<PrecisePulseTimerService>();
    for (int axis = 0; axis < 2; ++axis) {
        m_pulses[static_cast<size_t>(axis)].owner = this;
        m_pulses[static_cast<size_t>(axis)].axis = axis;
    }
    m_sheet.Session().Attach(this);
    m_watch.setInterval(kWatchPeriodMs);
    connect(&m_watch, &QTimer::timeout, this, &MountTelescope::Watch);
    if (IsConnected())
        m_watch.start();
}

MountTelescope::~MountTelescope()
{
    for (Pulse& pulse : m_pulses) {
        pulse.running = false;
        m_timers->CancelAllAndWait(&pulse);
    }
    m_sheet.Session().Detach(this);
}

QString MountTelescope::NotConnected() const
{
    return QStringLiteral("Marrowtide is not connected to the mount");
}

void MountTelescope::Note(const QString& line)
{
    m_sheet.Log().LogError(line);
}

bool MountTelescope::IsConnected() const
{
    return m_sheet.Session().IsConnected();
}

std::optional<MountTelescope::Position> MountTelescope::CurrentPosition() const
{
    const MountStatus& status = m_sheet.Status();
    if (!IsConnected() || !status.ra || !status.dec)
        return std::nullopt;
    Position p;
    p.raHours = status.ra->hours + status.ra->minutes / 60.0 + (status.ra->seconds + status.ra->tenths / 10.0) / 3600.0;
    const double dec = std::abs(status.dec->degrees) + status.dec->minutes / 60.0 + status.dec->seconds / 3600.0;
    p.decDegrees = status.dec->south ? -dec : dec;
    return p;
}

std::optional<bool> MountTelescope::PierSideEast() const
{
    return m_pierEast;
}

std::optional<MountTelescope::Site> MountTelescope::CurrentSite() const
{
    const auto& latitude = m_sheet.Link().Facts().latitude;
    if (!latitude || !m_longitudeEastSent)
        return std::nullopt;
    const double lat = latitude->degrees + latitude->minutes / 60.0 + latitude->seconds / 3600.0;
    return Site{latitude->south ? -lat : lat, *m_longitudeEastSent};
}

QDateTime MountTelescope::UtcNow() const
{
    return QDateTime::currentDateTimeUtc();
}

double MountTelescope::UtcOffsetHours() const
{
    return QDateTime::currentDateTime().offsetFromUtc() / 3600.0;
}

bool MountTelescope::SiteAndTimeSettable() const
{
    return ReadIndiConfig().allowSiteAndTime;
}

// ---------------------------------------------------------------- go-to and sync

QString MountTelescope::GoTo(const QString& who, const Position& target, Answer accepted)
{
    if (!IsConnected())
        return NotConnected();
    const GotoCoordinates c = Coordinates(target);
    const GotoSyncPlan plan = GoToSync::Plan(GoToSync::Action::GoTo, c, m_sheet.MeridianDelayHours(), false);
    if (plan.refusal)
        return *plan.refusal;
    MotionOwner& motions = m_sheet.Motions();
    const MotionOwner::Start start = motions.Begin(Motion::GoTo, who);
    if (!start.started)
        return start.refusal;
    Note(QStringLiteral("Go-to for %1 to RA %2:%3:%4 Dec %5*%6:%7 (no question asked: a client's request)")
             .arg(who)
             .arg(c.raHours, 2, 10, QLatin1Char('0'))
             .arg(c.raMinutes, 2, 10, QLatin1Char('0'))
             .arg(c.raSeconds, 2, 10, QLatin1Char('0'))
             .arg(QString::fromLatin1(GoToSync::DegreeText(c)))
             .arg(c.decMinutes, 2, 10, QLatin1Char('0'))
             .arg(c.decSeconds, 2, 10, QLatin1Char('0')));
    MountLink& link = m_sheet.Link();
    for (const QueuedText& command : plan.commands) {
        link.QueueCommand(command.state, command.text);
        if (command.state == SENDING_MOUNT_MS) {
            QPointer<MountTelescope> self(this);
            motions.ExpectGoToAnswer(Motion::GoTo, [self, accepted](bool ok, const QString& reason) {
                if (!self)
                    return;
                self->m_sheet.Motions().End(Motion::GoTo);
                accepted(ok, ok ? QString() : QStringLiteral("The mount refused the go-to: %1").arg(reason));
            });
        }
    }
    return {};
}

QString MountTelescope::Sync(const QString& who, const Position& target)
{
    if (!IsConnected())
        return NotConnected();
    const GotoCoordinates c = Coordinates(target);
    const GotoSyncPlan plan = GoToSync::Plan(GoToSync::Action::Sync, c, m_sheet.MeridianDelayHours(), false);
    if (plan.refusal)
        return *plan.refusal;
    MotionOwner& motions = m_sheet.Motions();
    const MotionOwner::Start start = motions.Begin(Motion::Sync, who);
    if (!start.started)
        return start.refusal;
    Note(QStringLiteral("Sync for %1 (no question asked: a client's request)").arg(who));
    for (const QueuedText& command : plan.commands)
        m_sheet.Link().QueueCommand(command.state, command.text);
    motions.End(Motion::Sync);
    return {};
}

void MountTelescope::Abort(const QString& who)
{
    if (!IsConnected())
        return;
    EndAllHolds();
    // As the Guide/Slew "STOP": the first at once, the second in the queue.
    MountLink& link = m_sheet.Link();
    link.WriteRaw(QByteArrayLiteral(":Q#"));
    link.QueueCommandText(DELAYING_20_MSECS, ":Q#");
    if (m_parkWatched)
        m_parkStoppedBy = who;
    m_sheet.Motions().MountStopped(who);
    emit MountStopped(who);
}

// ---------------------------------------------------------------- direction moves

QString MountTelescope::MoveStart(const QString& who, Direction direction)
{
    if (!IsConnected())
        return NotConnected();
    MotionOwner& motions = m_sheet.Motions();
    QPointer<MountTelescope> self(this);
    const MotionOwner::Start start = motions.Begin(Motion::Pad, who, [self, who](const QString&) {
        if (!self)
            return;
        self->EndHolds(who, false);
        emit self->MovesEnded(who);
    });
    if (!start.started)
        return start.refusal;
    MountLink& link = m_sheet.Link();
    const int axis = AxisOf(direction);
    m_holds.erase(axis);
    if (m_holds.empty()) {
        link.BeginManualMove();
        // Pulse guiding's chains write nothing now; what they left moving stops.
        if (auto* guider = m_sheet.Page<CMarrowtideDlg>(); guider && guider->IsPulseRunning())
            link.WriteRaw(QByteArrayLiteral(":Q#"));
    }
    m_holds[axis] = Hold{who, StopText(direction)};
    link.WriteRaw(link.m_buttonRateCommand + MoveText(direction));
    return {};
}

void MountTelescope::MoveStop(const QString& who, Direction direction)
{
    const auto it = m_holds.find(AxisOf(direction));
    if (it == m_holds.end() || it->second.who != who)
        return;
    const QByteArray stop = it->second.stop;
    m_holds.erase(it);
    MountLink& link = m_sheet.Link();
    link.WriteRaw(stop + link.m_guideRateCommand);
    if (!m_holds.empty())
        return;
    if (auto* guider = m_sheet.Page<CMarrowtideDlg>(); guider && guider->IsPulseRunning())
        guider->Engine().SendGuideRate(guider->Engine().GuideRateMultiple);
    link.ManualMoveActive = false;
    EndPadClaim(who);
    if (m_parkWatched && m_sheet.Motions().IsParkRunning())
        m_parkStoppedBy = who;
    m_sheet.Motions().MountStopped(who);
    emit MountStopped(who);
}

void MountTelescope::EndHolds(const QString& who, bool all)
{
    MountLink& link = m_sheet.Link();
    bool any = false;
    for (auto it = m_holds.begin(); it != m_holds.end();) {
        if (!all && it->second.who != who) {
            ++it;
            continue;
        }
        link.WriteRaw(it->second.stop + link.m_guideRateCommand);
        it = m_holds.erase(it);
        any = true;
    }
    if (any && m_holds.empty())
        link.ManualMoveActive = false;
}

void MountTelescope::EndAllHolds()
{
    std::vector<QString> holders;
    for (const auto& [axis, hold] : m_holds)
        holders.push_back(hold.who);
    EndHolds(QString(), true);
    for (const QString& who : holders)
        emit MovesEnded(who);
}

void MountTelescope::EndPadClaim(const QString& who)
{
    // The pad claim is one for every pad: ended only while it is this client's.
    if (m_sheet.Motions().Who(Motion::Pad) == who)
        m_sheet.Motions().End(Motion::Pad);
}

QStringList MountTelescope::RateNames() const
{
    QStringList names;
    for (int i = 0; i <= 6; ++i)
        names << QString::fromLatin1(RateName(i));
    return names;
}

int MountTelescope::ButtonRate() const
{
    return m_sheet.Link().m_buttonRateIndex;
}

void MountTelescope::SetButtonRate(int index)
{
    // As the Guide/Slew page's button-rate list: nothing is sent.
    MountLink& link = m_sheet.Link();
    link.SetButtonRate(index);
    link.SetGuideRate(link.m_guideRateIndex);
}

// ---------------------------------------------------------------- timed guide pulses

QString MountTelescope::TimedGuide(const QString& who, Direction direction, int milliseconds, Answer done)
{
    if (!IsConnected())
        return NotConnected();
    MotionOwner& motions = m_sheet.Motions();
    const auto* guider = m_sheet.Page<CMarrowtideDlg>();
    if (motions.IsRunning(Motion::Guiding) || (guider && (guider->IsPulseRunning() || guider->IsGuidingOn())))
        return kRefusedWhileGuiding;
    if (motions.IsParkRunning())
        return kRefusedWhileParking;
    if (motions.IsRunning(Motion::Backlash) || m_sheet.Session().BacklashTestOpen())
        return kRefusedWhileBacklash;
    const int axis = AxisOf(direction);
    Pulse& pulse = m_pulses[static_cast<size_t>(axis)];
    if (pulse.running.load())
        return QStringLiteral("A guide pulse on this axis is still running");
    if (m_holds.count(axis))
        return QStringLiteral("A move on this axis is held");
    // Whatever the table stops first (a park, a go-to of the panel) ends the
    // pulse now, with its stop.
    QPointer<MountTelescope> self(this);
    const MotionOwner::Start start = motions.Begin(Motion::Pad, who, [self, axis](const QString&) {
        if (!self)
            return;
        Pulse& running = self->m_pulses[static_cast<size_t>(axis)];
        if (!running.running.exchange(false))
            return;
        self->m_timers->Cancel(running.handle);
        self->m_sheet.Link().WriteRaw(running.stop);
        QMetaObject::invokeMethod(self, [self, axis] {
            if (self)
                self->FinishPulse(axis, false, QStringLiteral("The pulse was cut short: another motion started"));
        }, Qt::QueuedConnection);
    });
    if (!start.started)
        return start.refusal;
    MountLink& link = m_sheet.Link();
    QByteArray speed = link.m_guideRateCommand;
    if (speed.isEmpty())
        speed = QByteArray(RateCommand(link.m_guideRateIndex));
    pulse.stop = StopText(direction);
    pulse.who = who;
    pulse.done = std::move(done);
    pulse.running = true;
    link.WriteRaw(speed + MoveText(direction));
    pulse.handle = m_timers->SetOneShot(static_cast<unsigned>(milliseconds), 1, &MountTelescope::OnPulseEnd, &pulse);
    if (pulse.handle == PulseTimerService::kNoTimer) {
        pulse.running = false;
        link.WriteRaw(pulse.stop);
        pulse.done = nullptr;
        EndPadClaim(who);
        return QStringLiteral("The pulse timer could not time the pulse");
    }
    return {};
}

void MountTelescope::OnPulseEnd(void* context, unsigned handle)
{
    (void)handle;
    auto* pulse = static_cast<Pulse*>(context);
    if (!pulse->running.exchange(false))
        return;
    // The stop goes out now, from the timer thread: one raw write.
    pulse->owner->m_sheet.Link().WriteRaw(pulse->stop);
    MountTelescope* owner = pulse->owner;
    const int axis = pulse->axis;
    QMetaObject::invokeMethod(owner, [owner, axis] { owner->FinishPulse(axis, true, {}); }, Qt::QueuedConnection);
}

void MountTelescope::FinishPulse(int axis, bool ok, const QString& why)
{
    Pulse& pulse = m_pulses[static_cast<size_t>(axis)];
    Answer done = std::move(pulse.done);
    pulse.done = nullptr;
    // The claim is the client's while its other axis still pulses or is held.
    const Pulse& other = m_pulses[static_cast<size_t>(1 - axis)];
    bool stillMoving = other.running.load() && other.who == pulse.who;
    for (const auto& [heldAxis, hold] : m_holds)
        stillMoving = stillMoving || hold.who == pulse.who;
    if (!stillMoving)
        EndPadClaim(pulse.who);
    if (done)
        done(ok, why);
}

// ---------------------------------------------------------------- park, tracking

QString MountTelescope::Park(const QString& who, Answer done)
{
    if (!IsConnected())
        return NotConnected();
    auto* page = m_sheet.Page<CParkDialog>();
    if (!page)
        return NotConnected();
    MotionOwner& motions = m_sheet.Motions();
    if (motions.IsParkRunning() || page->IsParkActive())
        return QStringLiteral("A park is in progress");
    // Refusals are the client's to hear, not a box for the panel's user.
    for (Motion running : motions.Running())
        if (MotionOwner::Rule(Motion::ParkGoTo, running) == MotionOwner::Verdict::Refuse)
            return MotionOwner::RefusalText(Motion::ParkGoTo, running);
    // A park position that needs the site latitude the mount has not given
    // would park where the mount stands, with a box for the panel's user:
    // the client hears it instead and nothing moves.
    using SettingsStore::ReadInt;
    const QString settings = QStringLiteral("Settings");
    const int position = ReadInt(settings, QStringLiteral("ParkPosition"), kParkCurrentPosition, 0, kUserAltAzPosition);
    if (position != kParkCurrentPosition
        && !ParkTarget(position, page->MountLatitude(), ReadInt(settings, QStringLiteral("UserParkAlt"), 0, 0, 90),
                       ReadInt(settings, QStringLiteral("UserParkAz"), 0, 0, 360)))
        return QStringLiteral("Cannot park at %1: the mount's site latitude is not known (the Site page's "
                              "\"Get from Mount\", or the mount initialization, gives it)")
            .arg(UnparkPositionName(position));
    EndAllHolds();
    Note(QStringLiteral("Park for %1 (no question asked: a client's request)").arg(who));
    page->ParkMount(true);
    m_parkDone = std::move(done);
    m_parkWatched = true;
    m_parkStoppedBy.clear();
    m_parkSeenActive = page->IsParkActive();
    if (!m_parkSeenActive)
        Watch(); // parked where it stands: over at once
    return {};
}

QString MountTelescope::Unpark(const QString& who)
{
    if (!IsConnected())
        return NotConnected();
    auto* page = m_sheet.Page<CParkDialog>();
    MotionOwner& motions = m_sheet.Motions();
    const MotionOwner::Start start = motions.Begin(Motion::Unpark, who);
    if (!start.started)
        return start.refusal;
    // Unparked where it stands (a client is asked nothing, so no sync to a
    // park position): the site stays, the time and the zone are sent.
    Note(QStringLiteral("Unpark for %1 from where the mount stands (no question asked: a client's request)").arg(who));
    MountLink& link = m_sheet.Link();
    link.QueueCommandText(DELAYING_20_MSECS, "#:U#");
    link.SendTimeAndDate(0);
    const int tzHours = SettingsStore::ReadInt(QStringLiteral("Settings"), QStringLiteral("TzHours"), 0, -11, 23);
    const int tzMinutes = SettingsStore::ReadInt(QStringLiteral("Settings"), QStringLiteral("TzMinutes"), 0, 0, 59);
    link.SendGmtOffset(tzHours, tzMinutes);
    ZoneOffsetWatch::RecordSent(tzHours, tzMinutes, std::chrono::system_clock::now(), false);
    link.QueueCommandText(DELAYING_20_MSECS, ":PO#");
    link.QueueCommandText(DELAYING_20_MSECS, ":Q#");
    link.QueueCommandText(DELAYING_20_MSECS, ":RT2#");
    motions.End(Motion::Unpark);
    motions.MountStopped(who);
    if (page) {
        page->SetLastSentTrackingRate(QString::fromLatin1(kTrackingRates[kSiderealRate].lastSent));
        page->ShowMountUnparked();
    }
    return {};
}

bool MountTelescope::IsParkRunning() const
{
    return m_sheet.Motions().IsParkRunning();
}

QString MountTelescope::SetTracking(const QString& who, std::optional<TrackMode> mode)
{
    if (!IsConnected())
        return NotConnected();
    auto* page = m_sheet.Page<CParkDialog>();
    if (!page)
        return NotConnected();
    if (m_sheet.Motions().IsParkRunning())
        return QStringLiteral("Cannot change tracking - Park in Progress");
    int rate = kZeroRate;
    if (mode == TrackMode::Sidereal)
        rate = kSiderealRate;
    else if (mode == TrackMode::Solar)
        rate = 1;
    else if (mode == TrackMode::Lunar)
        rate = 2;
    Note(QStringLiteral("Tracking %1 for %2").arg(QString::fromLatin1(kTrackingRates[static_cast<size_t>(rate)].lastSent), who));
    page->OnTrackingButton(rate);
    return {};
}

QString MountTelescope::SetSite(const QString& who, const Site& site)
{
    if (!IsConnected())
        return NotConnected();
    if (!SiteAndTimeSettable())
        return QStringLiteral("Clients may not set the site: the Marrowtide user has not allowed it");
    int d = 0, m = 0, s = 0;
    Dms(site.latitudeDegrees, &d, &m, &s);
    m_sheet.Link().SendLatitude(site.latitudeDegrees < 0.0, d, m, s);
    const bool east = site.longitudeEastDegrees <= 180.0;
    Dms(east ? site.longitudeEastDegrees : 360.0 - site.longitudeEastDegrees, &d, &m, &s);
    m_sheet.Link().SendLongitude(east, d, m, s);
    m_longitudeEastSent = site.longitudeEastDegrees;
    Note(QStringLiteral("Site sent for %1").arg(who));
    return {};
}

QString MountTelescope::SetTime(const QString& who, const QDateTime& utc)
{
    if (!IsConnected())
        return NotConnected();
    if (!SiteAndTimeSettable())
        return QStringLiteral("Clients may not set the time: the Marrowtide user has not allowed it");
    const qint64 offset = QDateTime::currentDateTimeUtc().secsTo(utc);
    if (std::llabs(offset) > 86400LL * 366)
        return QStringLiteral("The time is more than a year from the computer's clock");
    m_sheet.Link().SendTimeAndDate(static_cast<int>(offset));
    Note(QStringLiteral("Time sent for %1 (%2 s from the computer's clock)").arg(who).arg(offset));
    return {};
}

void MountTelescope::ClientGone(const QString& who)
{
    if (!m_holds.empty()) {
        bool held = false;
        for (const auto& [axis, hold] : m_holds)
            held = held || hold.who == who;
        if (held) {
            EndHolds(who, false);
            if (m_holds.empty()) {
                EndPadClaim(who);
                m_sheet.Motions().MountStopped(who);
            }
        }
    }
}

// ---------------------------------------------------------------- the connection

void MountTelescope::OnConnectionUp()
{
    m_pierEast.reset();
    m_longitudeEastSent.reset();
    m_watch.start();
    emit ConnectionChanged(true);
}

void MountTelescope::OnConnectionGoing()
{
    m_watch.stop();
    // The port is still open: the stops reach the mount.
    EndAllHolds();
    for (Pulse& pulse : m_pulses) {
        if (pulse.running.exchange(false)) {
            m_timers->Cancel(pulse.handle);
            m_sheet.Link().WriteRaw(pulse.stop);
            FinishPulse(pulse.axis, false, QStringLiteral("The connection to the mount ended"));
        }
    }
    if (m_parkWatched) {
        m_parkWatched = false;
        if (Answer done = std::move(m_parkDone))
            done(false, QStringLiteral("The connection to the mount ended"));
    }
    m_pierEast.reset();
    emit ConnectionChanged(false);
}

void MountTelescope::Watch()
{
    if (!IsConnected())
        return;
    const MountStatus& status = m_sheet.Status();
    // Without the poll's position queries (turned off on the Connect page,
    // or held by a backlash test) the status holds no new reading: a go-to
    // being watched would seem to stand still.
    const ConnectionSession& session = m_sheet.Session();
    const bool polled = !session.PositionPollingOff() && !session.BacklashTestOpen();
    if (polled && status.ra && status.dec) {
        emit PositionChanged();
        if (!m_pierEast || *m_pierEast != status.PierSideEast) {
            m_pierEast = status.PierSideEast;
            emit PierSideChanged();
        }
    }
    if (m_parkWatched) {
        auto* page = m_sheet.Page<CParkDialog>();
        const bool active = page && page->IsParkActive();
        m_parkSeenActive = m_parkSeenActive || active;
        if (!active) {
            m_parkWatched = false;
            const QString stoppedBy = std::exchange(m_parkStoppedBy, QString());
            if (Answer done = std::move(m_parkDone))
                done(stoppedBy.isEmpty(),
                     stoppedBy.isEmpty() ? QString()
                                         : QStringLiteral("The park was stopped by %1: the mount is not parked").arg(stoppedBy));
        }
    }
}
