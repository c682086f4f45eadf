#pragma once
// Cuts the received byte stream into commands, from ":" to "#" inclusive.
// Bytes outside a command (a lone "#", line noise) are skipped; a command that
// grows past kMaxCommandLength bytes without its "#" is dropped and the framer
// waits for the next ":". Binary bytes inside a command are kept (the gain
// queries carry a control character), except XON and XOFF: the line runs with
// XON/XOFF flow control, so those two are never data. Feed reports the last of
// them it saw, for the caller to pause or resume its output.

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

class CommandFramer {
public:
    static constexpr std::size_t kMaxCommandLength = 64;

    static constexpr char kXon = 0x11;
    static constexpr char kXoff = 0x13;

    // Appends the complete commands found in data to out; returns the last
    // XON or XOFF byte in data, or 0 when there was none.
    char Feed(const char* data, std::size_t size, std::vector<std::string>& out);
    void Reset();
    // Commands dropped for being too long, since the start.
    int OverlongCount() const { return m_overlong; }

private:
    std::string m_current;
    bool m_inCommand = false;
    int m_overlong = 0;
};

} // namespace sim
