/*
 * Converts between numbers and the colon, star and slash notations for angles, times, offsets and
 * dates. The formatters round to the smallest printed unit before splitting, so a carry reaches
 * the higher fields and no field shows 60. The parsers trim blanks, then walk one index through
 * the text with ReadDigits and ReadFraction, and return nothing unless the whole text fits the
 * form.
 */
#include "Sexagesimal.h"

#include "Astro.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

std::string Format(const char* format, auto... values)
{
    char buffer[48];
    // Output beyond 47 characters is cut off, not written past the buffer.
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// Splits a non-negative count of units into parts of 3600 and 60.
struct Parts {
    long long high;
    long long middle;
    long long low;
};
// perMiddle is the number of units in the middle part. Split(45296, 60) gives 12, 34 and 56.
Parts Split(long long units, long long perMiddle)
{
    return {units / (perMiddle * 60), (units / perMiddle) % 60, units % perMiddle};
}

bool IsSeparator(char c)
{
    // The cast matters where char is signed: the byte would then be negative and never equal 0xDF.
    return c == '*' || c == ':' || c == '\'' || static_cast<unsigned char>(c) == 0xDF;
}

// Reads digits at position i; returns false when there are none.
bool ReadDigits(std::string_view text, std::size_t& i, int& value, int maxDigits)
{
    const std::size_t start = i;
    long long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < static_cast<std::size_t>(maxDigits)) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    value = static_cast<int>(v);
    // A digit left over after maxDigits is a failure, so "1234" with a limit of 3 is refused
    // rather than read as 123.
    return i > start && (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])));
}

// Reads ".ddd" at position i, if present, as a fraction.
bool ReadFraction(std::string_view text, std::size_t& i, double& fraction)
{
    fraction = 0.0;
    if (i >= text.size() || text[i] != '.')
        return true;
    ++i;
    double scale = 0.1;
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 6) {
        fraction += (text[i] - '0') * scale;
        scale /= 10.0;
        ++i;
    }
    // A missing point counts as success with fraction 0, but a point without digits, or with more
    // than six, fails.
    return i > start && (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])));
}

} // namespace

std::string FormatHoursFromArcsec(double arcsec)
{
    // Tenths of a second of time: 1.5 arc-seconds each.
    long long tenths = std::llround(NormalizeCircle(arcsec) / 1.5) % 864000;
    const Parts p = Split(tenths / 10, 60);
    return Format("%02lld:%02lld:%02lld.%lld", p.high, p.middle, p.low, tenths % 10);
}

std::string FormatTimeOfDay(double seconds)
{
    long long tenths = std::llround(seconds * 10.0) % 864000;
    // The remainder keeps the sign of a negative time: -0.5 s gives -5, then 863995, printed as
    // 23:59:59.5.
    if (tenths < 0)
        tenths += 864000;
    const Parts p = Split(tenths / 10, 60);
    return Format("%02lld:%02lld:%02lld.%lld", p.high, p.middle, p.low, tenths % 10);
}

std::string FormatSignedDegrees(double arcsec)
{
    const long long whole = std::llround(arcsec);
    const Parts p = Split(std::llabs(whole), 60);
    // The sign comes from the rounded value, so -0.4 prints as +00*00:00, while -1800 keeps its
    // minus as -00*30:00.
    return Format("%c%02lld*%02lld:%02lld", whole < 0 ? '-' : '+', p.high, p.middle, p.low);
}

std::string FormatAzimuth(double arcsec)
{
    const long long whole = std::llround(NormalizeCircle(arcsec)) % 1296000;
    const Parts p = Split(whole, 60);
    return Format("%03lld*%02lld:%02lld", p.high, p.middle, p.low);
}

std::string FormatLongitude(double arcsec)
{
    return "+" + FormatAzimuth(arcsec);
}

std::string FormatOffset(int minutes)
{
    const int magnitude = std::abs(minutes);
    // The sign is printed separately because -30 minutes has zero whole hours, which could not
    // carry it: -00:30:00.0.
    return Format("%s%02d:%02d:00.0", minutes < 0 ? "-" : "", magnitude / 60, magnitude % 60);
}

std::string FormatDate(int year, int month, int day)
{
    return Format("%02d/%02d/%02d", month, day, ((year % 100) + 100) % 100);
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// value is the magnitude in units of the first field, and the sign is reported only in negative.
// That keeps "-00*30" distinct from "00*30", but callers have to apply the sign themselves. The
// first field is limited to three digits here, not to a range.
std::optional<Sexagesimal> ParseSexagesimal(std::string_view text)
{
    text = Trim(text);
    Sexagesimal result;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        result.negative = text[i] == '-';
        ++i;
    }
    if (!ReadDigits(text, i, result.first, 3))
        return std::nullopt;
    if (i >= text.size() || !IsSeparator(text[i]))
        return std::nullopt;
    ++i;
    if (!ReadDigits(text, i, result.second, 2))
        return std::nullopt;
    double fraction = 0.0;
    if (i < text.size() && text[i] == '.') {
        // Short form: minutes with a fraction.
        if (!ReadFraction(text, i, fraction))
            return std::nullopt;
        // "12:34.5" gives 30 for the third field and a value of 12.575.
        result.third = fraction * 60.0;
    } else if (i < text.size() && IsSeparator(text[i])) {
        ++i;
        int seconds = 0;
        if (!ReadDigits(text, i, seconds, 2) || !ReadFraction(text, i, fraction))
            return std::nullopt;
        result.third = seconds + fraction;
    }
    if (i != text.size())
        return std::nullopt;
    // Two digits can hold up to 99, so the range needs its own check.
    if (result.second > 59 || result.third >= 60.0)
        return std::nullopt;
    result.value = result.first + result.second / 60.0 + result.third / 3600.0;
    return result;
}

std::optional<Date> ParseDate(std::string_view text)
{
    text = Trim(text);
    Date date{};
    std::size_t i = 0;
    int year = 0;
    // The index steps past the slash within the test, after the bounds check has passed. One-digit
    // fields are accepted, so "3/7/24" is 7 March 2024.
    if (!ReadDigits(text, i, date.month, 2) || i >= text.size() || text[i++] != '/')
        return std::nullopt;
    if (!ReadDigits(text, i, date.day, 2) || i >= text.size() || text[i++] != '/')
        return std::nullopt;
    if (!ReadDigits(text, i, year, 2) || i != text.size())
        return std::nullopt;
    date.year = 2000 + year;
    if (!IsValidDate(date.year, date.month, date.day))
        return std::nullopt;
    return date;
}

std::optional<double> ParseDecimal(std::string_view text)
{
    text = Trim(text);
    if (text.empty() || text.size() > 24)
        return std::nullopt;
    for (char c : text) {
        // strtod alone would also accept exponents, hexadecimal, "inf" and "nan"; this filter
        // keeps them out.
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Catches signs or points in the wrong place: for "1-2" strtod stops after the 1, short of the
    // end.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace sim
