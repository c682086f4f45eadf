#include "guiding/PulseTimerService.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

PulseTimerService::~PulseTimerService() = default;

LatenessSummary PulseTimerService::Lateness() const
{
    return {};
}

RealTimeStatus PulseTimerService::RealTime() const
{
    return {};
}

namespace {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kNsPerMs = 1000000;
constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();
// The service thread sleeps interruptibly (ppoll) until this long before a
// deadline and uninterruptibly (clock_nanosleep, spin) after. It must not be
// longer than the minimum delay: then nothing armed during the last stretch
// can fall due before the deadline being waited for.
constexpr Nanoseconds kFinalStretchNs = 1 * kNsPerMs;
static_assert(kFinalStretchNs <= PrecisePulseTimerService::kMinPeriodMs * kNsPerMs);
// The thread learns how late this machine wakes it from clock_nanosleep and
// goes to sleep that much earlier. The estimate follows about the 98th
// percentile: up by kMarginUpNs when a wake-up is later than the estimate,
// down by kMarginDownNs when it is not (49 : 1).
constexpr Nanoseconds kMarginDownNs = 1000;
constexpr Nanoseconds kMarginUpNs = 49 * kMarginDownNs;

Nanoseconds MonotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanoseconds(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec ToTimespec(Nanoseconds ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A mutex with priority inheritance: a real-time service thread that waits
// for it lends its priority to the holder instead of waiting behind whatever
// else runs on that core.
class PiMutex {
public:
    PiMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        if (pthread_mutex_init(&m_mutex, &attr) != 0)
            pthread_mutex_init(&m_mutex, nullptr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { pthread_mutex_destroy(&m_mutex); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

private:
    pthread_mutex_t m_mutex;
};

} // namespace

std::int64_t PulseTimerService::NowNs() const
{
    return MonotonicNow();
}

struct PrecisePulseTimerService::State {
    struct Slot {
        Handle handle = kNoTimer; // kNoTimer: the slot is free
        std::uint64_t sequence = 0;
        Nanoseconds deadline = 0;
        Callback callback = nullptr;
        void* context = nullptr;
    };

    explicit State(const Options& options);
    ~State();

    bool OnServiceThread() const;
    Slot* Earliest();
    Handle NextHandle();
    void Wake();
    void WaitForWake(Nanoseconds timeout);
    void Run();
    void SetUpThread();

    const Nanoseconds spinNs;
    const bool learnWakeDelay;
    const int realTimePriority;
    const bool askRealtimeKit;
    // Asks RealtimeKit for the service thread (joined after it).
    std::thread priorityThread;
    void Publish(RealTimeStatus status);
    Nanoseconds wakeMargin = 0; // service thread only
    int wakeFd = -1;
    std::thread thread;
    bool running = false;

    // -1 until the thread has tried for its priority, then 0 or 1; status
    // is written before, read after.
    std::atomic<int> realTime{-1};
    RealTimeStatus status;
    std::atomic<unsigned> periodRequests{0};

    // Guarded by mutex.
    PiMutex mutex;
    std::array<Slot, kMaxPending> slots{};
    Handle lastHandle = kNoTimer;
    std::uint64_t lastSequence = 0;
    bool stopping = false;
    // The deadline the thread sleeps towards; kNever when it has nothing to
    // do, 0 while it is awake and will look at the table again anyway.
    Nanoseconds sleepingUntil = 0;
    bool callbackRunning = false;
    void* runningContext = nullptr;
    std::condition_variable_any callbackDone;
    // While a thread waits in CancelAllAndWait, arming for its context fails.
    bool cancellingActive = false;
    void* cancellingContext = nullptr;

    // Lets one thread at a time wait in CancelAllAndWait (never taken on the
    // service thread).
    std::mutex cancelAllSerial;

    // Written by the service thread only, without the lock.
    LatenessWindow lateness;
};

namespace {
thread_local const void* t_serviceOnThisThread = nullptr; // the State whose thread this is
}

PrecisePulseTimerService::State::State(const Options& options)
    : spinNs(std::clamp<Nanoseconds>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(options.spin).count(), 0,
          kFinalStretchNs))
    , learnWakeDelay(options.learnWakeDelay)
    , realTimePriority(options.realTimePriority)
    , askRealtimeKit(options.askRealtimeKit)
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        realTime.store(0);
        return;
    }
    try {
        thread = std::thread([this] { Run(); });
        running = true;
    } catch (const std::system_error&) {
        realTime.store(0);
    }
}

PrecisePulseTimerService::State::~State()
{
    if (running) {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        Wake();
        thread.join();
        if (priorityThread.joinable())
            priorityThread.join();
    }
    if (wakeFd >= 0)
        close(wakeFd);
}

bool PrecisePulseTimerService::State::OnServiceThread() const
{
    return t_serviceOnThisThread == this;
}

PrecisePulseTimerService::State::Slot* PrecisePulseTimerService::State::Earliest()
{
    Slot* best = nullptr;
    for (Slot& slot : slots) {
        if (slot.handle == kNoTimer)
            continue;
        if (!best || slot.deadline < best->deadline
            || (slot.deadline == best->deadline && slot.sequence < best->sequence))
            best = &slot;
    }
    return best;
}

PrecisePulseTimerService::Handle PrecisePulseTimerService::State::NextHandle()
{
    // Skips kNoTimer and, after wrapping round, handles still pending.
    for (;;) {
        ++lastHandle;
        if (lastHandle == kNoTimer)
            continue;
        const bool inUse = std::any_of(slots.begin(), slots.end(),
                                       [this](const Slot& s) { return s.handle == lastHandle; });
        if (!inUse)
            return lastHandle;
    }
}

void PrecisePulseTimerService::State::Wake()
{
    const std::uint64_t one = 1;
    // Fails only when the counter is already non-zero: the thread wakes anyway.
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

void PrecisePulseTimerService::State::WaitForWake(Nanoseconds timeout)
{
    pollfd pfd{wakeFd, POLLIN, 0};
    const timespec ts = ToTimespec(std::max<Nanoseconds>(timeout, 0));
    if (ppoll(&pfd, 1, timeout == kNever ? nullptr : &ts, nullptr) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wakeFd, &count, sizeof count);
    }
}

void PrecisePulseTimerService::State::Publish(RealTimeStatus result)
{
    status = std::move(result);
    realTime.store(status.outcome == RealTimeStatus::Outcome::Granted ? 1 : 0);
    realTime.notify_all();
}

void PrecisePulseTimerService::State::SetUpThread()
{
    t_serviceOnThisThread = this;
    // Wake-ups within a microsecond of the deadline instead of the default
    // 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A callback never waits for a page of the table or of its own stack.
    const bool locked = LockTimingMemory(this, sizeof *this, 256 * 1024);
    if (realTimePriority <= 0) {
        RealTimeStatus off;
        off.memoryLocked = locked;
        Publish(off);
        return;
    }
    RealTimeStatus direct = MakeRealTimeDirectly(pthread_self(), realTimePriority);
    direct.memoryLocked = locked;
    if (direct.outcome == RealTimeStatus::Outcome::Granted) {
        direct.text = RealTimeGrantedText(direct.way, direct.priority);
        Publish(direct);
        return;
    }
    std::string why = "the system refused SCHED_FIFO to this user and RLIMIT_RTPRIO is 0";
    if (!askRealtimeKit) {
        direct.text = RealTimeRefusedText(why);
        Publish(direct);
        return;
    }
    // The bus may take a while to answer: the timers serve meanwhile.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    try {
        priorityThread = std::thread([this, tid, direct, why]() mutable {
            int granted = 0;
            std::string refused;
            if (MakeRealTimeWithRealtimeKit(tid, realTimePriority, &granted, &refused)) {
                direct.outcome = RealTimeStatus::Outcome::Granted;
                direct.way = RealTimeStatus::Way::RealtimeKit;
                direct.priority = granted;
                direct.text = RealTimeGrantedText(direct.way, granted);
            } else {
                direct.text = RealTimeRefusedText(why + "; " + refused);
            }
            Publish(direct);
        });
    } catch (const std::system_error&) {
        direct.text = RealTimeRefusedText(why);
        Publish(direct);
    }
}

