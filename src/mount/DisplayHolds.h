#pragma once
// The Connect page's display boxes ("Display Alt/Az ", "Disable RA/Dec,
// Alt/Az") and the polling flags they steer are overridden by pages whose
// work needs the right ascension every second (pulse guiding, the slew east
// before a park). Each such page holds the display while its work runs; the
// boxes stay disabled, and their choice set aside, until the last holder
// lets go. So one page's end no longer gives the choice back under
// another's work.
//
// Counting only; the main window applies what it says. User-interface
// thread only.

#include <QString>
#include <QStringList>

class DisplayHolds {
public:
    // A holder takes (or takes again) the display. True when it is the first.
    bool Hold(const QString& who);
    // A holder lets go. True when it was the last: the boxes' choice applies
    // again. Letting go of what one does not hold does nothing (false).
    bool Release(const QString& who);
    bool Held() const { return !m_holders.isEmpty(); }
    void Clear() { m_holders.clear(); }

private:
    QStringList m_holders;
};
