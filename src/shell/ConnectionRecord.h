#pragma once
// What a connection leaves behind and checks as it starts: the night's
// record file of its command log lines (kept for "RecordNights" nights,
// section "Settings", default 14; 0 keeps none) and the start-up checks'
// log lines (the daylight-saving check).
//
// User-interface thread.

#include <QString>

#include <chrono>

class CommandLog;

namespace ConnectionRecord {

int NightsKept();
// Before the connection's first command.
void Begin(CommandLog& log, const QString& device, std::chrono::system_clock::time_point now);
// After the connection's port has closed: the file ends at once with the
// lines already produced (no event loop; safe while the window goes).
void End(CommandLog& log);

} // namespace ConnectionRecord