void PrecisePulseTimerService::State::Run()
{
    SetUpThread();
    std::unique_lock lock(mutex);
    while (!stopping) {
        Slot* next = Earliest();
        if (!next) {
            sleepingUntil = kNever;
            lock.unlock();
            WaitForWake(kNever);
            lock.lock();
            sleepingUntil = 0;
            continue;
        }
        const Nanoseconds deadline = next->deadline;
        const Nanoseconds now = MonotonicNow();
        if (deadline - now > kFinalStretchNs) {
            sleepingUntil = deadline;
            lock.unlock();
            WaitForWake(deadline - kFinalStretchNs - now);
            lock.lock();
            sleepingUntil = 0;
            continue;
        }
        if (now < deadline) {
            // Whatever is armed from here on falls due at or after this
            // deadline, so nobody needs to wake the thread.
            sleepingUntil = deadline;
            lock.unlock();
            const Nanoseconds sleepUntil = deadline - spinNs - wakeMargin;
            if (sleepUntil > now) {
                const timespec until = ToTimespec(sleepUntil);
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
                }
                if (learnWakeDelay) {
                    const Nanoseconds late = MonotonicNow() - sleepUntil;
                    wakeMargin = std::clamp<Nanoseconds>(
                        wakeMargin + (late > wakeMargin ? kMarginUpNs : -kMarginDownNs), 0,
                        kFinalStretchNs - spinNs);
                }
            }
            while (MonotonicNow() < deadline)
                CpuRelax();
            lock.lock();
            sleepingUntil = 0;
            continue; // the timer may have been cancelled meanwhile
        }

        const Callback callback = next->callback;
        void* const context = next->context;
        const Handle handle = next->handle;
        *next = Slot{};
        callbackRunning = true;
        runningContext = context;
        lock.unlock();
        const Nanoseconds started = MonotonicNow();
        lateness.Record(started, started - deadline);
        callback(context, handle);
        lock.lock();
        callbackRunning = false;
        runningContext = nullptr;
        callbackDone.notify_all();
    }
}

