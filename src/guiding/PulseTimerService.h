#pragma once
// One-shot millisecond timers for the pulse guiding chains.
//
// PulseTimerService is what the guiding engine calls; tests give the engine a
// fake derived from it. PrecisePulseTimerService is the real one.
//
// Threads:
// - Every callback runs on the service's own thread, one at a time, in order
//   of deadline (equal deadlines in the order they were armed).
// - GetCaps, BeginPeriod, EndPeriod, SetOneShot, Cancel and CancelAllAndWait
//   may be called from any thread, including from inside a callback, so a
//   callback may re-arm its own chain and cancel other timers.
// - No call waits for a callback, except CancelAllAndWait from a thread other
//   than the service thread. The service's table lock is held only to look at
//   a few slots and never while a callback runs.
// - Cancel of a timer whose callback is running or has run returns false at
//   once. So a callback that is running while its owner stops may arm once
//   more; the owner clears an atomic "running" flag before cancelling and its
//   callback checks that flag first, which ends the chain at that expiry.
//   Before the context of a chain goes away, call CancelAllAndWait with it.
// - A callback must not block: it may arm, cancel, touch atomics and make one
//   short write. It must not destroy the service or call CancelAllAndWait in
//   a way that waits (from the service thread it never waits).
// - The service itself is created and destroyed on one thread (normally the
//   user-interface thread); destroying it discards the pending timers
//   without calling them.
// - Lateness may be called from any thread; it never waits for the service
//   thread (see TimerLateness.h).

#include "guiding/RealTimeRequest.h"

#include <optional>
#include "guiding/TimerLateness.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class PulseTimerService {
public:
    // Range of delays and periods the service accepts, in milliseconds.
    struct Caps {
        unsigned minPeriodMs = 0;
        unsigned maxPeriodMs = 0;
    };
    // Names one armed one-shot; kNoTimer reports a failure to arm.
    using Handle = unsigned;
    static constexpr Handle kNoTimer = 0;
    // Runs on the service thread with the context given to SetOneShot and the
    // handle SetOneShot returned.
    using Callback = void (*)(void* context, Handle handle);

    virtual ~PulseTimerService();

    // Fills caps; false when the service cannot run timers.
    virtual bool GetCaps(Caps& caps) = 0;
    // Asks for a timer resolution of periodMs for the whole process, and
    // releases it. Each BeginPeriod is matched by one EndPeriod with the same
    // value. False for a period outside the caps or an unmatched release.
    virtual bool BeginPeriod(unsigned periodMs) = 0;
    virtual bool EndPeriod(unsigned periodMs) = 0;
    // Arms a one-shot that calls callback(context, handle) delayMs after this
    // call, never earlier. resolutionMs is the accuracy the caller needs (0:
    // the finest). kNoTimer when delayMs lies outside the caps, callback is
    // null, the service cannot run timers, all its slots are in use or
    // CancelAllAndWait is waiting for this context.
    virtual Handle SetOneShot(unsigned delayMs, unsigned resolutionMs, Callback callback,
                              void* context) = 0;
    // Cancels a pending one-shot: true when its callback will now never run;
    // false for kNoTimer, a handle never issued, or a timer that has run, is
    // running or was cancelled before. Never waits.
    virtual bool Cancel(Handle handle) = 0;
    // Cancels every pending one-shot armed with context and, when called from
    // another thread than the service's, waits until no callback with that
    // context is running; while it waits, SetOneShot with that context fails.
    // Afterwards no callback with context runs until someone arms one again.
    virtual void CancelAllAndWait(void* context) = 0;
    // How late callbacks started over the last minute. A service that does
    // not measure reports no samples.
    virtual LatenessSummary Lateness() const;
    // The clock the deadlines are kept on, in nanoseconds (CLOCK_MONOTONIC
    // unless a service keeps its own). Any thread.
    virtual std::int64_t NowNs() const;
    // Whether the timer thread runs at real-time priority, and in plain
    // words how it got it or what its lack costs. A service that does not
    // ask reports NotAsked. May wait until the thread has asked (at most
    // about a second after the service was made).
    virtual RealTimeStatus RealTime() const;
    // The same without waiting: nothing while the thread's request is still
    // being decided (asking RealtimeKit can take seconds).
    virtual std::optional<RealTimeStatus> RealTimeIfDecided() const { return RealTime(); }
};

// The service on Linux: one thread that sleeps on CLOCK_MONOTONIC deadlines
// (ppoll on an eventfd, so arming from another thread wakes it; the last
// millisecond with clock_nanosleep and TIMER_ABSTIME, then a short spin), with
// timer slack of 1 ns, its stack and state locked in memory where allowed,
// and real-time priority where it can be had: SCHED_FIFO directly when the
// process may (privileged, or within RLIMIT_RTPRIO), else through
// RealtimeKit, asked from a helper thread so the timers serve meanwhile.
// Minimum period 1 ms. Up to kMaxPending timers wait at once; arming and
// cancelling allocate nothing. Every callback's start is measured against its
// deadline for Lateness.
class PrecisePulseTimerService final : public PulseTimerService {
public:
    static constexpr unsigned kMinPeriodMs = 1;
    static constexpr unsigned kMaxPeriodMs = 1000000;
    static constexpr std::size_t kMaxPending = 16;

    struct Options {
        // Busy-wait before each deadline; limited to 0..1000 us.
        std::chrono::microseconds spin{200};
        // Also wake earlier by how late this machine usually wakes a
        // sleeping thread (learnt as it runs; spin plus that stays within
        // 1 ms).
        bool learnWakeDelay = true;
        // Real-time priority asked for the service thread; 0 keeps the
        // normal scheduling. A refusal is reported by RealTime().
        int realTimePriority = 20;
        // Also ask RealtimeKit when the process may not raise it itself.
        bool askRealtimeKit = true;
    };

    PrecisePulseTimerService();
    explicit PrecisePulseTimerService(const Options& options);
    ~PrecisePulseTimerService() override;
    PrecisePulseTimerService(const PrecisePulseTimerService&) = delete;
    PrecisePulseTimerService& operator=(const PrecisePulseTimerService&) = delete;

    bool GetCaps(Caps& caps) override;
    bool BeginPeriod(unsigned periodMs) override;
    bool EndPeriod(unsigned periodMs) override;
    Handle SetOneShot(unsigned delayMs, unsigned resolutionMs, Callback callback,
                      void* context) override;
    bool Cancel(Handle handle) override;
    void CancelAllAndWait(void* context) override;
    LatenessSummary Lateness() const override;

    // False when the thread or its wake-up descriptor could not be made; the
    // service then refuses every request.
    bool IsRunning() const;
    // Whether the service thread got its real-time priority. Waits until the
    // thread has tried.
    bool RealTimeGranted() const;
    RealTimeStatus RealTime() const override;
    std::optional<RealTimeStatus> RealTimeIfDecided() const override;
    // Outstanding BeginPeriod requests.
    unsigned PeriodRequests() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
