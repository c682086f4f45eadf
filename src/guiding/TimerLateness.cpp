/*
 * Packs each callback's start time and lateness into one 64-bit word of a ring, and on request
 * unpacks the recent words to find their median and maximum. Record and Summary share only the
 * slots, and both must build the millisecond stamp the same way for ages to be right.
 */
#include "guiding/TimerLateness.h"

#include <algorithm>
#include <vector>

namespace {
constexpr std::int64_t kNsPerUs = 1000;
constexpr std::int64_t kNsPerMs = 1000000;
} // namespace

void LatenessWindow::Record(std::int64_t nowNs, std::int64_t lateNs)
{
    // An early callback counts as 0; the upper bound keeps the value from spilling into the stamp
    // bits. 2,500,999 ns becomes 2500 us.
    const std::int64_t lateUs = std::clamp<std::int64_t>(lateNs / kNsPerUs, 0, kMaxLatenessUs);
    const std::uint64_t stamp = std::uint64_t(std::max<std::int64_t>(nowNs, 0) / kNsPerMs) + 1;
    m_slots[m_next].store((stamp << kLatenessBits) | std::uint64_t(lateUs), std::memory_order_relaxed);
    m_next = (m_next + 1) % kCapacity;
}

LatenessSummary LatenessWindow::Summary(std::int64_t nowNs) const
{
    const std::int64_t nowStamp = std::max<std::int64_t>(nowNs, 0) / kNsPerMs + 1;
    const std::int64_t windowMs = kWindowNs / kNsPerMs;
    std::vector<std::int64_t> lateUs;
    lateUs.reserve(kCapacity);
    for (const std::atomic<std::uint64_t>& slot : m_slots) {
        const std::uint64_t word = slot.load(std::memory_order_relaxed);
        if (word == 0)
            continue;
        // Signed, so a newer sample gives a negative age; 59,999 ms still counts, 60,000 does not.
        const std::int64_t age = nowStamp - std::int64_t(word >> kLatenessBits);
        // A sample stored while this summary is taken may be a little newer
        // than nowNs; it counts.
        if (age >= windowMs || age <= -windowMs)
            continue;
        lateUs.push_back(std::int64_t(word & ((std::uint64_t(1) << kLatenessBits) - 1)));
    }
    LatenessSummary s;
    s.samples = lateUs.size();
    if (lateUs.empty())
        return s;
    const auto middle = lateUs.begin() + std::ptrdiff_t(lateUs.size() / 2);
    // With an even count this picks the upper middle: of 4 samples, the third smallest.
    std::nth_element(lateUs.begin(), middle, lateUs.end());
    s.medianMs = double(*middle) / 1000.0;
    s.worstMs = double(*std::max_element(lateUs.begin(), lateUs.end())) / 1000.0;
    return s;
}
