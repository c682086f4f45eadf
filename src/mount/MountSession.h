#pragma once
// What the mount said, as this connection hears it: the reply dispatch.
// Each reply the reader thread posts is taken here: the queue advances
// (the next command goes out), a time-out is told to the page that asked,
// the reply is parsed into MountStatus and handed to every page that takes
// part (SheetPage) and to the motion owner (a go-to's answer). The status
// bar's texts go out as paneChanged while the status is shown; the
// firmware version and a mount that looks uninitialized are signalled for
// the views that show them. It also keeps who holds the display
// (DisplayHolds).
//
// The connection's life itself (opening, polling, the watchdogs) is
// ConnectionSession's, in the shell; this class asks it, through
// Connection, which pages take part and what polling shows.
//
// User-interface thread only: the reader thread posts MountReplyEvent to
// the main window, which hands it to OnMountReply.

#include "link/MountStatus.h"
#include "mount/DisplayHolds.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class MotionOwner;
class MountLink;
class MountReplyEvent;
class SheetPage;

class MountSession : public QObject {
    Q_OBJECT
public:
    // The status bar's five panes.
    enum Pane { PaneRa = 0, PaneDec = 1, PaneSide = 2, PaneLst = 3, PaneHourAngle = 4 };

    // What the dispatch asks of the connection it serves.
    class Connection {
    public:
        // Every page that takes part, in tab order.
        virtual std::vector<SheetPage*> ConnectionPages() const = 0;
        // "Display Alt/Az ": the first two panes show Alt and Az.
        virtual bool AltAzDisplay() const = 0;
        // "Disable RA/Dec, Alt/Az": the hour angle is not advanced.
        virtual bool PositionPollingOff() const = 0;
        // A reply was dispatched (the one-second watchdog counts them).
        virtual void CountReply() = 0;

    protected:
        ~Connection() = default;
    };

    MountSession(MountLink& link, MotionOwner& motions, Connection& connection, QObject* parent = nullptr);

    MountStatus& Status() { return m_status; }
    const MountStatus& Status() const { return m_status; }
    DisplayHolds& Holds() { return m_holds; }

    // A new connection: nothing is known of the mount, and the
    // not-initialized prompt may come again.
    void ResetForConnection();
    // The status is shown (the status bar is up): panes are written, the
    // sidereal time is taken and advanced. Hidden: replies are stored but
    // not shown, and sidereal replies are not taken.
    void SetShowing(bool showing) { m_showing = showing; }
    bool Showing() const { return m_showing; }
    // The panes as blank replies leave them (the status bar just shown).
    void ShowBlankStatus();

    // The reader's event: advance the queue, tell a time-out, dispatch.
    void OnMountReply(const MountReplyEvent& reply);
    // One reply with the state it answered (MountRequestState).
    void DispatchReply(int32_t state, const QByteArray& text);
    // While a reply is dispatched: the request number its command was
    // queued with (0: none, or outside a dispatch).
    uint32_t DispatchedRequest() const { return m_dispatchedRequest; }

    // Every poll second: the sidereal time moves on, the hour angle with it.
    void AdvanceSiderealTime();
    void ShowHourAngle();

signals:
    void paneChanged(int pane, const QString& text);
    // The mount's ":V#" answer.
    void firmwareVersion(const QString& version);
    // An accepted position says the mount has not been initialized: once
    // per connection, after the pages have seen that position.
    void mountLooksUninitialized();
    // A reply held bytes its form cannot hold (it is shown as unknown);
    // lineNoisy: enough of them in a row that the user is told, once per
    // connection, that the line is noisy.
    void unusableReply(int32_t state, bool lineNoisy);

private:
    void SetPane(int pane, const QString& text);
    void OnRaReply(const QByteArray& text);
    void OnDecReply(const QByteArray& text);
    void OnAltReply(const QByteArray& text);
    void OnAzReply(const QByteArray& text);
    void OnPierSideReply(const QByteArray& text);
    void OnSiderealReply(const QByteArray& text);

    MountLink& m_link;
    MotionOwner& m_motions;
    Connection& m_connection;
    MountStatus m_status;
    DisplayHolds m_holds;
    NoisyLineWatch m_noise;
    bool m_showing = false;
    bool m_uninitializedTold = false;
    uint32_t m_dispatchedRequest = 0;
};
