#include "MountModel.h"

#include "Astro.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kArcsecPerSecondAt1x = 15.0;
constexpr double kSolarRate = 15.0;   // arc-seconds per second
constexpr double kLunarRate = 14.685; // arc-seconds per second
// Subtracting this from the sidereal time puts the starting right ascension 108000 arc-seconds
// ahead of the meridian.
constexpr double kHourAngleAtStart = -2.0 * 15.0 * 3600.0; // two hours east of the meridian
constexpr double kDecAtStart = 30.0 * 3600.0;
constexpr double kHourAngleAtPolarPark = -6.0 * 15.0 * 3600.0;
} // namespace

MountModel::MountModel(const MountConfig& config)
    : m_gmtOffsetMinutes(config.gmtOffsetMinutes),
      m_longitudeWest(NormalizeCircle(config.longitudeWest)),
      m_latitude(config.latitude),
      m_forcedPierSideEast(config.forcedPierSideEast),
      m_reverseDecOnEastSide(config.reverseDecOnEastSide)
{
    m_slewSpeedFactor = config.slewSpeedFactor;
    m_utcAtZero = config.utcNow;
    if (config.collideAfterHours)
        m_collideAfter = *config.collideAfterHours * 15.0 * 3600.0;
    m_localAtZero = config.utcNow - m_gmtOffsetMinutes * 60.0;
    if (config.uninitialized) {
        m_frozen = true;
        m_parked = true;
        m_ra = 0.0;
        m_dec = kArcsecPerQuarterCircle;
        m_parkHourAngle = SiderealTime();
    } else {
        // Whole seconds of time, so the first readings are tidy.
        const double ra = NormalizeCircle(SiderealTime() - kHourAngleAtStart);
        m_ra = std::round(ra / 15.0) * 15.0;
        m_dec = kDecAtStart;
    }
    m_startRa = m_ra;
    m_startDec = m_dec;
    // Counterweight down: at the polar park or two hours east, on the west side.
    m_sideEast = false;
}

double MountModel::UtcAt(double t) const
{
    // An offset of 1140 minutes (+19 hours) is used as -300 (-5 hours).
    int offset = m_gmtOffsetMinutes;
    // Offsets of more than 12 hours are the same zone counted the other way.
    if (offset > 720)
        offset -= 1440;
    else if (offset < -720)
        offset += 1440;
    return m_localAtZero + t + offset * 60.0;
}

double MountModel::SiderealTimeAt(double t) const
{
    return NormalizeCircle(GreenwichSiderealArcsec(UtcAt(t)) - m_longitudeWest);
}

double MountModel::RealSiderealTimeAt(double t) const
{
    return NormalizeCircle(GreenwichSiderealArcsec(m_utcAtZero + t) - m_longitudeWest);
}

double MountModel::SiderealTime() const { return SiderealTimeAt(m_t); }
double MountModel::LocalSeconds() const { return m_localAtZero + m_t; }
double MountModel::RightAscension() const { return NormalizeCircle(m_ra); }
double MountModel::Declination() const { return m_dec; }
double MountModel::HourAngle() const { return NormalizeHalfCircle(SiderealTime() - m_ra); }

double MountModel::Altitude() const
{
    return HorizontalFromEquatorial(HourAngle(), m_dec, m_latitude).altitude;
}

double MountModel::Azimuth() const
{
    return HorizontalFromEquatorial(HourAngle(), m_dec, m_latitude).azimuth;
}

bool MountModel::PierSideEast() const
{
    if (m_forcedPierSideEast)
        return *m_forcedPierSideEast;
    return m_sideEast;
}

double MountModel::CounterweightUpHours() const
{
    // East of the pier it points west, counterweight down, at a positive hour
    // angle; west of the pier at a negative one. On the other half of the
    // turn the counterweight is up, by the hours past the meridian it crossed
    // to get there: the upper one (tracking on) or the lower one (tracking
    // under the pole, or a Dec move over it, which leaves the RA axis where it
    // was). Six hours up is straight up, the most there is.
    const double past = CounterweightUpHalfTurn();
    return std::min(past, kArcsecPerHalfCircle - past) / (15.0 * 3600.0);
}

