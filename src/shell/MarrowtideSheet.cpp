#include "shell/MarrowtideSheet.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"
#include "shell/AppTitle.h"
#include "shell/ConnectionRecord.h"
#include "shell/NightVision.h"
#include "link/PortDevices.h"
#include "link/PortDoctor.h"
#include "setup/MountInitRunner.h"
#include "shell/SettingsStore.h"
#include "tools/ConnectDialog.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuidingHooks.h"
#include "guiding/PulseGuiderPage.h"
#include "setup/TimePage.h"
#include "shell/CommandLogDialog.h"
#include "shell/HelpWindow.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>

#include <string_view>
#include <system_error>

namespace {

const char* const kNotInitializedMessage =
    "Your mount is not yet initialized. You can initialize and unpark now (or later by clicking "
    "'Init Mount').";
const char* const kInitCanceledMessage =
    "Initialization Canceled! You can initialize/unpark later from Park/Rate Page.";
const char* const kCloseCaption = "Close Marrowtide";
constexpr int kMargin = 7;

} // namespace

CMarrowtideSheet::CMarrowtideSheet(AppServices& app, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      m_mount(std::make_unique<MountLayer>(app.link(), static_cast<PollingControl&>(*this),
                                           static_cast<MountSession::Connection&>(*this))),
      m_mountStatus(m_mount->Session().Status()), m_reader(app.link()), m_app(app)
{
    setWindowTitle(QString::fromLatin1(kSheetCaption));
    setObjectName(QStringLiteral("marrowtideSheet"));
    setWindowIcon(QApplication::windowIcon());

    m_session = std::make_unique<ConnectionSession>(app.link(), m_reader, static_cast<ConnectionSession::View&>(*this));
    m_session->SetAltAzDisplay(
        SettingsStore::ReadFlag(QStringLiteral("Settings"), QStringLiteral("QueryAltAz"), false));
    // A direction held from outside the pages ends with the connection.
    m_session->Attach(m_mount.get());
    // Timer 4 expired: pulse guiding starts now.
    connect(m_session.get(), &ConnectionSession::pulseStartDue, this, [this] { m_mount->Guiding().StartPulseGuiding(); });

    // Pages in tab order.
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pages"));
    for (const PageSpec& spec : SheetPages()) {
        QWidget* page = spec.make(*this, *this);
        m_pages.push_back({&spec, page});
        m_tabs->addTab(page, tr(spec.caption));
    }
    m_connectPage = Page<CConnectDialog>();
    m_shownPage = m_tabs->currentWidget();
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { OnPageChanged(); });
    m_hooks.runMountInit = [this](bool unparkInitially, const QString& message) {
        return RunMountInitialization(*this, unparkInitially, message);
    };

    // The window keeps one size whichever pages are present: the largest.
    const QSize tabsSize = m_tabs->sizeHint();
    m_tabs->setGeometry(kMargin, kMargin, tabsSize.width(), tabsSize.height());
    setFixedSize(tabsSize.width() + 2 * kMargin, tabsSize.height() + 2 * kMargin);

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { OnHelp(0); });
    // Night vision from any page and any window of the program.
    auto* night = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
    night->setObjectName(QStringLiteral("nightVisionShortcut"));
    night->setContext(Qt::ApplicationShortcut);
    connect(night, &QShortcut::activated, this, [] { NightVision::Instance().Toggle(); });

    // What the reply dispatch says.
    MountSession& replies = m_mount->Session();
    connect(&replies, &MountSession::paneChanged, this, &CMarrowtideSheet::ForcePaneText);
    connect(&replies, &MountSession::firmwareVersion, this,
            [this](const QString& version) { m_connectPage->SetFirmwareVersion(version); });
    connect(&replies, &MountSession::mountLooksUninitialized, this, &CMarrowtideSheet::OfferInitialization);
    connect(&replies, &MountSession::unusableReply, this, [this](int32_t state, bool lineNoisy) {
        m_app.log().LogError(QString::fromLatin1(kUnusableReplyLog).arg(QLatin1String(StateName(state))));
        if (lineNoisy) { // a box that does not hold up the replies
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kAppTitle),
                                        QString::fromLatin1(kNoisyLineNotice), QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("noisyLineBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });

    // Window initialisation.
    if (CMarrowtideDlg* pulseGuider = PulseGuider(); pulseGuider && Configure())
        LoadGuideSettingsInto(*pulseGuider, *Configure());
    ShowConnectPageOnly();
    m_app.link().SetEventTarget(this);
    try {
        m_reader.Start();
    } catch (const std::system_error& e) {
        // Without the reader no reply arrives; the start-up watchdog then
        // disconnects any connection.
        qWarning("The reader thread could not be started: %s", e.what());
    }
    BuildStatusBar();
    m_connectPage->OnFirstShow();
}

CMarrowtideSheet::~CMarrowtideSheet()
{
    // The orderly stop (a no-op after a close request's), then the pages:
    // their destructors still use the session and the link (the PEM page
    // ends an open backlash test through the session).
    m_session->End(ConnectionSession::Cause::Closing);
    delete m_logWindow.data();
    m_tabs->disconnect(this);
    // The window goes out of view first, as it would before its children go
    // anyway: no focus change may reach a page half destroyed.
    hide();
    // Every page goes now, in or out of the tabs (a page taken out of them
    // at a disconnect is the window's child): the mount layer they use goes
    // with the window's members, before the window's children would.
    for (const PageSlot& slot : m_pages)
        delete slot.widget;
    m_pages.clear();
    m_connectPage = nullptr;
    m_shownPage = nullptr;
    delete m_tabs;
    m_tabs = nullptr;
    m_session.reset();
    StopReader();
    m_app.log().SetWindowOpen(false);
    // Replies posted to a window that no longer exists are dropped.
    m_app.link().SetEventTarget(nullptr);
    QCoreApplication::removePostedEvents(this);
}

QWidget* CMarrowtideSheet::PulseGuiderPage() const
{
    return PulseGuider();
}

// The result can be null, so callers test it before use, as the constructor does.
CMarrowtideDlg* CMarrowtideSheet::PulseGuider() const
{
    return Page<CMarrowtideDlg>();
}

CConfigureDialog* CMarrowtideSheet::Configure() const
{
    return Page<CConfigureDialog>();
}

// Includes the pages that are out of the tabs while disconnected; the order is that of the page
// table.
std::vector<QWidget*> CMarrowtideSheet::Pages() const
{
    std::vector<QWidget*> pages;
    pages.reserve(m_pages.size());
    for (const PageSlot& slot : m_pages)
        pages.push_back(slot.widget);
    return pages;
}

// Compares with the untranslated caption from the table, not with the text on the tab, and gives
// null when no page matches.
QWidget* CMarrowtideSheet::PageWidget(const QString& caption) const
{
    for (const PageSlot& slot : m_pages)
        if (caption == QLatin1String(slot.spec->caption))
            return slot.widget;
    return nullptr;
}

// Pages not derived from SheetPage are left out. Being in the tabs does not matter, so hidden
// pages get replies too.
std::vector<SheetPage*> CMarrowtideSheet::ConnectionPages() const
{
    std::vector<SheetPage*> pages;
    for (const PageSlot& slot : m_pages)
        if (auto* page = dynamic_cast<SheetPage*>(slot.widget))
            pages.push_back(page);
    return pages;
}

void CMarrowtideSheet::StopReader()
{
    m_reader.Stop();
}

// ---------------------------------------------------------------- pages

void CMarrowtideSheet::OnPageChanged()
{
    // The tab has already changed when the signal arrives, so m_shownPage still names the page
    // being left. A refusal can therefore only be carried out by switching back.
    QWidget* previous = m_shownPage;
    m_shownPage = m_tabs->currentWidget();
    // No question is asked while the window itself changes tabs, or when the old page has been
    // taken out of the tabs.
    if (m_changingPages || !previous || previous == m_shownPage || m_tabs->indexOf(previous) < 0)
        return;
    auto* page = dynamic_cast<SheetPage*>(previous);
    if (!page || page->CanLeave())
        return;
    // Back to the page the user could not leave.
    const QScopedValueRollback guard(m_changingPages, true);
    // This emits currentChanged again. The nested call sees m_changingPages and returns, so the
    // page that was refused is not asked whether it can be left.
    m_tabs->setCurrentWidget(previous);
    m_shownPage = previous;
}

void CMarrowtideSheet::ShowConnectPageOnly()
{
    const QScopedValueRollback guard(m_changingPages, true);
    // Selected before the others go, so that removing them does not make one mount page after
    // another current.
    m_tabs->setCurrentWidget(m_connectPage);
    for (const PageSlot& slot : m_pages) {
        const int index = m_tabs->indexOf(slot.widget);
        if (!slot.spec->mountPage || index < 0)
            continue;
        // removeTab does not delete the page. The index is looked up afresh for each page because
        // every removal shifts the tabs behind it.
        m_tabs->removeTab(index);
        slot.widget->setParent(this); // kept, hidden, until the pages come back
        slot.widget->hide();
    }
}

void CMarrowtideSheet::AddMountPages()
{
    const QScopedValueRollback guard(m_changingPages, true);
    // Re-inserted in table order, each after the pages before it.
    int index = 0;
    // The index counts pages already present as well. With Connect alone in the tabs and two mount
    // pages after it in the table, Connect keeps 0 and the others go in at 1 and 2.
    for (const PageSlot& slot : m_pages) {
        if (m_tabs->indexOf(slot.widget) < 0)
            m_tabs->insertTab(index, slot.widget, tr(slot.spec->caption));
        ++index;
    }
}

bool CMarrowtideSheet::IsShown(const QWidget* page) const
{
    return m_tabs->currentWidget() == page;
}

// ---------------------------------------------------------------- status bar

void CMarrowtideSheet::BuildStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(false);
    const int w = width() - 50;
    // Integer shares of the width less 50: a window 650 wide gives 120, 120, 85 and 120, and the
    // last pane stretches over what is left.
    const int widths[PaneCount - 1] = {w / 5, w / 5, w / 7, w / 5};
    for (int i = 0; i < PaneCount; ++i) {
        auto* pane = new QLabel(m_statusBar);
        pane->setObjectName(QStringLiteral("pane%1").arg(i));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setTextFormat(Qt::PlainText);
        if (i < PaneCount - 1) {
            pane->setFixedWidth(widths[i]);
            m_statusBar->addWidget(pane);
        } else {
            m_statusBar->addWidget(pane, 1);
        }
        m_panes[static_cast<size_t>(i)] = pane;
    }
    m_statusBar->hide();
}

void CMarrowtideSheet::ShowStatusBar(bool show)
{
    if (show) {
        if (m_statusBar->isVisible() || m_statusBarShown)
            return;
        const int w = width();
        const int h = height();
        setFixedSize(w, h + kStatusBarGrowth);
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        m_statusBar->setGeometry(10, h, w + 2 * border - 20, kStatusBarHeight);
        m_statusBar->show();
        m_statusBarShown = true;
        m_mount->Session().SetShowing(true);
        m_mount->Session().ShowBlankStatus();
    } else {
        if (!m_statusBar->isVisible() && !m_statusBarShown)
            return;
        m_statusBarShown = false;
        m_mount->Session().SetShowing(false);
        setFixedSize(width(), height() - kStatusBarGrowth);
        m_statusBar->setGeometry(0, 0, 0, 0);
        m_statusBar->hide();
    }
}

void CMarrowtideSheet::ForcePaneText(int pane, const QString& text)
{
    if (pane >= 0 && pane < PaneCount)
        m_panes[static_cast<size_t>(pane)]->setText(text);
}

// Writes past the SetPane test so that the panes are emptied even while the bar is hidden. The
// pier side and sidereal time panes keep their text.
void CMarrowtideSheet::ClearPositionPanes()
{
    ForcePaneText(PaneRa, QString());
    ForcePaneText(PaneDec, QString());
    ForcePaneText(PaneHourAngle, QString());
}

// The device is looked up from the port number stored in the settings, while the error number and
// text come from the link, so the two belong together only as long as the stored port is the one
// that was tried.
QString CMarrowtideSheet::LastOpenError() const
{
    // The system's reason, and what the port doctor makes of it.
    const int port = SettingsStore::ReadInt(QStringLiteral("Comm"), QStringLiteral("Port"), 0, 0, kMaxPortNumber);
    return PortDoctor(SystemPortView())
        .OpenFailureText(DeviceForPort(port), m_app.link().LastOpenErrno(), m_app.link().LastOpenError());
}

QString CMarrowtideSheet::PaneText(int pane) const
{
    return pane >= 0 && pane < PaneCount ? m_panes[static_cast<size_t>(pane)]->text() : QString();
}

void CMarrowtideSheet::SetAlwaysOnTop(bool on)
{
    const bool current = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (current != on) {
        // Changing a window flag makes Qt hide the window, so its place and visibility are noted
        // first and restored afterwards. A window that was hidden stays hidden.
        const QPoint where = pos();
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible) {
            move(where);
            show();
        }
    }
    if (!on && isVisible())
        raise();
}

