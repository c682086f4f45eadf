#pragma once
// The slew east that may precede a park: armed when the park starts, it
// begins at the next right-ascension reading with a centering-speed move
// east, and ends once the mount has moved the chosen number of hours of
// right ascension east of where it began. A first movement the wrong way
// (the mount's east and west swapped) turns the move round and adds the
// lost distance to the goal.
//
// The distance is summed reading by reading, each step folded into -12..12
// hours, so a goal of more than 12 hours (11 hours plus a reversal) is
// reached as well. Readings use hours and minutes only, and the distance
// is kept in whole minutes.
//
// It never slews on for ever: the move turns round at most once (a second
// fall of the right ascension stops the mount), and a phase that outlives
// the time its distance needs at the slew rate, plus a margin, stops it as
// well. Both end the park.
//
// Pure state machine on an injectable steady clock: each reading yields the
// commands to queue (all without reply) and the distance to show.

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

class SlewEastPhase {
public:
    enum class Action {
        None,     // not armed or active
        Started,  // the move east begins
        Moving,   // still short of the goal
        Reversed, // it went west: turned round
        Finished, // the goal is reached: the park goes on
        Runaway,  // it still went west after turning round: stopped
        TimedOut, // it ran longer than its distance needs: stopped
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The centring rate of the move (":RC2#", 600 times sidereal) covers
    // an hour of right ascension in 6 s; the margin covers the start, the
    // stop and a slow poll.
    static constexpr double kSecondsPerHour = 6.0;
    static constexpr int kMarginSeconds = 60;

    explicit SlewEastPhase(Clock clock = &std::chrono::steady_clock::now) : m_clock(std::move(clock)) {}
    struct Step {
        Action action = Action::None;
        double slewedHours = 0.0;  // distance east since the reference, shown as "Slewed: %.3f"
        QList<QByteArray> commands; // to queue, in order
    };

    // Armed: the next reading starts the move. hours > 0.
    void Arm(int hours);
    // Ends armed and active alike; nothing is queued.
    void Cancel();
    bool Armed() const { return m_armed; }
    bool Active() const { return m_active; }
    double RemainingHours() const { return m_remaining / 60.0; }
    bool Reversed() const { return m_reversed; }
    // The time the phase may run from its start or its reversal.
    std::chrono::seconds Budget() const;

    Step OnRightAscension(int hours, int minutes);

private:
    bool m_armed = false;
    bool m_active = false;
    int m_hours = 0;
    // Whole minutes of RA, so that a distance of exactly the goal is not
    // taken for more by rounding.
    int m_lastReading = 0;
    int m_slewed = 0;    // east of the reference
    int m_remaining = 0; // goal, from the reference
    bool m_reversed = false;
    bool m_settling = false; // the reading after the turn is not yet counted
    Clock m_clock;
    std::chrono::steady_clock::time_point m_since{}; // start or reversal
};