double MountModel::CounterweightUpHalfTurn() const
{
    const double real = NormalizeHalfCircle(HourAngle() - m_hourAngleAhead);
    const double past = m_sideEast ? -real : real;
    return past > 0.0 ? past : 0.0;
}

void MountModel::CheckCollision()
{
    if (!m_collideAfter || m_jammed || m_parked || m_slewing || m_frozen)
        return;
    const double limitHours = *m_collideAfter / (15.0 * 3600.0);
    if (CounterweightUpHours() < limitHours)
        return;
    // It stops where it meets the pier, on the side of the meridian it crossed.
    const double past = CounterweightUpHalfTurn() <= kArcsecPerQuarterCircle ? *m_collideAfter
                                                                              : kArcsecPerHalfCircle - *m_collideAfter;
    const double real = m_sideEast ? -past : past;
    const double ra = SiderealTime() - (real + m_hourAngleAhead);
    const double back = NormalizeHalfCircle(ra - m_ra); // what it would have gone beyond
    m_ra += back;
    m_raTotals.tracking += back;
    m_jammed = true;
    m_jamHourAngle = NormalizeHalfCircle(SiderealTime() - m_ra);
    m_raMove = 0;
    m_decMove = 0;
    m_raOffset = 0.0;
    m_decOffset = 0.0;
}

void MountModel::CrossPoleIfPast()
{
    if (std::abs(m_dec) <= kArcsecPerQuarterCircle)
        return;
    // Over the pole: the same turn of the declination axis now points at
    // the other side of it, 12 hours round, from the other side of the pier.
    const double pole = std::copysign(kArcsecPerQuarterCircle, m_dec);
    const double decBefore = m_dec;
    m_dec = 2.0 * pole - m_dec;
    const double raJump = kArcsecPerHalfCircle;
    m_ra += raJump;
    // The jumps belong to the motion that carried it over.
    AxisTotals& ra = m_raTotals;
    AxisTotals& dec = m_decTotals;
    double& raKind = m_decMove != 0 ? (m_moveIsGuide ? ra.guide : ra.center) : ra.offset;
    double& decKind = m_decMove != 0 ? (m_moveIsGuide ? dec.guide : dec.center) : dec.offset;
    raKind += raJump;
    decKind += m_dec - decBefore;

    const int senseBefore = (m_reverseDecOnEastSide && PierSideEast()) ? -1 : 1;
    m_sideEast = !m_sideEast;
    const int senseAfter = (m_reverseDecOnEastSide && PierSideEast()) ? -1 : 1;
    // The motor keeps turning the same way, which now takes Dec back down.
    m_decMove = -m_decMove * senseBefore * senseAfter;
    m_decOffset = -m_decOffset;
}

// Drift is the rate at which right ascension grows because the motor lags the sky. Sidereal
// tracking has none, a stopped motor drifts by the full 15.04 arc-seconds per second, and the
// solar rate by only 0.04.
double MountModel::TrackingDrift() const
{
    switch (m_tracking) {
    case TrackingRate::Sidereal:
        return 0.0;
    case TrackingRate::Solar:
        return kSiderealRate - kSolarRate;
    case TrackingRate::Lunar:
        return kSiderealRate - kLunarRate;
    case TrackingRate::Zero:
        return kSiderealRate;
    }
    return 0.0;
}

double MountModel::SlewTargetRa(double t) const
{
    if (m_slewKind == TargetKind::RaDec)
        return m_slewRa;
    // An Alt/Az target is fixed to the ground, so its right ascension rises with sidereal time.
    // The result is not wrapped; callers wrap the difference instead.
    return SiderealTimeAt(t) - m_slewHourAngle;
}

double MountModel::SlewTargetDec() const { return m_slewDec; }

double MountModel::SlewTimeLeft() const
{
    // A slew speed of 1200 with factor 1 is 18000 arc-seconds per second, so 90 degrees take 18
    // seconds. Both axes run together, so the slower one sets the time left.
    const double speed = m_slewSpeed * m_slewSpeedFactor * kArcsecPerSecondAt1x;
    double left = 0.0;
    if (!m_slewRaDone)
        left = std::max(left, std::abs(NormalizeHalfCircle(SlewTargetRa(m_t) - m_ra)) / speed);
    if (!m_slewDecDone)
        left = std::max(left, std::abs(SlewTargetDec() - m_dec) / speed);
    return left;
}

