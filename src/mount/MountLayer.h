#pragma once
// The mount layer: what the program does with the mount, under the pages.
// Pages (and later other endpoints) call its operations and show what it
// signals; nothing here has a widget.
//
// Who owns which lifetime:
//   MountLayer          made by the main window before its pages, gone
//                       after them; owns everything below.
//     MountSession      the reply dispatch: the queue's advance on each
//                       reply, time-outs told to their asker, MountStatus
//                       (what the mount said this connection, forgotten
//                       when the next one starts), the status texts, and
//                       who holds the display (DisplayHolds).
//     MotionOwner       what moves the mount now: one claim per motion with
//                       its stop action, the go-to answers owed. Claims end
//                       with their motion; all are dropped when the
//                       connection has gone (OnConnectionGone).
//     GuidingService    the pulse guiding engine, its pulse timer service
//                       (the timer thread of the two pulse chains) and the
//                       engine's 100 ms tick (timer 15); guiding from "On"
//                       to "Off", a stop by another motion, or the
//                       connection going.
//     ParkOperation     one park (slew east, go-to, the watch and its
//                       timer 12) from Park() to its end; the unpark.
//     TrackingControl   the tracking rate last sent.
//     a held direction  from PressDirection to its release, a motion that
//                       stops it first, or the connection going (the
//                       layer takes part in the connection for that).
//   Beside it, made by the main window right after it: ConnectionSession
//   (this folder), the connection itself from the port's opening to its
//   closing, with the start-up phase, the poll and the watchdogs (timers
//   2, 3, 4), the delayed start of guiding and the busy check; the layer
//   reaches it through PollingControl and MountSession::Connection. The
//   queue, the outstanding command and the facts the mount told
//   (MountLink, MountFacts) last one connection.
//
// Threads: every operation, signal and timer here runs on the user-
// interface thread. The reader thread only posts replies to the main
// window, which hands each to MountSession::OnMountReply; the dispatch
// gives them to the pages (the Park/Rate page passes RA, Alt and Az on to
// ParkOperation). The pulse timer thread runs only the
// engine's chain callbacks (raw writes, atomics; see PulseGuidingEngine.h)
// and never calls into this layer.
//
// Operations, by what they do to the mount:
//   park, STOP, unpark   Park().Park(), Park().Stop(), Park().Unpark(plan)
//   tracking rate        Tracking().SetRate(rate), Tracking().StopTracking()
//   guiding              Guiding().TurnGuidingOn(), Guiding().TurnGuidingOff()
//   go-to, sync          GoToOrSync(kind, who, commands, answered)
//   pad press, release   PressDirection(move, who), ReleaseDirection()
//   timed guide pulse    Pulses().Start(move, ms, who, done)
//   stop everything      StopMount(who)
//   what moves           Motions().Begin(kind, who, stop), End(kind), MountStopped(who)
// ParkOperation and GuidingService are told of the connection's end by
// the page that shows them (OnConnectionGoing, in tab order, so the stop
// commands keep their order on the line); the layer itself is told after
// the pages.
//
// Adding a rule that watches the mount (a meridian limit that stops
// tracking): a window-free class here with an OnRa of its own, reading the
// hour angle from MountStatus (MountSession::Status(), which also holds the
// sidereal time). The reply dispatch reaches pages only (MountSession::
// Connection::ConnectionPages): the page that shows the rule passes each RA
// on, as the Park/Rate page does for ParkOperation, and tells it when the
// connection goes (SheetPage::OnConnectionGoing). It acts through
// TrackingControl (StopTracking turns guiding off first) and claims or
// stops motion through MotionOwner; the main window makes it with the
// layer. A class attached to the ConnectionSession (ConnectionSession::
// Attach) hears the connection come and go, not the replies.

#include "guiding/ManualMove.h"
#include "mount/GuidePulses.h"
#include "mount/GuidingService.h"
#include "mount/MotionOwner.h"
#include "mount/MountSession.h"
#include "mount/ParkOperation.h"
#include "mount/SheetPage.h"
#include "mount/TrackingControl.h"
#include "link/QueuedText.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class MountLink;
class PollingControl;

// What a mount initialization left on the mount, for the views that show
// what was last sent.
struct MountInitialized {
    bool unparked = false;    // ":PO#" was queued
    QString pemLastSent;      // "ON" or "off"
    std::optional<QString> slewLastSent;
};

class MountLayer : public QObject, public SheetPage {
    Q_OBJECT
public:
    // connection: what the reply dispatch asks of the connection; timers:
    // the pulse timer service (the precise one when null). Nothing is
    // asked of polling or connection while the layer is being made.
    MountLayer(MountLink& link, PollingControl& polling, MountSession::Connection& connection,
               std::unique_ptr<PulseTimerService> timers = {});
    ~MountLayer() override;

    MountLink& Link() { return m_link; }
    MotionOwner& Motions() { return m_motions; }
    MountSession& Session() { return m_session; }
    const MountSession& Session() const { return m_session; }
    ParkOperation& Park() { return m_park; }
    TrackingControl& Tracking() { return m_tracking; }
    GuidingService& Guiding() { return m_guiding; }
    GuidePulses& Pulses() { return m_pulses; }

    // A go-to or a sync (kind Motion::GoTo or Motion::Sync) of planned
    // commands: the target, then ":MS#" or the sync, each with the state
    // its builder gave it. Claimed for who first: a go-to turns guiding off
    // (its stop commands go out before the go-to's); neither runs under a
    // park (not started: the refusal says why). A go-to ends with the
    // mount's answer, which then goes to answered; a sync ends at once.
    MotionOwner::Start GoToOrSync(Motion kind, const QString& who, const QList<QueuedText>& commands,
                                  MotionOwner::GoToAnswer answered = {});

    // A direction held from outside the pages (an endpoint's pad; the
    // pages' buttons have their own): one move command (":Mn#", ":Ms#",
    // ":Me#", ":Mw#") at the button rate, written at once past the queue
    // and claimed as a pad motion for who. The release writes that
    // direction's stop and the guide rate. A motion that must stop it
    // first (a park) releases it; pressing again releases the last first.
    // False (nothing written) for a text that is not one move.
    bool PressDirection(const QByteArray& moveCommand, const QString& who);
    void ReleaseDirection();
    bool DirectionHeld() const { return !m_heldStop.isEmpty(); }

    // Stops every motion of the mount at once (the Guide/Slew "STOP", an
    // outside abort): ":Q#" is written past the queue and queued once more,
    // and whatever waits on the mount's motion (a park, a go-to) ends.
    // who names the stop in the messages ("the Guide/Slew \"STOP\"").
    void StopMount(const QString& who);

    // SheetPage: the connection is about to go (the port still open): a
    // direction held from outside is let go, a timed pulse stopped.
    void OnConnectionGoing() override
    {
        ReleaseDirection();
        m_pulses.OnConnectionGoing();
    }
    // The connection has gone: nothing of it is left claimed.
    void OnConnectionGone() { m_motions.Clear(); }

    // The mount initialization has queued its sequence.
    void ReportInitialized(const MountInitialized& result) { emit initialized(result); }

signals:
    void initialized(const MountInitialized& result);

private:
    MountLink& m_link;
    MotionOwner m_motions;
    MountSession m_session;
    GuidingService m_guiding;
    ParkOperation m_park;
    TrackingControl m_tracking;
    GuidePulses m_pulses; // after m_guiding: it times on the guiding's timer service
    MountManualMoveLink m_padLink;
    QString m_padWho;
    QByteArray m_heldStop; // the held direction's stop; empty: none held
};
