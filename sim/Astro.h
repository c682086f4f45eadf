#pragma once
// Pure astronomy and calendar helpers of the virtual mount.
// Angles are in arc-seconds unless a name says otherwise; times in seconds.

#include <cstdint>

namespace sim {

constexpr double kArcsecPerDegree = 3600.0;
constexpr double kArcsecPerCircle = 1296000.0;      // 360 degrees
constexpr double kArcsecPerHalfCircle = 648000.0;   // 180 degrees
constexpr double kArcsecPerQuarterCircle = 324000.0; // 90 degrees
constexpr double kSecondsPerDay = 86400.0;
// How fast the sky turns: one sidereal day in arc-seconds per second of time.
constexpr double kSiderealRate = 15.04106864;

// Angle reduced into [0, 1296000) arc-seconds.
double NormalizeCircle(double arcsec);
// Angle reduced into (-648000, 648000] arc-seconds.
double NormalizeHalfCircle(double arcsec);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t DaysFromCivil(int year, int month, int day);
struct CivilDate {
    int year;
    int month;
    int day;
};
CivilDate CivilFromDays(std::int64_t days);
bool IsValidDate(int year, int month, int day);

// Greenwich mean sidereal time, in arc-seconds [0, 1296000), for a UTC
// instant given as seconds since 1970-01-01 00:00:00.
double GreenwichSiderealArcsec(double utcSeconds);

struct HorizontalPosition {
    double altitude; // arc-seconds, -90..+90 degrees
    double azimuth;  // arc-seconds [0, 360) degrees, from north through east
};
struct EquatorialPosition {
    double hourAngle;   // arc-seconds, west of the meridian positive
    double declination; // arc-seconds
};

HorizontalPosition HorizontalFromEquatorial(double hourAngle, double declination, double latitude);
EquatorialPosition EquatorialFromHorizontal(double altitude, double azimuth, double latitude);

} // namespace sim
