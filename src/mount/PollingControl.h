#pragma once
// What the mount layer's operations ask of the connection's polling: the
// right ascension every second while their work needs it (a hold the
// polling counts by who asked), and the side of pier and the time soon.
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

protected:
    ~PollingControl() = default;
};
