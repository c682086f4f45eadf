/*
 * Turns numbers into the ASCII command texts for the mount and looks up fixed names and rate
 * commands by index. Most builders check nothing about their fields and pass them to one bounded
 * printf-style helper; the longitude and rate builders can refuse a value, so their callers must
 * test the optional before using the text. Clock texts are made as a pair from one instant, so the
 * time and the date cannot disagree around midnight. Nothing is kept between calls.
 */
#include "link/MountCommands.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Indexed by the numeric value of MountRequestState, so a new state needs its name at the same
// position here.
constexpr const char* kStateNames[] = {
    "IDLE",
    "ASKING_MOUNT_DEC",
    "ASKING_MOUNT_RA",
    "ASKING_MOUNT_TIME",
    "ASKING_MOUNT_TIMEZONE",
    "ASKING_MOUNT_EXPECTING_1",
    "SENDING_MOUNT_DATE",
    "ASKING_MOUNT_LONGITUDE",
    "ASKING_MOUNT_LATITUDE",
    "ASKING_MOUNT_SIDE",
    "ASKING_MOUNT_SIDEREAL",
    "ASKING_MOUNT_VERSION",
    "SENDING_MOUNT_CMR",
    "SENDING_MOUNT_MS",
    "ASKING_MOUNT_ALT",
    "ASKING_MOUNT_AZ",
    "ASKING_MOUNT_PROP_GAIN",
    "ASKING_MOUNT_PE",
    "SENDING_MOUNT_PE",
    "DELAYING 20 MSECS",
};

struct RateEntry {
    const char* command;
    const char* name;
};
// The position is the public rate index: 0 to 2 guide, 3 to 6 centering. Reordering rows changes
// what a stored or passed index means.
constexpr RateEntry kRates[kRateCount] = {
    {":RG0#", "0.25x"}, {":RG1#", "0.50x"}, {":RG2#", "1.00x"}, {":RC0#", "12x"},
    {":RC1#", "64x"},   {":RC2#", "600x"},  {":RC3#", "1200x"},
};

// Every format given here prints at most four ints and a few literals, so the
// text always fits kMaxCommandLength (eleven characters an int at most).
QByteArray Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
QByteArray Format(const char* format, ...)
{
    char buffer[kMaxCommandLength + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so it is capped at what the
    // buffer holds; an encoding error (negative) gives an empty array.
    return QByteArray(buffer, n < 0 ? 0 : std::min<int>(n, sizeof buffer - 1));
}

// "+DD" / "-DD" for the target commands: the sign is always printed and the
// absolute value is padded to two digits.
QByteArray SignedTarget(const char* code, int degrees, int minutes, int seconds)
{
    // The sign comes from degrees alone, so 0 always gives "+00"; an angle just south of zero
    // needs the TargetDec overload that takes the hemisphere.
    const char sign = degrees < 0 ? '-' : '+';
    // In long long: the magnitude of the most negative int does not fit an int.
    const long long magnitude = std::llabs(static_cast<long long>(degrees));
    return Format(":%s %c%02lld*%02d:%02d#", code, sign, magnitude, minutes, seconds);
}

QByteArray Backlash(char axis, int arcSeconds)
{
    // Splits whole arc-seconds: 3725 on axis 'r' gives ":Br 1*02:05#".
    return Format(":B%c %d*%02d:%02d#", axis, arcSeconds / 3600, (arcSeconds / 60) % 60,
                  arcSeconds % 60);
}

std::optional<QByteArray> OffsetRate(char axis, double rate)
{
    if (!std::isfinite(rate))
        return std::nullopt;
    // The magnitude is printed on its own so that a value that rounds to
    // zero, minus zero included, gets "+". to_chars ignores the locale.
    char digits[kMaxCommandLength + 1];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, std::fabs(rate),
                                            std::chars_format::fixed, 4);
    if (error != std::errc())
        return std::nullopt;
    // to_chars writes no terminating zero, so the length must come from its end pointer.
    const QByteArray magnitude(digits, static_cast<int>(end - digits));
    // Decided on the rounded text: -0.00004 prints as "0.0000" and gets "+", while -0.5 keeps its
    // "-".
    const bool negative = rate < 0.0 && magnitude != "0.0000";
    QByteArray text = QByteArray(":R") + axis + ' ' + (negative ? '-' : '+') + magnitude + '#';
    // The digits may fill the buffer by themselves, so the length is checked again once prefix,
    // sign and "#" are added.
    if (text.size() > kMaxCommandLength)
        return std::nullopt;
    return text;
}

} // namespace

const char* StateName(int32_t state)
{
    // A negative state becomes a huge unsigned value, so the single comparison below rejects both
    // ends.
    const auto index = static_cast<uint32_t>(state);
    return index < std::size(kStateNames) ? kStateNames[index] : "UNKNOWN";
}

