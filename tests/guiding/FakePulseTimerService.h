#pragma once
// A pulse timer service on a make-believe clock, for tests of code that
// arms pulse chains. Nothing fires by itself: Advance(ms) moves the clock and
// runs every one-shot that falls due, in deadline order, on the calling
// thread (which then plays the service thread). Failures can be injected.
// Calls may come from any thread; callbacks run without the lock held, so
// they may arm and cancel as with the real service.

#include "guiding/PulseTimerService.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

class FakePulseTimerService final : public PulseTimerService {
public:
    struct Armed {
        Handle handle;
        std::uint64_t dueMs;
        unsigned delayMs;
        Callback callback;
        void* context;
    };

    // What GetCaps reports, or that it fails.
    void SetCaps(Caps caps, bool fail = false)
    {
        std::lock_guard lock(m_mutex);
        m_caps = caps;
        m_capsFail = fail;
    }
    // Makes SetOneShot return kNoTimer.
    void SetArmingFails(bool fails)
    {
        std::lock_guard lock(m_mutex);
        m_armingFails = fails;
    }

    bool GetCaps(Caps& out) override
    {
        std::lock_guard lock(m_mutex);
        if (m_capsFail)
            return false;
        out = m_caps;
        return true;
    }
    bool BeginPeriod(unsigned periodMs) override
    {
        std::lock_guard lock(m_mutex);
        m_periods.push_back(periodMs);
        return true;
    }
    bool EndPeriod(unsigned periodMs) override
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_periods.begin(), m_periods.end(), periodMs);
        if (it == m_periods.end())
            return false;
        m_periods.erase(it);
        return true;
    }
    Handle SetOneShot(unsigned delayMs, unsigned, Callback callback, void* context) override
    {
        std::lock_guard lock(m_mutex);
        ++m_armCalls;
        if (m_armingFails || !callback || delayMs < m_caps.minPeriodMs || delayMs > m_caps.maxPeriodMs)
            return kNoTimer;
        const Handle handle = ++m_lastHandle;
        m_pending.push_back({handle, m_nowMs + delayMs, delayMs, callback, context});
        return handle;
    }
    bool Cancel(Handle handle) override
    {
        std::lock_guard lock(m_mutex);
        ++m_cancelCalls;
        const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                     [&](const Armed& a) { return a.handle == handle; });
        if (it == m_pending.end())
            return false;
        m_pending.erase(it);
        return true;
    }
    void CancelAllAndWait(void* context) override
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_pending, [&](const Armed& a) { return a.context == context; });
    }

    // Moves the clock by ms, running what falls due on the way; returns the
    // number of callbacks run.
    int Advance(std::uint64_t ms)
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t until = m_nowMs + ms;
        int ran = 0;
        for (;;) {
            const auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                               [](const Armed& a, const Armed& b) {
                                                   return a.dueMs < b.dueMs
                                                       || (a.dueMs == b.dueMs && a.handle < b.handle);
                                               });
            if (next == m_pending.end() || next->dueMs > until)
                break;
            const Armed due = *next;
            m_pending.erase(next);
            m_nowMs = due.dueMs;
            lock.unlock();
            due.callback(due.context, due.handle);
            ++ran;
            lock.lock();
        }
        m_nowMs = until;
        return ran;
    }

    std::uint64_t NowMs() const { std::lock_guard lock(m_mutex); return m_nowMs; }
    std::vector<Armed> Pending() const { std::lock_guard lock(m_mutex); return m_pending; }
    // Periods asked for and not yet released.
    std::vector<unsigned> Periods() const { std::lock_guard lock(m_mutex); return m_periods; }
    int ArmCalls() const { std::lock_guard lock(m_mutex); return m_armCalls; }
    int CancelCalls() const { std::lock_guard lock(m_mutex); return m_cancelCalls; }

private:
    mutable std::mutex m_mutex;
    Caps m_caps{1, 1000000};
    bool m_capsFail = false;
    bool m_armingFails = false;
    std::vector<Armed> m_pending;
    std::vector<unsigned> m_periods;
    std::uint64_t m_nowMs = 0;
    Handle m_lastHandle = kNoTimer;
    int m_armCalls = 0;
    int m_cancelCalls = 0;
};
