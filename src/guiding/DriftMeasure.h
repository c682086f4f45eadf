#pragma once
// The rate measuring tool's arithmetic: follows the position replies
// between "Start" and "Stop" (and while pulse guiding runs), gives the
// live drift display and, at "Stop", the movements and times for the
// results dialog.
//
// Each axis takes its own first reading after an arming ("Start" or the
// start of pulse guiding) as its start; its later readings are live. An
// axis that got no start reading since the arming measures 0 movement over
// 0 ticks, so a reading left from an earlier run never passes as this
// run's start.
//
// Units: RA in tenths of a second of time, Dec in arc-seconds, time in
// 100 ms ticks. The page measures time by a steady clock (ticks since the
// arming, OnRaNow / OnDecNow), not by counting its 100 ms timer, whose
// ticks a busy window skips. The clock is injectable for tests.
// User-interface thread only.

#include "link/MountStatus.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class DriftMeasure {
public:
    // A day in tenths of a second of time, and two hours.
    static constexpr int kDayTenths = 864000;
    static constexpr int kTwoHoursTenths = 72000;

    // What "Stop" hands to the results dialog.
    struct Result {
        int decTicks = 0;
        long decMovement = 0; // arc-seconds
        int raTicks = 0;
        int raMovement = 0;   // tenths of a second of time
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit DriftMeasure(Clock clock = &std::chrono::steady_clock::now) : m_clock(std::move(clock)) {}

    // "Start" or the start of pulse guiding: readings are taken, and each
    // axis waits for its start reading. The clock starts at 0 ticks.
    void Arm();
    // 100 ms ticks by the clock since the last Arm (rounded).
    std::uint32_t ClockTicks() const;
    // A reading now, timed by the clock.
    std::optional<QString> OnRaNow(const RaValue& ra, bool pulseRunning) { return OnRa(ra, ClockTicks(), pulseRunning); }
    std::optional<QString> OnDecNow(const DecValue& dec, bool pulseRunning)
    {
        return OnDec(dec, ClockTicks(), pulseRunning);
    }
    // "Off": no more readings (the last ones are kept).
    void Disarm() { m_armed = false; }
    // The connection goes: nothing is armed and nothing is kept.
    void Reset()
    {
        Clock clock = m_clock;
        *this = DriftMeasure(std::move(clock));
    }
    bool IsArmed() const { return m_armed; }

    // A position reading at `tick`. Returns the text for "dRA" / "dDec"
    // when the reading is live, nothing when it is a start reading or the
    // tool is not armed. pulseRunning: show the drift as a rate over the
    // whole time since the start (ticks), else as a movement.
    std::optional<QString> OnRa(const RaValue& ra, std::uint32_t tick, bool pulseRunning);
    std::optional<QString> OnDec(const DecValue& dec, std::uint32_t tick, bool pulseRunning);

    // "Stop": disarms and gives the movements and times measured.
    Result Stop();

    // Pure helpers.
    static int RaTenths(const RaValue& ra);          // within the day
    static int DecArcSeconds(const DecValue& dec);   // signed
    // An RA difference that crosses 0 h within two hours either way,
    // brought back to the short way round.
    static int WrapRaDelta(int delta);

private:
    struct Axis {
        bool started = false; // a start reading since the arming
        int start = 0;
        int last = 0;
        std::uint32_t startTick = 0;
        std::uint32_t lastTick = 0;
    };

    Clock m_clock;
    std::chrono::steady_clock::time_point m_armedAt{};
    bool m_armed = false;
    Axis m_ra;
    Axis m_dec;
};

// The results dialog's rates (arc-seconds per second), each 0 for 0 ticks
// and negated when its inversion is on.
double MeasuredRaRate(int raMovementTenths, int raTicks, bool invert);
double MeasuredDecRate(long decMovementArcsec, int decTicks, bool invert);
