#pragma once
// The virtual mount's state and motion: position on both axes, tracking,
// guide/centering/slew moves, offset rates, go-to, sync, park, site, clock.
//
// Time is "model time": seconds on the monotonic clock since the program
// started. Every operation first brings the model up to the time the command
// was received (AdvanceTo), so motion between commands is exact. Positions are
// arc-seconds (right ascension as an angle: 15 arc-seconds per second of time).
//
// Sign conventions:
//  - ":Me#" increases right ascension (the pointing moves east), ":Mw#"
//    decreases it; ":Mn#" increases declination, ":Ms#" decreases it.
//    ":EW#" and ":NS#" swap those pairs. With reverseDecOnEastSide the
//    declination moves are reversed while the side of pier is east.
//  - Offset rates ":RR"/":RD" move right ascension/declination in the same
//    sense as east/north moves, at 15 times the value in arc-seconds per second.
//  - Hour angle = local sidereal time - right ascension, positive west of the
//    meridian.
//
// A German equatorial mount: the side of pier is part of the mechanical
// position, not a function of where it points. "East" (the telescope east of
// the pier) is the counterweight-down side for a positive hour angle,
// "West" for a negative one. A go-to picks the counterweight-down side for
// its target, so a go-to across the meridian flips the side; tracking,
// moves and offset rates never change it, so tracking past the meridian
// carries the mount counterweight up. The meridian is the mount's own: the
// hour angle from its clock, which is why setting its clock ahead (the
// meridian delay) moves the flip point east. A Dec move or offset through a
// pole carries the telescope over it: the side changes, the hour angle turns
// by 12 hours, and the same motion now takes the declination back down.
//
// The axes do not move when the clock, time zone or longitude is set: the
// hour angle stays and the right ascension read back changes, until a sync
// tells the mount what it points at. Counterweight up, collideAfterHours past
// the meridian (of the real sky: a meridian delay taken in by a sync counts),
// the telescope meets the pier: the mount jams there and no longer moves,
// whatever it is told.
// Single-threaded: owned and called by the serving loop only.

#include <optional>

namespace sim {

enum class Axis { Ra, Dec };
enum class Direction { North, South, East, West };
enum class TrackingRate { Sidereal, Solar, Lunar, Zero };

// Motion of one axis, arc-seconds, signed, since the program started.
struct AxisTotals {
    double guide = 0.0;    // moves at a guide speed (0.25x, 0.5x, 1x)
    double offset = 0.0;   // offset rates
    double center = 0.0;   // moves at a centering speed (12x .. 1200x)
    double slew = 0.0;     // go-to slews
    double tracking = 0.0; // drift from tracking other than sidereal, or parked
    double sync = 0.0;     // jumps by sync (and by the first unpark after power-up)
    double guideSeconds = 0.0; // time spent moving at a guide speed
    int guideMoves = 0;        // moves started at a guide speed
};

struct MotionSummary {
    AxisTotals ra;
    AxisTotals dec;
    double raChange = 0.0;  // final minus initial right ascension (unwrapped)
    double decChange = 0.0; // final minus initial declination
    int gotos = 0;
    int syncs = 0;
    int parks = 0;
    int unparks = 0;
};

struct MountConfig {
    // Powered up: parked, reporting RA 0h and Dec +90 until a sync, or until an
    // unpark puts it at the polar park (hour angle -6h, Dec +/-90).
    bool uninitialized = false;
    std::optional<bool> forcedPierSideEast; // reported side of pier; unset: from hour angle
    bool reverseDecOnEastSide = false;
    double utcNow = 0.0;             // seconds since 1970 at model time 0
    int gmtOffsetMinutes = 0;        // UTC = local time + offset
    double longitudeWest = 120.0 * 3600.0; // arc-seconds, 0..360 degrees counted westward
    double latitude = 45.0 * 3600.0;       // arc-seconds, north positive
    double slewSpeedFactor = 1.0;          // go-tos run this many times faster than :RS asks
    std::optional<double> collideAfterHours; // counterweight-up hour angle where the pier stops it
};

class MountModel {
public:
    explicit MountModel(const MountConfig& config);

    // Brings position and totals up to model time t (never goes back).
    void AdvanceTo(double t);
    double Now() const { return m_t; }

    // Motion.
    void StartMove(Direction direction);
    void StopAxis(Axis axis);
    void StopAll();
    void SetGuideSpeed(double multiple);  // 0.25, 0.5, 1
    void SetCenterSpeed(double multiple); // 12, 64, 600, 1200
    void SetSlewSpeed(double multiple);   // 600, 900, 1200
    void SetTracking(TrackingRate rate);
    void SetOffsetRate(Axis axis, double value); // value as sent: arc-seconds per second / 15
    void SwapNorthSouth() { m_swapNS = !m_swapNS; }
    void SwapEastWest() { m_swapEW = !m_swapEW; }

