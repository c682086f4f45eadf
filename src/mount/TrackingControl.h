#pragma once
// The mount's tracking rate: the four rates of kTrackingRates (sidereal,
// solar, lunar, zero), queued by the reply-form table, and the text of the
// rate last sent. A zero rate stops the mount only if nothing keeps it
// moving: guiding that runs is turned off first, as its "Off" does, both
// for the "Zero" button and for the countdown's stop.
//
// User-interface thread only.

#include "mount/TrackingRates.h"

#include <QObject>
#include <QString>

class CommandEngine;

// What tracking asks of guiding.
class GuidingSwitch {
public:
    // Guiding is switched on (pulses or offset rates, or a start pending).
    virtual bool IsGuidingOn() const = 0;
    // Off as the user's "Off": the chains stop and their stop commands go out.
    virtual void TurnGuidingOff() = 0;

protected:
    ~GuidingSwitch() = default;
};

class TrackingControl : public QObject {
    Q_OBJECT
public:
    explicit TrackingControl(CommandEngine& link, QObject* parent = nullptr);

    // The guiding a zero rate turns off first (none: nothing to turn off).
    void SetGuiding(GuidingSwitch* guiding) { m_guiding = guiding; }

    // Sends the rate (an index of kTrackingRates; others do nothing). The
    // zero rate turns guiding off first.
    void SetRate(int rate);
    // The zero rate: the mount stops tracking.
    void StopTracking() { SetRate(kZeroRate); }

    // The "Last Sent:" text: the last rate sent, or what the unpark or the
    // mount initialization says it left.
    const QString& LastSent() const { return m_lastSent; }
    void SetLastSent(const QString& text);

signals:
    void lastSentChanged(const QString& text);

private:
    CommandEngine& m_link;
    GuidingSwitch* m_guiding = nullptr;
    QString m_lastSent;
};