void MountModel::AdvanceTo(double t)
{
    // Each pass either reaches t or ends exactly where a slew arrives; a moving
    // (Alt/Az) target needs a few shrinking passes, so their count is bounded.
    for (int slewPasses = 0; m_t < t && slewPasses < 64;) {
        double dt = t - m_t;
        if (m_slewing) {
            dt = std::min(dt, std::max(SlewTimeLeft(), 1e-9));
            ++slewPasses;
        }
        // With a pier to meet, in steps short enough that the stop at it
        // follows the motion that led there.
        if (m_collideAfter && !m_jammed)
            dt = std::min(dt, 1.0);
        Integrate(dt);
        m_t += dt;
        if (m_slewing && m_slewRaDone && m_slewDecDone)
            FinishSlew();
        CheckCollision();
    }
    m_t = std::max(m_t, t);
}

void MountModel::Integrate(double dt)
{
    if (dt <= 0.0)
        return;
    if (m_parked || m_jammed) {
        if (m_frozen)
            return;
        // A parked (or jammed) mount stands still on the ground: its hour angle is fixed.
        const double ra = SiderealTimeAt(m_t + dt) - (m_jammed ? m_jamHourAngle : m_parkHourAngle);
        const double delta = NormalizeHalfCircle(ra - m_ra);
        m_ra += delta;
        m_raTotals.tracking += delta;
        return;
    }

    const double drift = TrackingDrift() * dt;
    m_ra += drift;
    m_raTotals.tracking += drift;

    const double moveStep = m_moveSpeed * kArcsecPerSecondAt1x * dt;
    if (m_raMove != 0) {
        const double step = m_raMove * moveStep;
        m_ra += step;
        (m_moveIsGuide ? m_raTotals.guide : m_raTotals.center) += step;
        if (m_moveIsGuide)
            m_raTotals.guideSeconds += dt;
    }
    if (m_decMove != 0) {
        const int sense = (m_reverseDecOnEastSide && PierSideEast()) ? -1 : 1;
        const double step = sense * m_decMove * moveStep;
        m_dec += step;
        (m_moveIsGuide ? m_decTotals.guide : m_decTotals.center) += step;
        if (m_moveIsGuide)
            m_decTotals.guideSeconds += dt;
    }

    const double raOffset = m_raOffset * kArcsecPerSecondAt1x * dt;
    const double decOffset = m_decOffset * kArcsecPerSecondAt1x * dt;
    m_ra += raOffset;
    m_dec += decOffset;
    m_raTotals.offset += raOffset;
    m_decTotals.offset += decOffset;
    if (!m_slewing)
        CrossPoleIfPast();

    if (m_slewing) {
        const double reach = m_slewSpeed * m_slewSpeedFactor * kArcsecPerSecondAt1x * dt;
        const double raDiff = NormalizeHalfCircle(SlewTargetRa(m_t + dt) - m_ra);
        double raStep = raDiff;
        if (!m_slewRaDone && std::abs(raDiff) > reach)
            raStep = std::copysign(reach, raDiff);
        else
            m_slewRaDone = true; // once there, it follows the target
        m_ra += raStep;
        m_raTotals.slew += raStep;

        const double decDiff = SlewTargetDec() - m_dec;
        double decStep = decDiff;
        if (!m_slewDecDone && std::abs(decDiff) > reach)
            decStep = std::copysign(reach, decDiff);
        else
            m_slewDecDone = true;
        m_dec += decStep;
        m_decTotals.slew += decStep;
    }

    // A go-to ends at a pole at the farthest.
    m_dec = std::clamp(m_dec, -kArcsecPerQuarterCircle, kArcsecPerQuarterCircle);
}

void MountModel::FinishSlew()
{
    m_slewing = false;
    if (m_parkAfterSlew) {
        m_parkAfterSlew = false;
        ParkNow();
    }
}

