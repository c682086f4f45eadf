#include "mount/ConnectionSession.h"

#include "link/MountLink.h"
#include "mount/FixedCommand.h"
#include "link/PortDevices.h"
#include "link/PortDoctor.h"

#include <algorithm>

ConnectionSession::ConnectionSession(MountLink& link, MountReader& reader, View& view, QObject* parent)
    : QObject(parent), m_link(link), m_reader(reader), m_view(view)
{
    m_pollTimer.setInterval(kPollPeriodMs);
    m_startupTimer.setInterval(kStartupPeriodMs);
    m_startupTimer.setTimerType(Qt::PreciseTimer);
    m_pulseStartTimer.setInterval(kPulseStartDelayMs);
    m_pulseStartTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { OnTimer(kPollTimerId); });
    connect(&m_startupTimer, &QTimer::timeout, this, [this] { OnTimer(kStartupTimerId); });
    connect(&m_pulseStartTimer, &QTimer::timeout, this, [this] { OnTimer(kPulseStartTimerId); });
}

ConnectionSession::~ConnectionSession()
{
    StopTimers();
}

std::vector<SheetPage*> ConnectionSession::Participants() const
{
    std::vector<SheetPage*> all = m_view.ConnectionPages();
    all.insert(all.end(), m_attached.begin(), m_attached.end());
    return all;
}

bool ConnectionSession::PageBusyBesides(const SheetPage* except) const
{
    for (const SheetPage* page : m_view.ConnectionPages()) {
        if (page != except && !page->BusyMessage().isEmpty())
            return true;
    }
    return false;
}

void ConnectionSession::Attach(SheetPage* participant)
{
    if (participant && std::find(m_attached.begin(), m_attached.end(), participant) == m_attached.end())
        m_attached.push_back(participant);
}

void ConnectionSession::Detach(SheetPage* participant)
{
    std::erase(m_attached, participant);
}

// ---------------------------------------------------------------- connect, end

bool ConnectionSession::Connect(int port)
{
    if (IsConnected())
        return true;
    if (port != 0 && !m_link.OpenMountPort(port))
        return false;
    m_view.BeginRecord(port != 0 ? DeviceForPort(port) : QStringLiteral("no port"));
    QueueFixedCommand(m_link, QByteArrayLiteral("#"));
    QueueFixedCommand(m_link, QByteArrayLiteral(":U#"));
    OnConnected();
    return true;
}

void ConnectionSession::OnConnected()
{
    m_view.ResetForConnection();
    m_pierSideCountdown = 0;
    m_timeCountdown = 0;
    m_link.QueryVersion();
    m_link.QueryGainParameters();
    m_startupTicks = 0;
    m_reader.m_raReplyCount.store(0, std::memory_order_release);
    m_pollTimer.stop();
    m_startupTimer.start();
    m_view.ShowConnected(true);
    const bool wasConnected = IsConnected();
    m_state = State::StartingUp;
    if (!wasConnected) {
        for (SheetPage* page : Participants())
            page->OnConnectionUp();
    }
}

bool ConnectionSession::Disconnect()
{
    if (IsBusy(QStringLiteral("Disconnect")))
        return false;
    End(Cause::User);
    return true;
}

void ConnectionSession::CountReply()
{
    ++m_replyCount;
    m_unansweredPolls = 0;
    SetNotAnswering(false);
}

void ConnectionSession::SetNotAnswering(bool notAnswering)
{
    if (notAnswering == m_notAnswering)
        return;
    m_notAnswering = notAnswering;
    m_view.ShowNotAnswering(notAnswering);
}

void ConnectionSession::End(Cause cause)
{
    const bool wasConnected = IsConnected();
    m_unansweredPolls = 0;
    SetNotAnswering(false);
    StopTimers();
    CancelPulseStart();
    if (wasConnected) {
        m_state = State::Ending;
        // Nothing queued for this connection goes out any more; what the
        // pages queue or write now does, before the port closes.
        m_link.EndExchange();
        m_link.SetWriteThrough(true);
        for (SheetPage* page : Participants())
            page->OnConnectionGoing();
        CancelPulseStart(); // a page may have asked again while stopping
    }
    if (cause != Cause::Closing)
        m_view.ShowConnected(false);
    m_link.CloseMountPort(); // also ends the exchange
    if (wasConnected)
        m_view.EndRecord();
    m_state = State::Disconnected;
}

