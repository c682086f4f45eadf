#pragma once
// The delayed stop or park countdown: counts a time of up to 18:59:59 down
// toward a deadline on a steady clock, so a tick that comes late (a busy or
// suspended program) shows the true remaining time and a missed deadline
// acts at the next tick. The clock is injectable for tests. Ticks come from
// the page's one-second timer; the remaining time is the time to the
// deadline rounded to the nearest second, so a tick a few milliseconds early
// or late shows the same second.
//
// User-interface thread only.

#include <chrono>
#include <functional>

struct CountdownTime {
    int hours = 0, minutes = 0, seconds = 0;

    int TotalSeconds() const { return hours * 3600 + minutes * 60 + seconds; }
    static CountdownTime FromSeconds(int total);
    bool IsZero() const { return TotalSeconds() == 0; }
    friend bool operator==(const CountdownTime&, const CountdownTime&) = default;
};

class DelayedStopCountdown {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit DelayedStopCountdown(Clock clock = &std::chrono::steady_clock::now);

    void Start(const CountdownTime& from);
    // Ends the countdown and returns the time left (0:00:00 once it ran out).
    CountdownTime Stop();
    bool Running() const { return m_running; }

    struct Tick {
        CountdownTime remaining;
        bool reachedZero = false; // the action at zero is due; the countdown has ended
    };
    Tick OnTick();
    CountdownTime Remaining() const;

private:
    Clock m_clock;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_deadline{};
    CountdownTime m_stoppedAt;
};
