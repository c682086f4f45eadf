#include "mount/DelayedStopCountdown.h"

#include <utility>

CountdownTime CountdownTime::FromSeconds(int total)
{
    if (total < 0)
        total = 0;
    return CountdownTime{total / 3600, (total % 3600) / 60, total % 60};
}

DelayedStopCountdown::DelayedStopCountdown(Clock clock) : m_clock(std::move(clock)) {}

void DelayedStopCountdown::Start(const CountdownTime& from)
{
    m_running = true;
    m_deadline = m_clock() + std::chrono::seconds(from.TotalSeconds());
}

CountdownTime DelayedStopCountdown::Remaining() const
{
    if (!m_running)
        return m_stoppedAt;
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(m_deadline - m_clock()).count();
    if (left <= 0)
        return {};
    return CountdownTime::FromSeconds(static_cast<int>((left + 500) / 1000));
}

CountdownTime DelayedStopCountdown::Stop()
{
    m_stoppedAt = Remaining();
    m_running = false;
    return m_stoppedAt;
}

DelayedStopCountdown::Tick DelayedStopCountdown::OnTick()
{
    Tick tick;
    if (!m_running)
        return tick;
    tick.remaining = Remaining();
    if (tick.remaining.IsZero()) {
        tick.reachedZero = true;
        Stop();
    }
    return tick;
}