QString ConnectionSession::BusyReason(const QString& operation) const
{
    for (const SheetPage* page : Participants()) {
        const QString message = page->BusyMessage();
        if (!message.isEmpty())
            return message.arg(operation);
    }
    return {};
}

bool ConnectionSession::IsBusy(const QString& operation)
{
    const QString message = BusyReason(operation);
    if (message.isEmpty())
        return false;
    m_view.ShowMessage(message);
    return true;
}

// ---------------------------------------------------------------- timers

void ConnectionSession::StopTimers()
{
    m_pollTimer.stop();
    m_startupTimer.stop();
}

void ConnectionSession::CancelPulseStart()
{
    m_pulseStartPending = false;
    m_pulseStartTimer.stop();
}

void ConnectionSession::SetStatusQueriesIn(int seconds)
{
    m_pierSideCountdown = seconds;
    m_timeCountdown = seconds;
}

bool ConnectionSession::IsTimerActive(Timer which) const
{
    switch (which) {
    case kPollTimerId:
        return m_pollTimer.isActive();
    case kStartupTimerId:
        return m_startupTimer.isActive();
    case kPulseStartTimerId:
        return m_pulseStartTimer.isActive();
    }
    return false;
}

void ConnectionSession::OnTimer(Timer which)
{
    if (!IsConnected())
        return;
    switch (which) {
    case kStartupTimerId:
        OnStartupTick();
        break;
    case kPollTimerId:
        OnPollTick();
        break;
    case kPulseStartTimerId:
        m_pulseStartTimer.stop();
        emit pulseStartDue();
        break;
    }
}

void ConnectionSession::WatchdogEnd(const QString& message)
{
    // Not refused by a busy page: a silent mount cannot be guided, parked or
    // counted down; every page ends its work with its stop commands.
    End(Cause::Watchdog);
    m_view.ShowMessage(message);
}

void ConnectionSession::OnStartupTick()
{
    const bool ignoreTimeouts = m_view.IgnoreTimeouts();
    if (!ignoreTimeouts) {
        const int before = m_startupTicks++;
        if (before > kStartupTickLimit && !m_backlashTestOpen) {
            m_startupTimer.stop();
            // Said once, with what to check: the mount never answered.
            QString message = QStringLiteral("Error: Mount is not responding!");
            if (m_link.IsPortOpen())
                message += QStringLiteral("\n\n") + PortDoctor(SystemPortView()).Silent(m_link.Port().DevicePath()).text;
            WatchdogEnd(message);
            return;
        }
    }
    const int raReplies = m_reader.m_raReplyCount.load(std::memory_order_acquire);
    bool startupOver = ignoreTimeouts;
    if (raReplies == 0) {
        m_link.QueryRaDec();
        m_reader.m_raReplyCount.store(1, std::memory_order_release);
    } else if (raReplies > 1 && m_link.PendingState() == IDLE) {
        startupOver = true;
    }
    if (startupOver) {
        m_startupTimer.stop();
        m_pollTimer.start();
        m_state = State::Polling;
    }
}

void ConnectionSession::OnPollTick()
{
    if (m_view.IgnoreTimeouts() || m_positionPollingOff || m_replyCount != m_watchdogSeenCount
        || m_backlashTestOpen) {
        m_silentSeconds = 0;
        m_watchdogSeenCount = m_replyCount;
    } else if (m_silentSeconds++ > kSilentSecondLimit) {
        m_pollTimer.stop();
        WatchdogEnd(QStringLiteral("Warning: Mount is not responding... Disconnecting"));
        return;
    }
    const bool polls = !m_positionPollingOff && !m_backlashTestOpen;
    m_unansweredPolls = polls && m_replyCount == m_repliesAtLastPoll ? m_unansweredPolls + 1 : 0;
    m_repliesAtLastPoll = m_replyCount;
    SetNotAnswering(m_unansweredPolls >= kNotAnsweringPolls);
    if (m_pulseStartPending) {
        m_pulseStartPending = false;
        m_pulseStartTimer.start();
    }
    if (polls) {
        m_link.QueryRaDec();
        if (m_altAzDisplay)
            m_link.QueryAltAz();
    }
    if (--m_pierSideCountdown <= 0) {
        m_pierSideCountdown = 60;
        if (!m_backlashTestOpen)
            m_link.QueryPierSide();
    }
    if (--m_timeCountdown <= 0) {
        m_timeCountdown = 59;
        if (!m_backlashTestOpen) {
            m_link.PollGmtOffset();
            m_link.QuerySiderealTime();
        }
    }
    m_view.OnPollSecond();
}
