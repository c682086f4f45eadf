#pragma once
// The daylight-saving trap: the time-zone offset sent to the mount is a
// fixed number, so when the computer's clock moves to or from summer time
// the mount's UTC (and its sidereal time) is an hour off until someone
// sends a corrected offset. This remembers the computer's UTC offset when an
// offset was sent and says, in plain words, when today's differs. It only
// warns; nothing is sent.
//
// An offset re-sent unchanged by the unpark or the initialization keeps the
// record of when it was chosen; a different value, or the Time page's
// "Set Time Zone Offset" (the user's own choice), starts a new one.
//
// Local time follows the process's time zone (TZ); the moment is passed in.
// User-interface thread (the settings store).

#include <QString>

#include <chrono>
#include <optional>

namespace ZoneOffsetWatch {

// The computer's offset from UTC at t, in seconds east, and whether
// daylight saving time is in force then.
struct PcOffset {
    long seconds = 0;
    bool daylightSaving = false;
};
PcOffset PcOffsetAt(std::chrono::system_clock::time_point t);

// What was sent last.
struct SentOffset {
    int hours = 0;
    int minutes = 0;
    PcOffset pc;
    qint64 sentAt = 0; // seconds since the epoch
};
std::optional<SentOffset> LastSent();

// The offset hours:minutes was sent at now; userChoice: the user sent it
// from the Time page.
void RecordSent(int hours, int minutes, std::chrono::system_clock::time_point now, bool userChoice);

// The warning, or an empty text when the computer's UTC offset at now is
// the one in force when the offset was sent (or none was ever sent).
QString Warning(std::chrono::system_clock::time_point now);

// "UTC+01:00"
QString FormatUtcOffset(long seconds);

} // namespace ZoneOffsetWatch
