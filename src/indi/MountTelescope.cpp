#include "indi/MountTelescope.h"

#include "indi/IndiConfig.h"

#include "guiding/GoToSync.h"
#include "link/CommandLog.h"
#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "mount/ConnectionSession.h"
#include "mount/MotionOwner.h"
#include "mount/MountLayer.h"
#include "mount/ParkPositions.h"
#include "mount/TrackingRates.h"
#include "setup/ZoneOffsetWatch.h"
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

// A refusal of the mount layer, as a client hears it (its messages are
// two lines for a box).
QString OneLine(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

MountTelescope::MountTelescope(PageHost& sheet, QObject* parent) : TelescopeOperations(parent), m_sheet(sheet)
{
    m_sheet.Session().Attach(this);
    connect(&Mount().Park(), &ParkOperation::ended, this, &MountTelescope::OnParkEnded);
    m_watch.setInterval(kWatchPeriodMs);
    connect(&m_watch, &QTimer::timeout, this, &MountTelescope::Watch);
    if (IsConnected())
        m_watch.start();
}

MountTelescope::~MountTelescope()
{
    m_sheet.Session().Detach(this);
}

MountLayer& MountTelescope::Mount() const
{
    return m_sheet.Mount();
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
    const MountStatus& status = Mount().Session().Status();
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
    const MotionOwner::Start start =
        Mount().GoToOrSync(Motion::GoTo, who, plan.commands, [accepted](bool ok, const QString& reason) {
            accepted(ok, ok ? QString() : QStringLiteral("The mount refused the go-to: %1").arg(reason));
        });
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
    const MotionOwner::Start start = Mount().GoToOrSync(Motion::Sync, who, plan.commands);
    if (!start.started)
        return start.refusal;
    Note(QStringLiteral("Sync for %1 (no question asked: a client's request)").arg(who));
    return {};
}

void MountTelescope::Abort(const QString& who)
{
    if (!IsConnected())
        return;
    EndAllHolds();
    // As the Guide/Slew "STOP": a park or go-to waiting on the mount ends.
    Mount().StopMount(who);
    emit MountStopped(who);
}

// ---------------------------------------------------------------- direction moves

MotionOwner::Start MountTelescope::ClaimPad(const QString& who)
{
    // The pad claim is one for every pad: the latest press replaces the
    // claim of an earlier one, so whatever stops it stops every client's
    // held direction, not only the latest presser's.
    QPointer<MountTelescope> self(this);
    const MotionOwner::Start start = Mount().Motions().Begin(Motion::Pad, who, [self](const QString&) {
        if (self)
            self->EndAllHolds();
    });
    if (start.started)
        m_padClaimer = who;
    return start;
}

void MountTelescope::EndPadClaimAfterRelease()
{
    // With the last held direction released the claim ends, whichever
    // client pressed last; not while a timed pulse of that client runs (its
    // end ends it), nor when the panel's pad has taken it since.
    if (!m_holds.empty())
        return;
    MotionOwner& motions = Mount().Motions();
    const QString claimer = motions.Who(Motion::Pad);
    if (!claimer.isEmpty() && claimer == m_padClaimer && !Mount().Pulses().RunningFor(claimer))
        motions.End(Motion::Pad);
}

QString MountTelescope::MoveStart(const QString& who, Direction direction)
{
    if (!IsConnected())
        return NotConnected();
    const MotionOwner::Start start = ClaimPad(who);
    if (!start.started)
        return start.refusal;
    // A timed pulse would run on at the button rate, or stop the press on
    // its axis when its time comes: it stops first, as pulse guiding does.
    Mount().Pulses().CutAllShort(QStringLiteral("The pulse was cut short: a direction was pressed"));
    MountLink& link = m_sheet.Link();
    const int axis = AxisOf(direction);
    m_holds.erase(axis);
    if (m_holds.empty()) {
        link.BeginManualMove();
        // Pulse guiding's chains write nothing now; what they left moving stops.
        if (Mount().Guiding().IsPulseRunning())
            link.WriteRaw(QByteArrayLiteral(":Q#"));
    }
    m_holds[axis] = Hold{who, StopText(direction)};
    // At the rate the client is shown as chosen (TELESCOPE_SLEW_RATE), also
    // before the Guide/Slew page has set the rate's command: without it the
    // move would go at whatever speed the mount was left at (a timed
    // pulse's guide speed, say).
    QByteArray rate = link.m_buttonRateCommand;
    if (rate.isEmpty())
        rate = QByteArray(RateCommand(link.m_buttonRateIndex));
    link.WriteRaw(rate + MoveText(direction));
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
    GuidingService& guiding = Mount().Guiding();
    if (guiding.IsPulseRunning())
        guiding.Engine().SendGuideRate(guiding.Engine().GuideRateMultiple);
    link.ManualMoveActive = false;
    EndPadClaimAfterRelease();
    // A park that runs ends, told who stopped the mount.
    Mount().Motions().MountStopped(who);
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
    GuidePulses& pulses = Mount().Pulses();
    if (const QString refusal = pulses.Refusal(); !refusal.isEmpty())
        return refusal;
    if (m_sheet.Session().BacklashTestOpen())
        return QString::fromLatin1(GuidePulses::kRefusedWhileBacklash);
    const QByteArray move = MoveText(direction);
    if (pulses.RunningOnAxisOf(move))
        return QStringLiteral("A guide pulse on this axis is still running");
    // A held direction sets the button rate, which the pulse's guide speed
    // would change under it (and the pulse's own length with it).
    if (!m_holds.empty())
        return QStringLiteral("A direction is held: guide pulses wait for its release");
    QPointer<MountTelescope> self(this);
    return pulses.Start(move, milliseconds, who, [self, done = std::move(done)](bool ok, const QString& why) {
        // The pulse's claim replaced the held directions' one and has ended
        // with it: a direction still held (by any client) claims again.
        if (self && !self->m_holds.empty() && !self->Mount().Motions().IsRunning(Motion::Pad))
            self->ClaimPad(self->m_holds.begin()->second.who);
        if (done)
            done(ok, why);
    });
}

// ---------------------------------------------------------------- park, tracking

QString MountTelescope::Park(const QString& who, Answer done)
{
    if (!IsConnected())
        return NotConnected();
    ParkOperation& park = Mount().Park();
    MotionOwner& motions = Mount().Motions();
    if (motions.IsParkRunning() || park.IsActive())
        return QStringLiteral("A park is in progress");
    // Refusals are the client's to hear, not a box for the panel's user.
    for (Motion running : motions.Running())
        if (MotionOwner::Rule(Motion::ParkGoTo, running) == MotionOwner::Verdict::Refuse)
            return MotionOwner::RefusalText(Motion::ParkGoTo, running);
    // A park position that needs the site latitude the mount has not given
    // would park where the mount stands, with a box for the panel's user:
    // the client hears it instead and nothing moves.
    const int position = park.ChosenPosition();
    if (PositionNeedsLatitude(position) && !park.MountLatitude())
        return QStringLiteral("Cannot park at %1: the mount's site latitude is not known (the Site page's "
                              "\"Get from Mount\", or the mount initialization, gives it)")
            .arg(UnparkPositionName(position));
    EndAllHolds();
    Note(QStringLiteral("Park for %1 (no question asked: a client's request)").arg(who));
    // The park's end (at once, when it parks where it stands) comes as
    // its ended signal.
    m_parkDone = std::move(done);
    m_parkWatched = true;
    park.Park(true);
    if (m_parkWatched && !park.IsActive() && !motions.IsParkRunning()) {
        // Refused after all (its message went to the panel's user).
        m_parkWatched = false;
        m_parkDone = nullptr;
        return QStringLiteral("The park did not start");
    }
    return {};
}

void MountTelescope::OnParkEnded(bool parked, const QString& why)
{
    if (!std::exchange(m_parkWatched, false))
        return; // not a client's park
    if (Answer done = std::move(m_parkDone))
        done(parked, parked ? QString() : OneLine(why));
}

QString MountTelescope::Unpark(const QString& who)
{
    if (!IsConnected())
        return NotConnected();
    // Refusals are the client's to hear, not a box for the panel's user.
    for (Motion running : Mount().Motions().Running())
        if (MotionOwner::Rule(Motion::Unpark, running) == MotionOwner::Verdict::Refuse)
            return MotionOwner::RefusalText(Motion::Unpark, running);
    // Unparked where it stands (a client is asked nothing, so no sync to a
    // park position): the site stays, the time and the zone are sent.
    Note(QStringLiteral("Unpark for %1 from where the mount stands (no question asked: a client's request)").arg(who));
    UnparkPlan plan;
    plan.from = kParkCurrentPosition;
    plan.tzHours = SettingsStore::ReadInt(QStringLiteral("Settings"), QStringLiteral("TzHours"), 0, -11, 23);
    plan.tzMinutes = SettingsStore::ReadInt(QStringLiteral("Settings"), QStringLiteral("TzMinutes"), 0, 0, 59);
    if (Mount().Park().Unpark(plan) == ParkOperation::UnparkResult::Refused)
        return QStringLiteral("The unpark was refused");
    ZoneOffsetWatch::RecordSent(plan.tzHours, plan.tzMinutes, std::chrono::system_clock::now(), false);
    Mount().Tracking().SetLastSent(QString::fromLatin1(kTrackingRates[kSiderealRate].lastSent));
    return {};
}

bool MountTelescope::IsParkRunning() const
{
    return Mount().Motions().IsParkRunning() || Mount().Park().IsActive();
}

QString MountTelescope::SetTracking(const QString& who, std::optional<TrackMode> mode)
{
    if (!IsConnected())
        return NotConnected();
    if (IsParkRunning())
        return QStringLiteral("Cannot change tracking - Park in Progress");
    int rate = kZeroRate;
    if (mode == TrackMode::Sidereal)
        rate = kSiderealRate;
    else if (mode == TrackMode::Solar)
        rate = 1;
    else if (mode == TrackMode::Lunar)
        rate = 2;
    Note(QStringLiteral("Tracking %1 for %2").arg(QString::fromLatin1(kTrackingRates[static_cast<size_t>(rate)].lastSent), who));
    Mount().Tracking().SetRate(rate);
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
                EndPadClaimAfterRelease();
                Mount().Motions().MountStopped(who);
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
    // The clients' pulses end now, before the device hears the connection
    // has gone (the layer would end them after the pages).
    Mount().Pulses().OnConnectionGoing();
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
    const MountStatus& status = Mount().Session().Status();
    // Without the poll's position queries (turned off on the Connect page,
    // or held by a backlash test) the status holds no new reading: a go-to
    // being watched would seem to stand still.
    const ConnectionSession& session = m_sheet.Session();
    const bool polled = !session.PositionPollingOff() && !session.BacklashTestOpen();
    if (!polled)
        emit PositionUnread();
    if (polled && status.ra && status.dec) {
        emit PositionChanged();
        if (!m_pierEast || *m_pierEast != status.PierSideEast) {
            m_pierEast = status.PierSideEast;
            emit PierSideChanged();
        }
    }
}
