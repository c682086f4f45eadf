#pragma once
// Decides when and in what pieces each reply goes out, playing the faults:
// latency, silence (after N seconds, or for the first N seconds), garbage
// bytes in front of a reply, and replies cut into pieces a few ms apart.
// Pieces leave in the order their replies were made. Times are CLOCK_MONOTONIC
// nanoseconds. Single-threaded: used by the serving loop only.

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>

namespace sim {

struct FaultPlan {
    std::int64_t startNs = 0;
    std::int64_t latencyNs = 0;
    std::optional<std::int64_t> silentAfterNs; // from the start
    std::optional<std::int64_t> silentForNs;   // from the start
    bool garbage = false;
    bool split = false;
    std::int64_t splitGapNs = 3000000;
    unsigned seed = 1;
};

class ReplyScheduler {
public:
    explicit ReplyScheduler(const FaultPlan& plan);

    // Schedules a reply made at nowNs; false when silence (or a client that
    // has stopped reading thousands of replies ago) swallows it.
    bool Add(std::int64_t nowNs, const std::string& reply);
    bool IsSilent(std::int64_t nowNs) const;
    // Time of the next piece due, if any.
    std::optional<std::int64_t> NextDue() const;
    struct Piece {
        std::int64_t dueNs;
        std::string bytes;
    };
    // Removes and returns the next piece if it is due at nowNs.
    std::optional<Piece> TakeDue(std::int64_t nowNs);
    void Clear() { m_pieces.clear(); }

private:
    std::string Garbage();

    FaultPlan m_plan;
    std::deque<Piece> m_pieces;
    std::int64_t m_lastDueNs = 0;
    std::mt19937 m_random;
};

} // namespace sim
