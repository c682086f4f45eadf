#pragma once
// The record file: one line per event, appended and flushed line by line so
// that a reader sees it while the program runs. Line format:
//   <seconds>.<nanoseconds> <KIND> <payload>
// with the CLOCK_MONOTONIC time, KIND one of OPEN, CLOSE, RX (bytes read from
// the client, one line per read), CMD (one complete command, stamped with the
// time of the read that completed it), TX (bytes written to the client), DROP,
// START and STOP; the payload is the bytes with every byte outside printable
// ASCII, and the backslash, written as \xHH.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

// Nanoseconds on CLOCK_MONOTONIC.
std::int64_t MonotonicNs();
// "\xHH" for bytes outside 0x20..0x7E and for the backslash.
std::string EscapeBytes(std::string_view bytes);

class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens path for appending; false (with errno) when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_file != nullptr; }
    void Line(std::int64_t ns, std::string_view kind, std::string_view payload = {});

private:
    std::FILE* m_file = nullptr;
};

} // namespace sim
