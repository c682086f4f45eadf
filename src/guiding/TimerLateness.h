#pragma once
// How late the pulse timer's callbacks start: each callback's start time
// minus its deadline, kept for the last minute, summed up as the median and
// the worst.
//
// Threads: Record is called by one thread only (the timer service's) and
// never waits: it makes one atomic store into a ring of slots. Summary may be
// called from any thread at any time; it reads the slots one atomic load at
// a time, so it never stops the writer and never sees half a sample. A
// summary taken while samples arrive counts each of them or not.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

struct LatenessSummary {
    std::size_t samples = 0; // callbacks counted
    double medianMs = 0.0;
    double worstMs = 0.0;
};

class LatenessWindow {
    // One sample in one 64-bit word: the time in ms (plus 1, so that 0 marks
    // an empty slot) above kLatenessBits bits of lateness in us.
    static constexpr int kLatenessBits = 24;

public:
    // Samples older than this are left out of the summary.
    static constexpr std::int64_t kWindowNs = 60'000'000'000;
    // Two pulse chains at 20 phases a second each make 2400 callbacks a
    // minute; beyond the capacity the oldest samples give way.
    static constexpr std::size_t kCapacity = 4096;
    // A lateness is kept to the microsecond, up to this (about 16.8 s).
    static constexpr std::int64_t kMaxLatenessUs = (std::int64_t(1) << kLatenessBits) - 1;

    // Service thread: a callback started at nowNs (CLOCK_MONOTONIC), lateNs
    // after its deadline.
    void Record(std::int64_t nowNs, std::int64_t lateNs);
    // Any thread: the samples of the minute before nowNs.
    LatenessSummary Summary(std::int64_t nowNs) const;

private:
    std::array<std::atomic<std::uint64_t>, kCapacity> m_slots{};
    std::size_t m_next = 0; // the writer's only
};
