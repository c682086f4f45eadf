/*
 * Writes timestamped events to a text file, passing each payload through EscapeBytes so that a
 * record stays on one line whatever bytes it holds. Until Open succeeds, Line does nothing.
 */
#include "Recorder.h"

#include <ctime>

namespace sim {

std::int64_t MonotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string EscapeBytes(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed; a negative value would index outside kHex below. Byte 0xDF
        // becomes "\xDF".
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0F]);
        }
    }
    return out;
}

Recorder::~Recorder()
{
    if (m_file)
        std::fclose(m_file);
}

bool Recorder::Open(const std::string& path)
{
    m_file = std::fopen(path.c_str(), "a");
    if (!m_file)
        return false;
    std::setvbuf(m_file, nullptr, _IOLBF, 1 << 16);
    return true;
}

void Recorder::Line(std::int64_t ns, std::string_view kind, std::string_view payload)
{
    if (!m_file)
        return;
    const std::string escaped = EscapeBytes(payload);
    // The nanoseconds are padded to nine digits, so 5000000042 prints as 5.000000042. kind need
    // not be null-terminated, hence the explicit length.
    std::fprintf(m_file, "%lld.%09lld %.*s%s%s\n", static_cast<long long>(ns / 1000000000),
                 static_cast<long long>(ns % 1000000000), static_cast<int>(kind.size()), kind.data(),
                 escaped.empty() ? "" : " ", escaped.c_str());
}

} // namespace sim
