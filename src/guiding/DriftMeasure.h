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
// 100 ms ticks of the Pulse Guider page's timer (the engine's TickCount).
// Pure; user-interface thread only.

#include "link/MountStatus.h"

#include <QString>

#include <cstdint>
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

    // "Start" or the start of pulse guiding: readings are taken, and each
    // axis waits for its start reading.
    void Arm();
    // "Off": no more readings (the last ones are kept).
    void Disarm() { m_armed = false; }
    // The connection goes: nothing is armed and nothing is kept.
    void Reset() { *this = DriftMeasure(); }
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

    bool m_armed = false;
    Axis m_ra;
    Axis m_dec;
};

// The results dialog's rates (arc-seconds per second), each 0 for 0 ticks
// and negated when its inversion is on.
double MeasuredRaRate(int raMovementTenths, int raTicks, bool invert);
double MeasuredDecRate(long decMovementArcsec, int decTicks, bool invert);