    // Targets, go-to, sync, park. Angles in arc-seconds.
    void SetTargetRa(double ra);
    void SetTargetDec(double dec);
    void SetTargetAlt(double alt);
    void SetTargetAz(double az);
    void GoToTarget();
    void SyncToTarget();
    void Park();
    void Unpark();

    // Site and clock.
    void SetLocalTimeOfDay(double seconds);
    void SetLocalDate(int year, int month, int day);
    void SetGmtOffsetMinutes(int minutes);
    void SetLongitudeWest(double arcsec);
    void SetLatitude(double arcsec);

    // Readings at the current model time.
    double RightAscension() const; // [0, 1296000)
    double Declination() const;
    double Altitude() const;
    double Azimuth() const;
    double SiderealTime() const;   // arc-seconds [0, 1296000)
    double HourAngle() const;      // arc-seconds (-648000, 648000]
    bool PierSideEast() const;      // as reported (a forced side wins)
    bool MechanicalSideEast() const { return m_sideEast; }
    bool Jammed() const { return m_jammed; }
    double LocalSeconds() const;   // local civil time, seconds since 1970
    int GmtOffsetMinutes() const { return m_gmtOffsetMinutes; }
    double LongitudeWest() const { return m_longitudeWest; }
    double Latitude() const { return m_latitude; }
    bool Parked() const { return m_parked; }
    TrackingRate TrackingMode() const { return m_tracking; }

    MotionSummary Summary() const;

private:
    enum class TargetKind { RaDec, AltAz };
    double TrackingDrift() const;   // arc-seconds per second of RA drift
    double SlewTargetRa(double t) const;
    double SlewTargetDec() const;
    double SlewTimeLeft() const;
    double SiderealTimeAt(double t) const;
    double UtcAt(double t) const;
    void FinishSlew();
    // Hours the mount stands past the real meridian on its counterweight-up side (0 when down).
    double CounterweightUpHours() const;
    // Arc-seconds of hour angle into the counterweight-up half turn, 0..12 hours.
    double CounterweightUpHalfTurn() const;
    void CheckCollision();
    void CrossPoleIfPast();
    // Keeps the hour angle through a change of the clock or site.
    template <typename Change>
    void KeepingHourAngle(Change change);
    double RealSiderealTimeAt(double t) const;
    void ParkNow();
    void Integrate(double dt);
    void SetPosition(double ra, double dec, bool countAsSync);
    AxisTotals& TotalsFor(Axis axis) { return axis == Axis::Ra ? m_raTotals : m_decTotals; }

    double m_t = 0.0;
    double m_ra = 0.0;  // unwrapped
    double m_dec = 0.0;
    double m_startRa = 0.0;
    double m_startDec = 0.0;
    bool m_frozen = false; // uninitialized: reports 0h / +90 until synced or unparked
    bool m_parked = false;
    double m_parkHourAngle = 0.0;
    bool m_parkAfterSlew = false;
    bool m_sideEast = false;       // the mechanical side of pier
    // Mount's sidereal time minus the real sky's at the last sync on a star:
    // what the mount's hour angle is ahead of the real one.
    double m_hourAngleAhead = 0.0;
    double m_utcAtZero = 0.0;      // the real UTC at model time 0
    std::optional<double> m_collideAfter; // arc-seconds of hour angle
    bool m_jammed = false;
    double m_jamHourAngle = 0.0;

    int m_raMove = 0;  // -1, 0, +1 in right ascension
    int m_decMove = 0; // -1, 0, +1 in declination (before the east-side reversal)
    double m_moveSpeed = 64.0;
    bool m_moveIsGuide = false;
    double m_slewSpeed = 1200.0;
    double m_slewSpeedFactor = 1.0;
    TrackingRate m_tracking = TrackingRate::Sidereal;
    double m_raOffset = 0.0;  // as sent
    double m_decOffset = 0.0; // as sent
    bool m_swapNS = false;
    bool m_swapEW = false;

    double m_targetRa = 0.0;
    double m_targetDec = 0.0;
    double m_targetAlt = 0.0;
    double m_targetAz = 0.0;
    TargetKind m_targetKind = TargetKind::RaDec;

    bool m_slewing = false;
    TargetKind m_slewKind = TargetKind::RaDec;
    double m_slewRa = 0.0;        // RA target of an RA/Dec slew
    double m_slewHourAngle = 0.0; // hour-angle target of an Alt/Az slew
    double m_slewDec = 0.0;
    bool m_slewRaDone = false;
    bool m_slewDecDone = false;

    double m_localAtZero = 0.0; // local civil seconds since 1970 at model time 0
    int m_gmtOffsetMinutes = 0;
    double m_longitudeWest = 0.0;
    double m_latitude = 0.0;
    std::optional<bool> m_forcedPierSideEast;
    bool m_reverseDecOnEastSide = false;

    AxisTotals m_raTotals;
    AxisTotals m_decTotals;
    int m_gotos = 0;
    int m_syncs = 0;
    int m_parks = 0;
    int m_unparks = 0;
};

} // namespace sim
