#pragma once
// Pure text forms of the mount's angles and times: the reply formats it
// writes and the argument formats it accepts. Angles in arc-seconds, times in
// seconds.

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// "HH:MM:SS.S" of an hour angle or right ascension given in arc-seconds
// (15 arc-seconds per second of time), rounded to tenths, 24h wraps to 00h.
std::string FormatHoursFromArcsec(double arcsec);
// "HH:MM:SS.S" of seconds of a day.
std::string FormatTimeOfDay(double seconds);
// "sDD*MM:SS": sign always written, degrees at least two digits.
std::string FormatSignedDegrees(double arcsec);
// "DDD*MM:SS" of an angle reduced into 0..360 degrees.
std::string FormatAzimuth(double arcsec);
// "sDDD*MM:SS" of an angle reduced into 0..360 degrees (a site longitude).
std::string FormatLongitude(double arcsec);
// "sHH:MM:SS.S" of a signed number of minutes ("-" only when negative).
std::string FormatOffset(int minutes);
// "MM/DD/YY".
std::string FormatDate(int year, int month, int day);

// A sexagesimal argument: [sign] A sep B [sep C[.frac]], or [sign] A sep B.frac
// (B carries the fraction). Separators: '*', ':', the degree sign 0xDF, '\''.
struct Sexagesimal {
    bool negative = false; // a '-' was written, also for "-0"
    double value = 0.0;    // A + B/60 + C/3600 in the unit of A, without sign
    int first = 0;
    int second = 0;
    double third = 0.0;
};
std::optional<Sexagesimal> ParseSexagesimal(std::string_view text);

// "MM/DD/YY" into a date (years 00..99 are 2000..2099).
struct Date {
    int year;
    int month;
    int day;
};
std::optional<Date> ParseDate(std::string_view text);

// A plain decimal number such as "+1.5000" or "-0.2500"; nothing else allowed.
std::optional<double> ParseDecimal(std::string_view text);

// Removes leading and trailing blanks.
std::string_view Trim(std::string_view text);

} // namespace sim