PrecisePulseTimerService::PrecisePulseTimerService()
    : PrecisePulseTimerService(Options{})
{
}

PrecisePulseTimerService::PrecisePulseTimerService(const Options& options)
    : m_state(std::make_unique<State>(options))
{
}

PrecisePulseTimerService::~PrecisePulseTimerService() = default;

bool PrecisePulseTimerService::GetCaps(Caps& caps)
{
    if (!m_state->running)
        return false;
    caps.minPeriodMs = kMinPeriodMs;
    caps.maxPeriodMs = kMaxPeriodMs;
    return true;
}

bool PrecisePulseTimerService::BeginPeriod(unsigned periodMs)
{
    // Every timer already runs at the finest resolution; requests are only
    // counted so that an unmatched release is reported.
    if (!m_state->running || periodMs < kMinPeriodMs || periodMs > kMaxPeriodMs)
        return false;
    m_state->periodRequests.fetch_add(1);
    return true;
}

bool PrecisePulseTimerService::EndPeriod(unsigned periodMs)
{
    if (!m_state->running || periodMs < kMinPeriodMs || periodMs > kMaxPeriodMs)
        return false;
    unsigned requests = m_state->periodRequests.load();
    while (requests > 0) {
        if (m_state->periodRequests.compare_exchange_weak(requests, requests - 1))
            return true;
    }
    return false;
}

PrecisePulseTimerService::Handle PrecisePulseTimerService::SetOneShot(unsigned delayMs,
                                                                      unsigned resolutionMs,
                                                                      Callback callback,
                                                                      void* context)
{
    (void)resolutionMs; // every timer gets the finest resolution
    State& s = *m_state;
    if (!s.running || !callback || delayMs < kMinPeriodMs || delayMs > kMaxPeriodMs)
        return kNoTimer;

    bool wake = false;
    Handle handle = kNoTimer;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping || (s.cancellingActive && s.cancellingContext == context))
            return kNoTimer;
        const auto free = std::find_if(s.slots.begin(), s.slots.end(),
                                       [](const State::Slot& slot) { return slot.handle == kNoTimer; });
        if (free == s.slots.end())
            return kNoTimer;
        handle = s.NextHandle();
        free->handle = handle;
        free->sequence = ++s.lastSequence;
        // Taken under the lock: see kFinalStretchNs.
        free->deadline = MonotonicNow() + Nanoseconds(delayMs) * kNsPerMs;
        free->callback = callback;
        free->context = context;
        wake = s.sleepingUntil != 0 && free->deadline < s.sleepingUntil;
    }
    if (wake && !s.OnServiceThread())
        s.Wake();
    return handle;
}

bool PrecisePulseTimerService::Cancel(Handle handle)
{
    State& s = *m_state;
    if (handle == kNoTimer || !s.running)
        return false;
    std::lock_guard lock(s.mutex);
    for (State::Slot& slot : s.slots) {
        if (slot.handle == handle) {
            // The thread may still wake for its deadline and then finds
            // nothing due.
            slot = State::Slot{};
            return true;
        }
    }
    return false;
}

void PrecisePulseTimerService::CancelAllAndWait(void* context)
{
    State& s = *m_state;
    if (!s.running)
        return;
    const auto cancelPending = [&] {
        for (State::Slot& slot : s.slots) {
            if (slot.handle != kNoTimer && slot.context == context)
                slot = State::Slot{};
        }
    };
    if (s.OnServiceThread()) {
        std::lock_guard lock(s.mutex);
        cancelPending();
        return;
    }
    std::lock_guard serial(s.cancelAllSerial);
    std::unique_lock lock(s.mutex);
    cancelPending();
    // A running callback of context cannot arm again from here on.
    s.cancellingActive = true;
    s.cancellingContext = context;
    s.callbackDone.wait(lock, [&] { return !s.callbackRunning || s.runningContext != context; });
    s.cancellingActive = false;
    s.cancellingContext = nullptr;
}

LatenessSummary PrecisePulseTimerService::Lateness() const
{
    return m_state->lateness.Summary(MonotonicNow());
}

bool PrecisePulseTimerService::IsRunning() const
{
    return m_state->running;
}

bool PrecisePulseTimerService::RealTimeGranted() const
{
    m_state->realTime.wait(-1);
    return m_state->realTime.load() == 1;
}

RealTimeStatus PrecisePulseTimerService::RealTime() const
{
    if (!m_state->running)
        return {};
    m_state->realTime.wait(-1);
    return m_state->status;
}

std::optional<RealTimeStatus> PrecisePulseTimerService::RealTimeIfDecided() const
{
    if (!m_state->running)
        return RealTimeStatus{};
    if (m_state->realTime.load() < 0)
        return std::nullopt;
    return m_state->status;
}

unsigned PrecisePulseTimerService::PeriodRequests() const
{
    return m_state->periodRequests.load();
}
