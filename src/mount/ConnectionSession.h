#pragma once
// The life of one connection to the mount, from opening the port to closing
// it: the connect and disconnect sequences, the start-up phase (timer 3),
// the one-second poll (timer 2) with both watchdogs, the delayed start of
// pulse guiding (timer 4), the busy check, and the flags with which pages
// steer polling. It has no widgets: the main window shows what it says
// and keeps the connection's record (through View), and pages take part
// through SheetPage.
//
// States:
//   Disconnected --Connect--> StartingUp --first RA reply, link idle--> Polling
//   StartingUp/Polling --Disconnect (user, refused while busy)--> Ending
//   StartingUp/Polling --watchdog, closing (never refused)------> Ending
//   Ending --pages told, stop commands written, port closed--> Disconnected
// In Ending the port is still open and queued stop commands are written at
// once, so the stop commands pages send when told reach the mount (a query,
// go-to or sync, from a page shown meanwhile, is refused); nothing else
// of the connection (queue, outstanding command, timers, pending pulse
// start) survives it.
//
// User-interface thread only. The reader thread only counts RA replies in
// MountReader::m_raReplyCount, which the start-up phase reads.

#include "mount/SheetPage.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class MountLink;
class MountReader;

class ConnectionSession : public QObject {
    Q_OBJECT
public:
    // The session's three timers, by their ids.
    enum class Timer {
        Poll = 2,       // one-second poll and watchdog
        Startup = 3,    // start-up phase after connecting
        PulseStart = 4, // delayed start of pulse guiding
    };
    static constexpr Timer kPollTimerId = Timer::Poll;
    static constexpr Timer kStartupTimerId = Timer::Startup;
    static constexpr Timer kPulseStartTimerId = Timer::PulseStart;
    static constexpr int kPollPeriodMs = 1000;
    static constexpr int kStartupPeriodMs = 60;
    static constexpr int kPulseStartDelayMs = 500;
    // Start-up ticks (about 18 s) and silent seconds before a disconnect.
    static constexpr int kStartupTickLimit = 300;
    static constexpr int kSilentSecondLimit = 10;

    enum class State { Disconnected, StartingUp, Polling, Ending };
    // Why a connection ends.
    enum class Cause { User, Watchdog, Closing };

    // What the session asks of the main window.
    class View {
    public:
        virtual ~View() = default;
        // Every page and object that takes part, in tab order.
        virtual std::vector<SheetPage*> ConnectionPages() const = 0;
        // The Connect page's "Ignore Mount Timeouts".
        virtual bool IgnoreTimeouts() const = 0;
        // Connecting: forget what was known of the last mount (status,
        // the not-initialised prompt, the time-out count).
        virtual void ResetForConnection() = 0;
        // The page set and status bar of a connected (or disconnected) mount.
        virtual void ShowConnected(bool connected) = 0;
        // A message box with an OK button.
        virtual void ShowMessage(const QString& text) = 0;
        // Every tick of the one-second poll, after its queries.
        virtual void OnPollSecond() = 0;
        // The connection's record of its command log lines: begun before
        // its first command (device names it), ended once its port closed.
        virtual void BeginRecord(const QString& device) = 0;
        virtual void EndRecord() = 0;
        // The mount has left polls unanswered (from the second in a row),
        // or answers again.
        virtual void ShowNotAnswering(bool notAnswering) { (void)notAnswering; }
    };

    ConnectionSession(MountLink& link, MountReader& reader, View& view, QObject* parent = nullptr);
    ~ConnectionSession() override;

    State CurrentState() const { return m_state; }
    // Connected: starting up or polling.
    bool IsConnected() const { return m_state == State::StartingUp || m_state == State::Polling; }

