#pragma once
// The mount's command set: expected-reply states, the rate table and the
// texts of every command that carries values. Everything here is pure:
// arguments in, command text out. The builders that queue these texts live
// in MountLink.

#include <QByteArray>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

// What the outstanding command waits for; one per command written.
enum MountRequestState : int32_t {
    IDLE = 0,
    ASKING_MOUNT_DEC = 1,
    ASKING_MOUNT_RA = 2,
    ASKING_MOUNT_TIME = 3,
    ASKING_MOUNT_TIMEZONE = 4,
    ASKING_MOUNT_EXPECTING_1 = 5,
    SENDING_MOUNT_DATE = 6,
    ASKING_MOUNT_LONGITUDE = 7,
    ASKING_MOUNT_LATITUDE = 8,
    ASKING_MOUNT_SIDE = 9,
    ASKING_MOUNT_SIDEREAL = 10,
    ASKING_MOUNT_VERSION = 11,
    SENDING_MOUNT_CMR = 12,
    SENDING_MOUNT_MS = 13,
    ASKING_MOUNT_ALT = 14,
    ASKING_MOUNT_AZ = 15,
    ASKING_MOUNT_PROP_GAIN = 16,
    ASKING_MOUNT_PE = 17,
    SENDING_MOUNT_PE = 18,
    DELAYING_20_MSECS = 19,
};

// Display name of a state ("UNKNOWN" outside 0..19, negative values included).
const char* StateName(int32_t state);

// The longest command text the queue takes.
constexpr int kMaxCommandLength = 63;

// Rate table: index 0..6 -> guide (":RG0#"..":RG2#") and centering
// (":RC0#"..":RC3#") commands. Any other index gives ":RG2#" and "1X".
constexpr int kRateCount = 7;
const char* RateCommand(int index);
const char* RateName(int index);

// The six gain queries, in the order they are sent: ":G" + control byte + "#".
constexpr std::array<char, 6> kGainQueryBytes = {0x10, 0x04, 0x17, 0x12, 0x05, 0x15};
QByteArray GainQueryCommand(char byte);

// Every builder returns a well-formed command: ASCII, ":" first, one "#" at
// the end, at most kMaxCommandLength characters. A builder that can be given
// a value it cannot write that way returns nothing instead (refused).
namespace CommandText {

// ":SL HH:MM:SS.T#" and ":SC MM/DD/YY#".
QByteArray LocalTime(int hour, int minute, int second, int tenths);
QByteArray Date(int month, int day, int yearOfCentury);

// The two clock commands for "now plus offsetSeconds" in local time. Tenths
// are rounded from milliseconds as (ms + 70) / 100, carrying into the second.
struct ClockCommands {
    QByteArray localTime;
    QByteArray date;
};
ClockCommands TimeAndDate(std::chrono::system_clock::time_point now, int offsetSeconds);

// ":SG HH:MM.0#"
QByteArray GmtOffset(int hours, int minutes);
// ":Sg DDD*MM:SS#": west as given, east carried into 0..360 counted westward.
// Refused for a negative field, or an east longitude beyond 180 degrees.
std::optional<QByteArray> Longitude(bool east, int degrees, int minutes, int seconds);
// ":St sD*MM:SS#": the hemisphere comes from the flag, "-" also for 0 degrees.
QByteArray Latitude(bool south, int degrees, int minutes, int seconds);
// ":Sr HH:MM:SS.T#"
QByteArray TargetRa(int hours, int minutes, int seconds, int tenths);
// ":Sd sDD*MM:SS#", ":Sa ...", ":Sz ..." (sign always printed).
QByteArray TargetDec(int degrees, int minutes, int seconds);
// ":Sd sDD*MM:SS#" with the sign from the hemisphere ("-00" for 0 south).
QByteArray TargetDec(bool south, int degrees, int minutes, int seconds);
QByteArray TargetAlt(int degrees, int minutes, int seconds);
QByteArray TargetAz(int degrees, int minutes, int seconds);
// ":Br D*MM:SS#" / ":Bd ..." from whole arc-seconds.
QByteArray RaBacklash(int arcSeconds);
QByteArray DecBacklash(int arcSeconds);
// ":RR s0.0000#" / ":RD ..." with exactly four decimals and a "." whatever
// the locale; the value is the drift in arc-seconds per second divided by 15.
// Anything that prints as zero is "+0.0000", minus zero included. Refused
// for NaN, infinities and values too large for the command.
std::optional<QByteArray> RaRate(double rate);
std::optional<QByteArray> DecRate(double rate);

} // namespace CommandText