void MountModel::StartMove(Direction direction)
{
    if (m_parked || m_jammed)
        return;
    if (m_slewing) { // a hand move ends a go-to, as on the keypad
        m_slewing = false;
        m_parkAfterSlew = false;
    }
    if (m_swapNS && (direction == Direction::North || direction == Direction::South))
        direction = direction == Direction::North ? Direction::South : Direction::North;
    if (m_swapEW && (direction == Direction::East || direction == Direction::West))
        direction = direction == Direction::East ? Direction::West : Direction::East;

    const bool raAxis = direction == Direction::East || direction == Direction::West;
    const int sense = (direction == Direction::North || direction == Direction::East) ? 1 : -1;
    int& move = raAxis ? m_raMove : m_decMove;
    if (move != sense && m_moveIsGuide)
        ++(raAxis ? m_raTotals : m_decTotals).guideMoves;
    move = sense;
}

// Stops a hand move only; a running slew goes on.
void MountModel::StopAxis(Axis axis) { (axis == Axis::Ra ? m_raMove : m_decMove) = 0; }

void MountModel::StopAll()
{
    m_raMove = 0;
    m_decMove = 0;
    m_slewing = false;
    // A park still pending would otherwise be carried out at the end of the next go-to.
    m_parkAfterSlew = false;
}

// A move already under way takes the new speed at once, and from then on is booked as guiding.
void MountModel::SetGuideSpeed(double multiple)
{
    m_moveSpeed = multiple;
    m_moveIsGuide = true;
}

void MountModel::SetCenterSpeed(double multiple)
{
    m_moveSpeed = multiple;
    m_moveIsGuide = false;
}

void MountModel::SetSlewSpeed(double multiple) { m_slewSpeed = multiple; }
void MountModel::SetTracking(TrackingRate rate) { m_tracking = rate; }

void MountModel::SetOffsetRate(Axis axis, double value)
{
    if (m_jammed)
        return;
    (axis == Axis::Ra ? m_raOffset : m_decOffset) = value;
}

void MountModel::SetTargetRa(double ra)
{
    m_targetRa = NormalizeCircle(ra);
    // The kind set last decides what the next go-to or sync uses, so setting either coordinate of
    // a pair selects the whole pair with its other stored value.
    m_targetKind = TargetKind::RaDec;
}

void MountModel::SetTargetDec(double dec)
{
    m_targetDec = dec;
    m_targetKind = TargetKind::RaDec;
}

void MountModel::SetTargetAlt(double alt)
{
    m_targetAlt = alt;
    m_targetKind = TargetKind::AltAz;
}

void MountModel::SetTargetAz(double az)
{
    m_targetAz = NormalizeCircle(az);
    m_targetKind = TargetKind::AltAz;
}

void MountModel::GoToTarget()
{
    if (m_parked || m_jammed)
        return;
    m_raMove = 0;
    m_decMove = 0;
    m_slewKind = m_targetKind;
    double hourAngle = 0.0;
    if (m_targetKind == TargetKind::RaDec) {
        m_slewRa = m_targetRa;
        m_slewDec = m_targetDec;
        hourAngle = NormalizeHalfCircle(SiderealTime() - m_targetRa);
    } else {
        const EquatorialPosition eq = EquatorialFromHorizontal(m_targetAlt, m_targetAz, m_latitude);
        m_slewHourAngle = eq.hourAngle;
        m_slewDec = eq.declination;
        hourAngle = NormalizeHalfCircle(eq.hourAngle);
    }
    // Counterweight down at the target, by the mount's own meridian: a
    // target across it flips the side.
    m_sideEast = hourAngle > 0.0;
    m_slewing = true;
    m_slewRaDone = false;
    m_slewDecDone = false;
    ++m_gotos;
}

void MountModel::SetPosition(double ra, double dec, bool countAsSync)
{
    // Takes the short way round: from 1295000 to 1000 is a step of +2000, and m_ra becomes
    // 1297000.
    const double raDelta = NormalizeHalfCircle(ra - m_ra);
    const double decDelta = dec - m_dec;
    m_ra += raDelta;
    m_dec = dec;
    if (countAsSync) {
        m_raTotals.sync += raDelta;
        m_decTotals.sync += decDelta;
    }
}

