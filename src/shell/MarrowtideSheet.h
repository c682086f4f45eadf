#pragma once
// The main window: a fixed-size top-level window with the nine pages as tabs
// and a status bar of five panes. It owns the reader thread, the mount
// status and the polling timers, handles the replies posted by the reader
// thread, and holds the flags with which pages steer polling.
//
// Threads: everything here runs on the user-interface thread. The reader
// thread only posts MountReplyEvent / LinkErrorEvent to this object and
// increments m_reader.m_raReplyCount.

#include "link/CommandEngine.h"
#include "link/MountStatus.h"
#include "shell/PageHooks.h"
#include "shell/PageTable.h"
#include "shell/SheetPage.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class CMarrowtideApp;
class CConfigureDialog;
class CConnectDialog;
class CMarrowtideDlg;
#include <QDialog>
class QLabel;
class QStatusBar;
class QTabWidget;

class CMarrowtideSheet : public QWidget {
    Q_OBJECT
public:
    // Timer ids.
    static constexpr int kPollTimerId = 2;       // one-second poll and watchdog
    static constexpr int kStartupTimerId = 3;    // start-up phase after connecting
    static constexpr int kPulseStartTimerId = 4; // delayed start of pulse guiding
    static constexpr int kPollPeriodMs = 1000;
    static constexpr int kStartupPeriodMs = 60;
    static constexpr int kPulseStartDelayMs = 500;
    // Start-up ticks (about 18 s) and silent seconds before a disconnect.
    static constexpr int kStartupTickLimit = 300;
    static constexpr int kSilentSecondLimit = 10;
    // The command log window tells the sheet it has gone.
    static constexpr QEvent::Type kLogClosedEvent = static_cast<QEvent::Type>(1282);

    enum Pane { PaneRa = 0, PaneDec = 1, PaneSide = 2, PaneLst = 3, PaneHourAngle = 4, PaneCount = 5 };
    static constexpr int kStatusBarHeight = 20;
    static constexpr int kStatusBarGrowth = 25;

    explicit CMarrowtideSheet(CMarrowtideApp& app, QWidget* parent = nullptr);
    ~CMarrowtideSheet() override;

    CMarrowtideApp& App() { return m_app; }
    CConnectDialog* ConnectPage() const { return m_connectPage; }
    QWidget* PulseGuiderPage() const;
    QWidget* ConfigurePage() const;
    CMarrowtideDlg* PulseGuider() const;
    CConfigureDialog* Configure() const;
    // The page of class T, or nullptr when the sheet has none (yet).
    template <class T>
    T* Page() const
    {
        for (const PageSlot& slot : m_pages)
            if (auto* page = dynamic_cast<T*>(slot.widget))
                return page;
        return nullptr;
    }
    // The page with this caption, or nullptr.
    QWidget* PageWidget(const QString& caption) const;
    // Whether page is the page being shown.
    bool IsShown(const QWidget* page) const;
    // Every page that takes part in the connection's life, in tab order.
    std::vector<SheetPage*> ConnectionPages() const;
    QTabWidget* Tabs() const { return m_tabs; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    PageHooks& Hooks() { return m_hooks; }

    // Page set, status bar, window order.
    void ShowConnectPageOnly();
    void AddMountPages();
    void ShowStatusBar(bool show);
    void SetAlwaysOnTop(bool on);
    QString PaneText(int pane) const;
    // Writes a pane whatever the status bar's state (the Connect page's
    // "Disable RA/Dec, Alt/Az" clears panes this way).
    void ForcePaneText(int pane, const QString& text);

    // The Time page's meridian delay in hours, read by the go-to and sync
    // questions; 0 without a Time page.
    double MeridianDelayHours() const;

    // Refuses the named operation ("Close", "Disconnect") with a message
    // while a countdown, a park or pulse guiding runs.
    bool IsBusy(const QString& operation);

    // Polling.
    void OnConnected();
    // Tell every page that takes part that the connection is up, or about
    // to go (the port still open).
    void NotifyConnectionUp();
    void NotifyConnectionGoing();
    void StopPollingTimers();
    void CancelPulseStart();
    void OnTimer(int id);
    bool IsTimerActive(int id) const;

    // Replies.
    void DispatchReply(int32_t state, const QByteArray& text);
    void AdvanceSiderealTime();
    void ShowHourAngle();

    // Command log.
    void OpenLogWindow();
    QDialog* LogWindow() const { return m_logWindow; }
    // The first line of a saved command log: version, firmware, device.
    QString LogHeader() const;

    // Help for the page being shown (request topic when no page matches).
    int HelpTopic(int requestTopic) const;
    void OnHelp(int requestTopic = 0);

    // The close request's questions and the orderly stop; true when the
    // window may close.
    bool CanClose();

    // Flags steering polling and display.
    bool m_connected = false;
    bool m_statusBarShown = false;
    bool m_altAzDisplay = false;
    bool m_positionPollingOff = false;
    bool m_backlashTestOpen = false;
    bool PulseStartPending = false;
    bool m_initPromptShown = false;
    int m_replyCount = 0;
    int m_startupTicks = 0;
    int m_pierSideCountdown = 0;
    int m_timeCountdown = 0;

    MountStatus m_mountStatus;
    MountReader m_reader;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildStatusBar();
    QTimer* TimerFor(int id);
    const QTimer* TimerFor(int id) const;
    void OnMountReply(const MountReplyEvent& reply);
    void OnRaReply(const QByteArray& text);
    void OnDecReply(const QByteArray& text);
    void OnAltReply(const QByteArray& text);
    void OnAzReply(const QByteArray& text);
    void OnPierSideReply(const QByteArray& text);
    void OnSiderealReply(const QByteArray& text);
    void CheckNotInitialized();
    void OnStartupTick();
    void OnPollTick();
    void WatchdogDisconnect(const QString& message);
    // gone: the window destroyed, or nullptr for its posted notice.
    void OnLogWindowClosed(QObject* gone);
    void SetPane(int pane, const QString& text);
    void ShowMessage(const QString& text);
    void StopReader();

    CMarrowtideApp& m_app;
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

    QTimer m_pollTimer;
    QTimer m_startupTimer;
    QTimer m_pulseStartTimer;
    // One-second watchdog: silent seconds in a row, and the reply count at
    // its last reset. Kept across connections.
    int m_silentSeconds = 0;
    int m_watchdogSeenCount = 0;

    QPointer<QDialog> m_logWindow;
    bool m_closing = false;
    bool m_linkErrorShown = false;
};
