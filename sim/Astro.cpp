/*
 * Angles are wrapped into one turn, dates become day counts and back, and sky positions are
 * converted between hour angle with declination and altitude with azimuth. The functions keep no
 * state, so they can be called in any order. The trigonometry works in radians inside but takes
 * and returns arc-seconds, and both conversions wrap their circular result with the Normalize
 * functions.
 */
#include "Astro.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

namespace {
constexpr double kRadPerArcsec = std::numbers::pi / kArcsecPerHalfCircle;
}

double NormalizeCircle(double arcsec)
{
    double value = std::fmod(arcsec, kArcsecPerCircle);
    // fmod keeps the sign of its argument, so -10 is still -10 here and becomes 1295990.
    if (value < 0.0)
        value += kArcsecPerCircle;
    // A tiny negative value can round to exactly 1296000 when the circle is added; this takes it
    // to 0 and keeps the upper bound excluded.
    if (value >= kArcsecPerCircle)
        value -= kArcsecPerCircle;
    return value;
}

double NormalizeHalfCircle(double arcsec)
{
    double value = NormalizeCircle(arcsec);
    if (value > kArcsecPerHalfCircle)
        value -= kArcsecPerCircle;
    return value;
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t DaysFromCivil(int year, int month, int day)
{
    // The year is counted from March, so the leap day falls at its end and January and February
    // belong to the year before.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

bool IsValidDate(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // A day the month lacks rolls over in the day count: 30 February 2023 comes back as 2 March,
    // so the comparison fails.
    const CivilDate back = CivilFromDays(DaysFromCivil(year, month, day));
    return back.year == year && back.month == month && back.day == day;
}

double GreenwichSiderealArcsec(double utcSeconds)
{
    // Days from J2000.0 (2000-01-01 12:00 UTC = 946728000 s after 1970).
    const double d = (utcSeconds - 946728000.0) / kSecondsPerDay;
    const double hours = 18.697374558 + 24.06570982441908 * d;
    return NormalizeCircle(hours * 15.0 * kArcsecPerDegree);
}

HorizontalPosition HorizontalFromEquatorial(double hourAngle, double declination, double latitude)
{
    const double h = hourAngle * kRadPerArcsec;
    const double dec = declination * kRadPerArcsec;
    const double lat = latitude * kRadPerArcsec;
    const double sinAlt = std::sin(lat) * std::sin(dec) + std::cos(lat) * std::cos(dec) * std::cos(h);
    // Rounding can push the sine just past 1, where asin would return NaN.
    const double alt = std::asin(std::clamp(sinAlt, -1.0, 1.0));
    const double y = -std::cos(dec) * std::sin(h);
    const double x = std::sin(dec) * std::cos(lat) - std::cos(dec) * std::sin(lat) * std::cos(h);
    // Straight overhead or underfoot no compass direction exists, so the azimuth is set to 0.
    const double az = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x);
    return {alt / kRadPerArcsec, NormalizeCircle(az / kRadPerArcsec)};
}

EquatorialPosition EquatorialFromHorizontal(double altitude, double azimuth, double latitude)
{
    const double alt = altitude * kRadPerArcsec;
    const double az = azimuth * kRadPerArcsec;
    const double lat = latitude * kRadPerArcsec;
    const double sinDec = std::sin(lat) * std::sin(alt) + std::cos(lat) * std::cos(alt) * std::cos(az);
    const double dec = std::asin(std::clamp(sinDec, -1.0, 1.0));
    const double y = -std::sin(az) * std::cos(alt);
    const double x = std::sin(alt) * std::cos(lat) - std::cos(alt) * std::sin(lat) * std::cos(az);
    const double h = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x);
    return {NormalizeHalfCircle(h / kRadPerArcsec), dec / kRadPerArcsec};
}

} // namespace sim