    // The connect sequence: opens COM port (0 opens nothing), queues "#" and
    // ":U#", queues the version and gain queries, starts the start-up phase,
    // shows the mount pages and tells every page. False when the port could
    // not be opened (the reason in MountLink::LastOpenError()); nothing else
    // then happens.
    bool Connect(int port);
    // The second half of Connect, once the port is open and "#" and ":U#"
    // are queued (again while connected: the start-up phase starts over).
    void OnConnected();
    // The user's Disconnect: refused (false, after telling the user) while
    // IsBusy("Disconnect"); otherwise End(Cause::User).
    bool Disconnect();
    // Ends the connection whatever runs: pages are told (they stop what they
    // started, with their stop commands), the timers stop, the port closes
    // and (unless closing) only the Connect page is left. Also tidies up
    // when not connected.
    void End(Cause cause);

    // Refuses the named operation ("Close", "Disconnect") with the first
    // busy page's message; true when refused.
    bool IsBusy(const QString& operation);
    // The refusal IsBusy would show, without showing it; empty when idle.
    QString BusyReason(const QString& operation) const;
    // Whether a page other than except is busy (its BusyMessage).
    bool PageBusyBesides(const SheetPage* except) const;

    // Objects with work of their own that are not pages (a dialog) take
    // part while attached.
    void Attach(SheetPage* participant);
    void Detach(SheetPage* participant);

    // Flags pages steer polling with.
    // "Disable RA/Dec, Alt/Az": no position queries, no one-second watchdog.
    void SetPositionPollingOff(bool off) { m_positionPollingOff = off; }
    bool PositionPollingOff() const { return m_positionPollingOff; }
    // "Display Alt/Az ": also query (and show) altitude and azimuth.
    void SetAltAzDisplay(bool on) { m_altAzDisplay = on; }
    bool AltAzDisplay() const { return m_altAzDisplay; }
    // The backlash test dialog is open: no poll queries, no watchdog.
    void SetBacklashTestOpen(bool open) { m_backlashTestOpen = open; }
    bool BacklashTestOpen() const { return m_backlashTestOpen; }
    // The side of pier and the time are queried in this many poll seconds
    // (0 or 1: on the next tick).
    void SetStatusQueriesIn(int seconds);
    int PierSideCountdown() const { return m_pierSideCountdown; }
    int TimeCountdown() const { return m_timeCountdown; }

    // Delayed start of pulse guiding: the next poll tick arms timer 4,
    // whose expiry emits pulseStartDue(). Cancelled in both its stages by
    // CancelPulseStart and by the end of the connection.
    void RequestPulseStart() { m_pulseStartPending = true; }
    void CancelPulseStart();
    bool PulseStartPending() const { return m_pulseStartPending; }

    // The main window dispatched a reply (the one-second watchdog counts them).
    void CountReply();
    // Polls in a row without a reply before the status bar says so.
    static constexpr int kNotAnsweringPolls = 2;
    int ReplyCount() const { return m_replyCount; }
    int StartupTicks() const { return m_startupTicks; }

    // A tick of one of the timers (tests drive them tick by tick).
    void OnTimer(Timer which);
    bool IsTimerActive(Timer which) const;

signals:
    // Timer 4 expired: start pulse guiding now.
    void pulseStartDue();

private:
    void StopTimers();
    void OnStartupTick();
    void OnPollTick();
    void WatchdogEnd(const QString& message);
    std::vector<SheetPage*> Participants() const;

    MountLink& m_link;
    MountReader& m_reader;
    View& m_view;
    State m_state = State::Disconnected;
    std::vector<SheetPage*> m_attached;

    QTimer m_pollTimer;
    QTimer m_startupTimer;
    QTimer m_pulseStartTimer;

    bool m_positionPollingOff = false;
    bool m_altAzDisplay = false;
    bool m_backlashTestOpen = false;
    bool m_pulseStartPending = false;
    int m_replyCount = 0;
    int m_startupTicks = 0;
    int m_pierSideCountdown = 0;
    int m_timeCountdown = 0;
    // One-second watchdog: silent seconds in a row, and the reply count at
    // its last reset. Kept across connections.
    int m_silentSeconds = 0;
    int m_watchdogSeenCount = 0;
    // Position polls in a row without a reply, and the reply count at the
    // last poll; whether the view says the mount is not answering.
    int m_unansweredPolls = 0;
    int m_repliesAtLastPoll = 0;
    bool m_notAnswering = false;
    void SetNotAnswering(bool notAnswering);
};
