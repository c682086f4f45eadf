#pragma once
// The mount layer: what the program does with the mount, under the pages.
// Pages, the sharing server and outside endpoints call its operations and
// show what it signals; none of it has a widget.
//
// Who owns which lifetime:
//   MountLayer (made by the main window before its pages, gone after them)
//     MotionOwner      what moves the mount now: one claim per motion, its
//                      stop action, the go-to answers owed; cleared when
//                      the connection goes
//     ParkOperation    a park (slew east, go-to, the watch's timer 12) and
//                      the unpark; ends itself when the connection goes
//     TrackingControl  the tracking rate last sent
//   The connection itself (port open to closed, its polling, watchdogs and
//   the display holds) is ConnectionSession's; MountLink's queue and facts
//   last as long as one connection.
//
// Threads: every operation, signal and timer here is on the user-interface
// thread. The reader thread only posts replies to the main window, which
// hands them on (OnRa, OnAlt, OnAz ...); the pulse timer thread writes to
// the port through the guiding engine and never reaches this layer.
//
// Operations, by what they do to the mount:
//   park / unpark       Park().Park(), Park().Stop(), Park().Unpark(plan)
//   tracking rate       Tracking().SetRate(rate), Tracking().StopTracking()
//   what moves          Motions().Begin(kind, who, stop), End, MountStopped

#include "mount/GuidingService.h"
#include "mount/MotionOwner.h"
#include "mount/ParkOperation.h"
#include "mount/TrackingControl.h"

#include <QObject>
#include <QString>

#include <optional>

class MountLink;
class MountStatus;
class PollingControl;

// What a mount initialization left on the mount, for the views that show
// what was last sent.
struct MountInitialized {
    bool unparked = false;    // ":PO#" was queued
    QString pemLastSent;      // "ON" or "off"
    std::optional<QString> slewLastSent;
};

class MountLayer : public QObject {
    Q_OBJECT
public:
    // status: the mount's status as the reply dispatch keeps it; timers:
    // the pulse timer service (the precise one when null).
    MountLayer(MountLink& link, PollingControl& polling, const MountStatus& status,
               std::unique_ptr<PulseTimerService> timers = {});

    MountLink& Link() { return m_link; }
    MotionOwner& Motions() { return m_motions; }
    ParkOperation& Park() { return m_park; }
    TrackingControl& Tracking() { return m_tracking; }
    GuidingService& Guiding() { return m_guiding; }

    // The connection has gone: nothing of it is left claimed.
    void OnConnectionGone() { m_motions.Clear(); }

    // The mount initialization has queued its sequence.
    void ReportInitialized(const MountInitialized& result) { emit initialized(result); }

signals:
    void initialized(const MountInitialized& result);

private:
    MountLink& m_link;
    MotionOwner m_motions;
    GuidingService m_guiding;
    ParkOperation m_park;
    TrackingControl m_tracking;
};