void MountModel::SyncToTarget()
{
    if (m_jammed)
        return;
    double ra = m_targetRa;
    double dec = m_targetDec;
    if (m_targetKind == TargetKind::AltAz) {
        // A place on the ground (a park position): the axes stand there,
        // counterweight down, whatever the clock says.
        const EquatorialPosition eq = EquatorialFromHorizontal(m_targetAlt, m_targetAz, m_latitude);
        ra = SiderealTime() - eq.hourAngle;
        dec = eq.declination;
        m_sideEast = NormalizeHalfCircle(eq.hourAngle) > 0.0;
        m_hourAngleAhead = 0.0;
    } else {
        // A star: from now on the mount's hour angle is ahead of the real
        // sky's by as much as its clock is (the meridian delay).
        m_hourAngleAhead = NormalizeHalfCircle(SiderealTime() - RealSiderealTimeAt(m_t));
    }
    m_slewing = false;
    m_parkAfterSlew = false;
    SetPosition(ra, dec, true);
    m_frozen = false;
    if (m_parked)
        m_parkHourAngle = NormalizeHalfCircle(SiderealTime() - m_ra);
    ++m_syncs;
}

void MountModel::Park()
{
    if (m_jammed)
        return;
    m_raMove = 0;
    m_decMove = 0;
    if (m_parked)
        return;
    if (m_slewing) { // parks where the go-to ends
        m_parkAfterSlew = true;
        return;
    }
    ParkNow();
}

void MountModel::ParkNow()
{
    m_parked = true;
    // Integrate derives the right ascension from this angle for as long as the mount is parked.
    m_parkHourAngle = NormalizeHalfCircle(SiderealTime() - m_ra);
    ++m_parks;
}

void MountModel::Unpark()
{
    if (!m_parked || m_jammed)
        return;
    if (m_frozen) {
        // Never synced since power-up: it takes itself to be at the polar
        // park, counterweight down, and from now on knows where it points.
        const double pole = m_latitude < 0.0 ? -kArcsecPerQuarterCircle : kArcsecPerQuarterCircle;
        SetPosition(SiderealTime() - kHourAngleAtPolarPark, pole, true);
        m_sideEast = false;
        m_hourAngleAhead = 0.0;
        m_frozen = false;
    }
    m_parked = false;
    ++m_unparks;
}

template <typename Change>
void MountModel::KeepingHourAngle(Change change)
{
    const double hourAngle = HourAngle();
    change();
    if (m_frozen)
        return; // it reports the pole until it knows better
    m_ra += NormalizeHalfCircle(SiderealTime() - hourAngle - m_ra);
}

void MountModel::SetLocalTimeOfDay(double seconds)
{
    KeepingHourAngle([&] {
        const double local = LocalSeconds();
        const double day = std::floor(local / kSecondsPerDay);
        m_localAtZero = day * kSecondsPerDay + seconds - m_t;
    });
}

void MountModel::SetLocalDate(int year, int month, int day)
{
    KeepingHourAngle([&] {
        const double local = LocalSeconds();
        const double timeOfDay = local - std::floor(local / kSecondsPerDay) * kSecondsPerDay;
        m_localAtZero = static_cast<double>(DaysFromCivil(year, month, day)) * kSecondsPerDay + timeOfDay - m_t;
    });
}

void MountModel::SetGmtOffsetMinutes(int minutes)
{
    KeepingHourAngle([&] { m_gmtOffsetMinutes = minutes; });
}

void MountModel::SetLongitudeWest(double arcsec)
{
    KeepingHourAngle([&] { m_longitudeWest = NormalizeCircle(arcsec); });
}

void MountModel::SetLatitude(double arcsec) { m_latitude = arcsec; }

MotionSummary MountModel::Summary() const
{
    MotionSummary summary;
    summary.ra = m_raTotals;
    summary.dec = m_decTotals;
    // Not wrapped, so more than a full turn shows as such. In declination the totals can add up to
    // more than the change, because travel cut off at a pole is still booked.
    summary.raChange = m_ra - m_startRa;
    summary.decChange = m_dec - m_startDec;
    summary.gotos = m_gotos;
    summary.syncs = m_syncs;
    summary.parks = m_parks;
    summary.unparks = m_unparks;
    return summary;
}

} // namespace sim