QString CMarrowtideSheet::FirmwareVersion() const
{
    return m_connectPage ? m_connectPage->FirmwareVersion() : QString();
}

// Zero also stands for a missing time page, so callers cannot tell that from a delay of zero.
double CMarrowtideSheet::MeridianDelayHours() const
{
    const CTimeDialog* time = Page<CTimeDialog>();
    return time ? time->MeridianDelayHours() : 0.0;
}

// ---------------------------------------------------------------- busy, help, close

void CMarrowtideSheet::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, this);
    box.exec();
}

int CMarrowtideSheet::HelpTopic(int requestTopic) const
{
    // The current page decides the topic and may refine the one from its table entry; requestTopic
    // counts only when the current widget is none of the pages.
    const QWidget* current = m_tabs->currentWidget();
    for (const PageSlot& slot : m_pages) {
        if (slot.widget != current)
            continue;
        if (const auto* page = dynamic_cast<const SheetPage*>(slot.widget))
            return page->HelpContext(slot.spec->helpContext);
        return slot.spec->helpContext;
    }
    return requestTopic;
}

void CMarrowtideSheet::OnHelp(int requestTopic)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A widget that holds the mouse grab would keep taking the clicks meant for the help window.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const bool shown = ShowHelpTopic(window(), HelpTopic(requestTopic));
    // Restored before the failure message, so that the box does not appear under a wait cursor.
    QApplication::restoreOverrideCursor();
    if (!shown)
        ShowMessage(QStringLiteral("Failed to launch help."));
}

