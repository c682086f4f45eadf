#pragma once
// The main window: a fixed-size top-level window with the nine pages as tabs
// and a status bar of five panes. It owns the reader thread, the mount
// status and the connection session (connecting, polling, watchdogs, busy
// check: ConnectionSession), handles the replies posted by the reader
// thread and shows what the session says. Pages see it only as PageHost
// (the Connect page as ConnectPageHost), and it sees the application object
// only as AppServices.
//
// Threads: everything here runs on the user-interface thread. The reader
// thread only posts MountReplyEvent / LinkErrorEvent to this object and
// increments m_reader.m_raReplyCount.

#include "link/CommandEngine.h"
#include "link/MountStatus.h"
#include "shell/AppServices.h"
#include "mount/ConnectionSession.h"
#include "mount/MountLayer.h"
#include "mount/PollingControl.h"
#include "shell/PageHooks.h"
#include "shell/PageHost.h"
#include "shell/PageTable.h"
#include "mount/SheetPage.h"
#include "tools/ConnectPageHost.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class CConfigureDialog;
class CConnectDialog;
class CMarrowtideDlg;
#include <QDialog>
class QLabel;
class QStatusBar;
class QTabWidget;

class CMarrowtideSheet : public QWidget,
                         public ConnectPageHost,
                         public PageHost,
                         public PollingControl,
                         private ConnectionSession::View,
                         private MountSession::Connection {
    Q_OBJECT
public:
    // Timer ids (the session's).
    static constexpr ConnectionSession::Timer kPollTimerId = ConnectionSession::kPollTimerId;
    static constexpr ConnectionSession::Timer kStartupTimerId = ConnectionSession::kStartupTimerId;
    static constexpr ConnectionSession::Timer kPulseStartTimerId = ConnectionSession::kPulseStartTimerId;
    // The command log window tells the sheet it has gone.
    static constexpr QEvent::Type kLogClosedEvent = static_cast<QEvent::Type>(1282);

    enum Pane {
        PaneRa = MountSession::PaneRa,
        PaneDec = MountSession::PaneDec,
        PaneSide = MountSession::PaneSide,
        PaneLst = MountSession::PaneLst,
        PaneHourAngle = MountSession::PaneHourAngle,
        PaneCount = 5
    };
    static constexpr int kStatusBarHeight = 20;
    static constexpr int kStatusBarGrowth = 25;

    explicit CMarrowtideSheet(AppServices& app, QWidget* parent = nullptr);
    ~CMarrowtideSheet() override;

    AppServices& App() { return m_app; }
    CConnectDialog* ConnectPage() const { return m_connectPage; }
    QWidget* PulseGuiderPage() const;
    CMarrowtideDlg* PulseGuider() const;
    CConfigureDialog* Configure() const;
    // Every page in tab order; the page of class T, or nullptr when the
    // sheet has none (yet); the page with this caption, or nullptr.
    std::vector<QWidget*> Pages() const;
    template <class T>
    T* Page() const
    {
        for (QWidget* widget : Pages())
            if (auto* page = dynamic_cast<T*>(widget))
                return page;
        return nullptr;
    }
    QWidget* PageWidget(const QString& caption) const;
    // Whether page is the page being shown.
    bool IsShown(const QWidget* page) const override;
    // Every page that takes part in the connection's life, in tab order.
    std::vector<SheetPage*> ConnectionPages() const override;
    QTabWidget* Tabs() const { return m_tabs; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    PageHooks& Hooks() override { return m_hooks; }

    // What pages use (PageHost).
    MountLink& Link() override { return m_app.link(); }
    CommandLog& Log() override { return m_app.log(); }
    const MountStatus& Status() const { return m_mountStatus; }
    QString SiteFilePath() const override { return m_app.SiteFilePath(); }
    QWidget* DialogParent() override { return this; }
    // The firmware version the Connect page shows.
    QString FirmwareVersion() const override;

    // The connection's life and the flags that steer polling.
    ConnectionSession& Session() override { return *m_session; }
    const ConnectionSession& Session() const { return *m_session; }
    bool IsConnected() const { return m_session->IsConnected(); }
    void SetPositionPollingOff(bool off) { m_session->SetPositionPollingOff(off); }
    void SetAltAzDisplay(bool on) { m_session->SetAltAzDisplay(on); }
    void SetBacklashTestOpen(bool open) { m_session->SetBacklashTestOpen(open); }

    // What moves the mount now: every path that moves it declares itself.
    MotionOwner& Motions() { return m_mount->Motions(); }
    MountLayer& Mount() override { return *m_mount; }
    // PollingControl: the side of pier and the time in this many poll seconds.
    void SetStatusQueriesIn(int seconds) override { m_session->SetStatusQueriesIn(seconds); }
    void RequestPulseStart() override { m_session->RequestPulseStart(); }
    // PollingControl: work that needs the right ascension every second (a
    // park's slew east, guiding) takes the display: the Connect page's display boxes are disabled and their
    // choice set aside until the last holder lets go (then it applies again).
    void HoldDisplay(const QString& who) override;
    void ReleaseDisplay(const QString& who) override;

    // Page set, status bar, window order.
    void ShowConnectPageOnly();
    void AddMountPages();
    void ShowStatusBar(bool show);
    void SetAlwaysOnTop(bool on) override;
    QString PaneText(int pane) const;
    // Writes a pane whatever the status bar's state (the Connect page's
    // "Disable RA/Dec, Alt/Az" clears panes this way).
    void ForcePaneText(int pane, const QString& text);
    void ClearPositionPanes() override;
    QString LastOpenError() const override;

    // The Time page's meridian delay in hours, read by the go-to and sync
    // questions; 0 without a Time page.
    double MeridianDelayHours() const override;

    // Refuses the named operation ("Close", "Disconnect") with a message
    // while a page is busy (a countdown, a park, pulse guiding).
    bool IsBusy(const QString& operation) { return m_session->IsBusy(operation); }
    // The refusal IsBusy would show, without showing it; empty when idle.
    QString BusyReason(const QString& operation) const { return m_session->BusyReason(operation); }

    // Polling (the session's).
    void OnConnected() { m_session->OnConnected(); }
    void CancelPulseStart() override { m_session->CancelPulseStart(); }
    void OnTimer(ConnectionSession::Timer which) { m_session->OnTimer(which); }
    bool IsTimerActive(ConnectionSession::Timer which) const { return m_session->IsTimerActive(which); }

    // Replies (the mount layer's dispatch).
    void DispatchReply(int32_t state, const QByteArray& text) { m_mount->Session().DispatchReply(state, text); }
    // While a reply is dispatched: the request number its command was
    // queued with (0: none, or outside a dispatch). A page compares it with
    // what QueueRequest handed it to know its own answer.
    uint32_t DispatchedRequest() const override { return m_mount->Session().DispatchedRequest(); }
    void AdvanceSiderealTime() { m_mount->Session().AdvanceSiderealTime(); }

    // Command log.
    void OpenLogWindow() override;
    QDialog* LogWindow() const { return qobject_cast<QDialog*>(m_logWindow.data()); }
    // The first line of a saved command log: version, firmware, device.
    QString LogHeader() const;

    // Help for the page being shown (request topic when no page matches).
    int HelpTopic(int requestTopic) const;
    void OnHelp(int requestTopic = 0) override;

    // The close request's questions and the orderly stop; true when the
    // window may close.
    bool CanClose();
    // The orderly stop of a close request without its questions: pages end
    // their work, the polling timers stop, the reader thread ends and the
    // port closes.
    void StopForClose();
    // The orderly stop, then the window closes without asking anything
    // (the last client of an automation copy has let go).
    void CloseWithoutQuestions();

    // Display state.
    bool m_statusBarShown = false;

    // The mount layer, made before the pages; the mount's status is its
    // session's.
    std::unique_ptr<MountLayer> m_mount;
    MountStatus& m_mountStatus;
    MountReader m_reader;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // ConnectionSession::View
    bool IgnoreTimeouts() const override;
    void ResetForConnection() override;
    void ShowConnected(bool connected) override;
    void ShowMessage(const QString& text) override;
    void OnPollSecond() override { AdvanceSiderealTime(); }
    void BeginRecord(const QString& device) override;
    void EndRecord() override;
    // MountSession::Connection
    bool AltAzDisplay() const override { return m_session->AltAzDisplay(); }
    bool PositionPollingOff() const override { return m_session->PositionPollingOff(); }
    void CountReply() override { m_session->CountReply(); }
    void ShowNotAnswering(bool notAnswering) override;

    void BuildStatusBar();
    // The mount looks uninitialized: the initialization is offered.
    void OfferInitialization();
    // gone: the window destroyed, or nullptr for its posted notice.
    void OnLogWindowClosed(QObject* gone);
    void StopReader();

    AppServices& m_app;
    PageHooks m_hooks;
    QTabWidget* m_tabs = nullptr;
    struct PageSlot {
        const PageSpec* spec;
        QWidget* widget;
    };
    std::vector<PageSlot> m_pages; // tab order
    CConnectDialog* m_connectPage = nullptr;
    QStatusBar* m_statusBar = nullptr;
    std::array<QLabel*, PaneCount> m_panes{};

    std::unique_ptr<ConnectionSession> m_session;

    // The user turned to another page: the page left may refuse.
    void OnPageChanged();
    QWidget* m_shownPage = nullptr;
    bool m_changingPages = false;

    // Held as a QObject: the window's destroyed signal comes when it is no
    // longer a dialog, and a QPointer<QDialog> would cast it to one.
    QPointer<QObject> m_logWindow;
    bool m_closing = false;
    bool m_linkErrorShown = false;
};
