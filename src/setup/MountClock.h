#pragma once
// The Time page's arithmetic, without any window: the mount's clock and
// time-zone replies, the running clock display, the meridian delay in
// seconds, and the comparison of the mount's clock with the computer's.
//
// The computer's clock is passed in (a system_clock time point), so tests
// choose the moment; local time follows the process's time zone (TZ).

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// A time of day on the mount's clock.
struct ClockTime {
    int hours = 0;   // 0..23
    int minutes = 0; // 0..59
    int seconds = 0; // 0..59
    int tenths = 0;  // 0..9
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// A reply to ":GL#" ("%d:%d:%d.%d"): all four numbers, hours taken modulo
// 24. Nothing when a number is missing or out of range (negative hours,
// minutes or seconds above 59, tenths above 9).
std::optional<ClockTime> ReadMountTimeReply(const QByteArray& reply);

// "%02d:%02d:%02d"
QString FormatClock(const ClockTime& time);
// One second later: seconds carry into minutes, minutes into hours, hours
// wrap at 24. Tenths are kept.
ClockTime AddOneSecond(ClockTime time);
// The first tick after a reply comes when the mount's next second begins.
constexpr int FirstTickPeriodMs(int tenths) { return 1000 - tenths * 100; }

// A reply to ":GG#" ("%d:%d:%d.%d", at least hours and minutes): hours
// -11..23, minutes 0..59, else nothing.
struct TimeZoneReading {
    int hours = 0;
    int minutes = 0;
    friend bool operator==(const TimeZoneReading&, const TimeZoneReading&) = default;
};
std::optional<TimeZoneReading> ReadTimeZoneReply(const QByteArray& reply);
// "%d:%02d"
QString FormatTimeZone(const TimeZoneReading& zone);

// The clock offset of a meridian delay: hours x 3600, cut toward zero.
int MeridianDelaySeconds(double hours);
// "%lf": the stored form of the meridian delay ("1.500000").
QString FormatStoredDelay(double hours);

// How far the mount's clock (as read at pcNow) is ahead of the computer's
// local clock, in seconds, folded into -12 h .. +12 h.
double ClockDifferenceSeconds(const ClockTime& mount, std::chrono::system_clock::time_point pcNow);
// The line shown under the clock: the difference and the computer's UTC
// offset with its daylight saving state, e.g.
// "Mount - PC: +3600.2 s   (PC: UTC+01:00, daylight saving time)".
QString ClockComparisonText(const ClockTime& mount, std::chrono::system_clock::time_point pcNow);

// Sidereal time, in hours 0..24: Greenwich mean sidereal time at t, and the
// local one at a longitude counted west of Greenwich in degrees (the mount's
// convention; east is negative).
double GreenwichSiderealHours(std::chrono::system_clock::time_point t);
double LocalSiderealHours(std::chrono::system_clock::time_point t, double westDegrees);
// The second line under the clock: the mount's sidereal time against the
// one the computer works out for the mount's site, so that a wrong time
// zone offset (hours off) shows even when the two clocks agree, e.g.
// "LST mount 07:34:56, PC 02:34:50 at 120.00 W: mount - PC +5:00:06".
// Parts that are not known yet are said so.
QString SiderealComparisonText(const std::optional<ClockTime>& mountLst, const std::optional<double>& westDegrees,
                               std::chrono::system_clock::time_point pcNow);

// The time zone offset in the mount's convention (hours to add to local time
// to get UTC: west positive), in minutes, as the page's fields give it (the
// sign of the hours stands for the minutes too) and as the computer's clock
// has it at t.
int ZoneOffsetMinutes(int hours, int minutes);
int PcZoneOffsetMinutes(std::chrono::system_clock::time_point t);
// "-5", "+5.5", "0": minutes as hours.
QString FormatOffsetHours(int minutes);
// The question asked before sending an offset that is not the computer's
// own; empty when they agree.
QString ZoneOffsetQuestion(int hours, int minutes, std::chrono::system_clock::time_point pcNow);