// Not a mere query: a true result means the session and the reader have already been stopped, so
// the caller must go on and close. A refusal at any question leaves them running.
bool CMarrowtideSheet::CanClose()
{
    if (IsBusy(QStringLiteral("Close")))
        return false;
    // The automation option skips this question only; the busy test and the rate warning still
    // apply.
    if (!m_app.StartedWithAutomationOption() && m_connectPage->AskOkToExit()) {
        if (QMessageBox::question(this, QString::fromLatin1(kCloseCaption), QStringLiteral("OK to Exit?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return false;
    }
    // Either rate is enough: RA 0.5 with Dec 0.0 brings up the warning. No is the default button,
    // so a stray Enter keeps the window open.
    if (m_app.link().m_raRate != 0.0 || m_app.link().m_decRate != 0.0) {
        if (QMessageBox::question(
                this, QString::fromLatin1(kCloseCaption),
                QStringLiteral("WARNING: RA Rate and/or Dec Rate is not zero! Exit Marrowtide anyway?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return false;
    }
    StopForClose();
    return true;
}

void CMarrowtideSheet::StopForClose()
{
    m_session->End(ConnectionSession::Cause::Closing);
    StopReader();
    if (QDialog* window = LogWindow())
        window->close();
}

void CMarrowtideSheet::CloseWithoutQuestions()
{
    if (m_closing)
        return;
    StopForClose();
    // Set before close(), so closeEvent accepts at once, asks nothing and does not call
    // OnSheetClosed.
    m_closing = true;
    close();
}

void CMarrowtideSheet::closeEvent(QCloseEvent* e)
{
    if (m_closing) {
        e->accept();
        return;
    }
    if (!CanClose()) {
        e->ignore();
        return;
    }
    // Set before the application is told, so that a further close event raised from OnSheetClosed
    // is accepted without asking again.
    m_closing = true;
    e->accept();
    m_app.OnSheetClosed();
}

// ---------------------------------------------------------------- connection

bool CMarrowtideSheet::IgnoreTimeouts() const
{
    return m_connectPage->IgnoreTimeouts();
}

void CMarrowtideSheet::ResetForConnection()
{
    m_linkErrorShown = false;
    m_app.log().ResetTimeoutCount();
    m_mount->Session().ResetForConnection();
}

void CMarrowtideSheet::BeginRecord(const QString& device)
{
    ConnectionRecord::Begin(m_app.log(), device, std::chrono::system_clock::now());
}

void CMarrowtideSheet::EndRecord()
{
    ConnectionRecord::End(m_app.log());
}

void CMarrowtideSheet::ShowNotAnswering(bool notAnswering)
{
    // Over the panes: what they show is no longer fresh.
    if (notAnswering)
        m_statusBar->showMessage(QStringLiteral("The mount is not answering: no reply to the last polls."));
    else
        m_statusBar->clearMessage();
}

void CMarrowtideSheet::ShowConnected(bool connected)
{
    if (connected) {
        AddMountPages();
        ShowStatusBar(true);
    } else {
        ShowConnectPageOnly();
        ShowStatusBar(false);
        // The pages have ended their work; nothing of it is left claimed.
        m_mount->OnConnectionGone();
        if (DisplayHolds& holds = m_mount->Session().Holds(); holds.Held()) {
            holds.Clear();
            if (m_connectPage) {
                m_connectPage->SetDisplayOptionsEnabled(true);
                m_connectPage->ApplyDisplayOptions();
            }
        }
    }
}

void CMarrowtideSheet::HoldDisplay(const QString& who)
{
    m_mount->Session().Holds().Hold(who);
    if (m_connectPage)
        m_connectPage->SetDisplayOptionsEnabled(false);
    SetAltAzDisplay(false);
    SetPositionPollingOff(false);
}

void CMarrowtideSheet::ReleaseDisplay(const QString& who)
{
    if (!m_mount->Session().Holds().Release(who) || !m_connectPage)
        return;
    m_connectPage->SetDisplayOptionsEnabled(true);
    m_connectPage->ApplyDisplayOptions();
}

// ---------------------------------------------------------------- replies

bool CMarrowtideSheet::event(QEvent* e)
{
    if (e->type() == MountReplyEvent::kType) {
        m_mount->Session().OnMountReply(*static_cast<MountReplyEvent*>(e));
        return true;
    }
    if (e->type() == LinkErrorEvent::kType) {
        // A vanished device fails reads and writes alike: one box per
        // connection, and none for a connection that has ended.
        if (m_linkErrorShown || !m_app.link().IsOfThisConnection(static_cast<LinkErrorEvent*>(e)->connection))
            return true;
        m_linkErrorShown = true;
        // A device that went away ends the connection at once, as the
        // watchdog would (every page ends its work), without the wait.
        if (static_cast<LinkErrorEvent*>(e)->deviceGone && m_session->IsConnected())
            m_session->End(ConnectionSession::Cause::Watchdog);
        auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(kAppTitle),
                                    static_cast<LinkErrorEvent*>(e)->message, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("linkErrorBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return true;
    }
    if (e->type() == kLogClosedEvent) {
        OnLogWindowClosed(nullptr);
        return true;
    }
    return QWidget::event(e);
}

void CMarrowtideSheet::OfferInitialization()
{
    const QString message = QString::fromLatin1(kNotInitializedMessage);
    bool confirmed = false;
    if (m_hooks.runMountInit) {
        confirmed = m_hooks.runMountInit(true, message);
    } else {
        // Until the initialization dialog exists, the question stands alone.
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle), message,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("initPromptBox"));
        confirmed = box.exec() == QMessageBox::Yes;
    }
    if (!confirmed)
        ShowMessage(QString::fromLatin1(kInitCanceledMessage));
}

// ---------------------------------------------------------------- command log

void CMarrowtideSheet::OpenLogWindow()
{
    if (m_logWindow)
        return;
    CommandLog& log = m_app.log();
    auto* window = new CCommandLogDialog(log, this);
    window->setObjectName(QStringLiteral("commandLogWindow"));
    window->SetHeaderSource([this] { return LogHeader(); });
    m_logWindow = window;
    log.SetWindowOpen(true);
    // The window can be destroyed in several ways, and this signal covers them all, so the log
    // learns that no window is open.
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { OnLogWindowClosed(gone); });
    window->show();
    // Shows the timeouts counted before the window was opened.
    window->SetTimeoutCount(log.TimeoutCount());
}

QString CMarrowtideSheet::LogHeader() const
{
    // Without a port and a known version the line ends "firmware unknown; device none". The three
    // values go in through one arg call, so a percent sign in a device path is not taken for a
    // placeholder.
    const int port = m_connectPage->PortIndex();
    const QString device = port > 0 ? DeviceForPort(port) : QStringLiteral("none");
    QString firmware = m_connectPage->FirmwareVersion();
    if (firmware.isEmpty())
        firmware = QStringLiteral("unknown");
    return QStringLiteral("Marrowtide %1 command log; firmware %2; device %3")
        .arg(QLatin1String(MARROWTIDE_VERSION), firmware, device);
}

void CMarrowtideSheet::OnLogWindowClosed(QObject* gone)
{
    // The window's own notice may come while it still exists, or after a
    // newer window has been opened: only the current window's end counts.
    if (m_logWindow && m_logWindow.data() != gone)
        return;
    // Reached when the current window has gone or is the one named. If window A is destroyed after
    // B was opened, the test above returns and B stays registered.
    m_logWindow = nullptr;
    m_app.log().SetWindowOpen(false);
    if (m_connectPage)
        m_connectPage->SetLogButtonEnabled(true);
}