const char* RateCommand(int index)
{
    return index >= 0 && index < kRateCount ? kRates[index].command : ":RG2#";
}

const char* RateName(int index)
{
    return index >= 0 && index < kRateCount ? kRates[index].name : "1X";
}

QByteArray GainQueryCommand(char byte)
{
    return QByteArray(":G") + byte + '#';
}

namespace CommandText {

QByteArray LocalTime(int hour, int minute, int second, int tenths)
{
    return Format(":SL %02d:%02d:%02d.%d#", hour, minute, second, tenths);
}

QByteArray Date(int month, int day, int yearOfCentury)
{
    return Format(":SC %02d/%02d/%02d#", month, day, yearOfCentury);
}

ClockCommands TimeAndDate(std::chrono::system_clock::time_point now, int offsetSeconds)
{
    using namespace std::chrono;
    const auto sinceEpoch = now.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    // duration_cast truncates toward zero: 0.3 s before the epoch gives second 0, lowered here to
    // -1, which leaves 700 ms. The milliseconds below are thus always 0 to 999.
    if (sinceEpoch < seconds) // floor for times before the epoch
        seconds -= std::chrono::seconds(1);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    int tenths = static_cast<int>((millis + 70) / 100);
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    // From 930 ms up the tenths come to 10: 12:00:59.950 gives (950 + 70) / 100 = 10 and becomes
    // 12:01:00.0. Carrying before localtime_r lets it run on into minute, hour and date.
    if (tenths > 9) {
        whole += 1;
        tenths -= 10;
    }
    whole += offsetSeconds;
    std::tm local{};
    localtime_r(&whole, &local);
    // tm_mon counts from 0 and tm_year from 1900, so 125 becomes "25".
    return {LocalTime(local.tm_hour, local.tm_min, local.tm_sec, tenths),
            Date(local.tm_mon + 1, local.tm_mday, local.tm_year % 100)};
}

QByteArray GmtOffset(int hours, int minutes)
{
    return Format(":SG %02d:%02d.0#", hours, minutes);
}

std::optional<QByteArray> Longitude(bool east, int degrees, int minutes, int seconds)
{
    if (degrees < 0 || minutes < 0 || seconds < 0)
        return std::nullopt;
    if (east) {
        constexpr long long kFullCircle = 360 * 3600;
        constexpr long long kHalfCircle = 180 * 3600;
        // Summed in long long so that large fields cannot overflow before the range check.
        const long long given = degrees * 3600LL + minutes * 60LL + seconds;
        if (given > kHalfCircle)
            return std::nullopt;
        // 10*30:00 east is 37800 arc-seconds; 1296000 - 37800 = 1258200, or 349*30:00. The
        // remainder turns 0 east into 0 instead of 360.
        const int total = static_cast<int>((kFullCircle - given) % kFullCircle);
        degrees = total / 3600;
        minutes = (total % 3600) / 60;
        seconds = total % 60;
    }
    return Format(":Sg %d*%02d:%02d#", degrees, minutes, seconds);
}

QByteArray Latitude(bool south, int degrees, int minutes, int seconds)
{
    // Degrees are not padded here, unlike in the target commands: 5 south gives "-5".
    return Format(":St %s%d*%02d:%02d#", south ? "-" : "", degrees, minutes, seconds);
}

QByteArray TargetRa(int hours, int minutes, int seconds, int tenths)
{
    return Format(":Sr %02d:%02d:%02d.%d#", hours, minutes, seconds, tenths);
}

QByteArray TargetDec(int degrees, int minutes, int seconds)
{
    return SignedTarget("Sd", degrees, minutes, seconds);
}

QByteArray TargetDec(bool south, int degrees, int minutes, int seconds)
{
    // Any sign on degrees is dropped; only the flag chooses the hemisphere.
    return Format(":Sd %c%02d*%02d:%02d#", south ? '-' : '+', std::abs(degrees), minutes, seconds);
}

QByteArray TargetAlt(int degrees, int minutes, int seconds)
{
    return SignedTarget("Sa", degrees, minutes, seconds);
}

QByteArray TargetAz(int degrees, int minutes, int seconds)
{
    return SignedTarget("Sz", degrees, minutes, seconds);
}

QByteArray RaBacklash(int arcSeconds) { return Backlash('r', arcSeconds); }
QByteArray DecBacklash(int arcSeconds) { return Backlash('d', arcSeconds); }
std::optional<QByteArray> RaRate(double rate) { return OffsetRate('R', rate); }
std::optional<QByteArray> DecRate(double rate) { return OffsetRate('D', rate); }

} // namespace CommandText
