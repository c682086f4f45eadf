#include "ReplyScheduler.h"

#include <algorithm>

namespace sim {

ReplyScheduler::ReplyScheduler(const FaultPlan& plan) : m_plan(plan), m_random(plan.seed) {}

bool ReplyScheduler::IsSilent(std::int64_t nowNs) const
{
    // With a limit of 5 s, silentForNs ends its silence exactly at 5 s, and silentAfterNs begins
    // its own at that same instant.
    const std::int64_t since = nowNs - m_plan.startNs;
    if (m_plan.silentForNs && since < *m_plan.silentForNs)
        return true;
    return m_plan.silentAfterNs && since >= *m_plan.silentAfterNs;
}

std::string ReplyScheduler::Garbage()
{
    // Never '#', '0' or '1' (they would end a reply on their own) nor the
    // XON/XOFF flow-control bytes.
    std::uniform_int_distribution<int> length(1, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (int n = length(m_random); n > 0;) {
        const int b = byte(m_random);
        // A rejected byte does not count towards the length, so at least one byte is always
        // returned.
        if (b == '#' || b == '0' || b == '1' || b == 0x11 || b == 0x13)
            continue;
        bytes.push_back(static_cast<char>(b));
        --n;
    }
    return bytes;
}

bool ReplyScheduler::Add(std::int64_t nowNs, const std::string& reply)
{
    if (reply.empty())
        return true;
    // A client that never reads must not make the queue grow without end.
    constexpr std::size_t kMaxPieces = 4096;
    if (IsSilent(nowNs) || m_pieces.size() >= kMaxPieces)
        return false;
    // No piece may overtake an earlier reply. With 10 ms latency and 3 ms gaps, a reply made at 0
    // in three pieces ends at 16 ms; one made at 2 ms waits until 16 rather than leaving at 12.
    std::int64_t due = std::max(nowNs + m_plan.latencyNs, m_lastDueNs);
    if (m_plan.garbage)
        m_pieces.push_back({due, Garbage()});
    if (m_plan.split && reply.size() >= 2) {
        // Two or three pieces, each at least one byte.
        std::uniform_int_distribution<int> count(2, std::min<int>(3, static_cast<int>(reply.size())));
        const int pieces = count(m_random);
        std::size_t begin = 0;
        for (int i = 0; i < pieces; ++i) {
            const std::size_t left = reply.size() - begin;
            const std::size_t piecesLeft = static_cast<std::size_t>(pieces - i);
            std::size_t size = left;
            if (piecesLeft > 1) {
                // Leaves a byte for each later piece: five bytes in three pieces allow a first cut
                // of 1 to 3.
                std::uniform_int_distribution<std::size_t> cut(1, left - (piecesLeft - 1));
                size = cut(m_random);
            }
            m_pieces.push_back({due, reply.substr(begin, size)});
            begin += size;
            if (i + 1 < pieces)
                due += m_plan.splitGapNs;
        }
    } else {
        m_pieces.push_back({due, reply});
    }
    m_lastDueNs = due;
    return true;
}

std::optional<std::int64_t> ReplyScheduler::NextDue() const
{
    if (m_pieces.empty())
        return std::nullopt;
    return m_pieces.front().dueNs;
}

std::optional<ReplyScheduler::Piece> ReplyScheduler::TakeDue(std::int64_t nowNs)
{
    if (m_pieces.empty() || m_pieces.front().dueNs > nowNs)
        return std::nullopt;
    Piece piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    return piece;
}

} // namespace sim
