#pragma once
// What the mount layer's operations ask of the connection's polling: the
// right ascension every second while their work needs it (a hold the
// polling counts by who asked), the side of pier and the time soon, and
// the delayed start of pulse guiding.
// The connection's owner implements it.
//
// User-interface thread only.

#include <QString>

class PollingControl {
public:
    // The position display and its polling are held: RA (not Alt/Az) is
    // queried every second until the last holder lets go.
    virtual void HoldDisplay(const QString& who) = 0;
    virtual void ReleaseDisplay(const QString& who) = 0;
    // The side of pier and the time are queried in this many poll seconds.
    virtual void SetStatusQueriesIn(int seconds) = 0;
    // The delayed start of pulse guiding (timer 4): asked for, or cancelled
    // in both its stages.
    virtual void RequestPulseStart() = 0;
    virtual void CancelPulseStart() = 0;

protected:
    ~PollingControl() = default;
};
