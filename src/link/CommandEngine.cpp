#include "link/CommandEngine.h"

#include "link/CommandLog.h"
#include "link/PortDevices.h"

#include <QCoreApplication>
#include <QObject>
#include <QSettings>

#include "link/PortDoctor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr int kDefaultBaudRate = 9600;

uint32_t Following(uint32_t value)
{
    return value + 1 == 0 ? 1 : value + 1;
}

// The two shapes of the position and time replies: "HH:MM..." (RA, sidereal
// and local time, the offset from Greenwich) and "sDD*MM..." (Dec, Alt, Az,
// longitude, latitude; the degree sign may also be 0xDF).
enum class ReplyShape { Time, Angle, Other };

ReplyShape ShapeOf(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const qsizetype digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits || i == text.size())
        return ReplyShape::Other;
    if (text[i] == ':')
        return ReplyShape::Time;
    if (text[i] == '*' || text[i] == '\xdf')
        return ReplyShape::Angle;
    return ReplyShape::Other;
}

ReplyShape ShapeFor(int32_t state)
{
    switch (state) {
    case ASKING_MOUNT_RA:
    case ASKING_MOUNT_SIDEREAL:
    case ASKING_MOUNT_TIME:
    case ASKING_MOUNT_TIMEZONE:
        return ReplyShape::Time;
    case ASKING_MOUNT_DEC:
    case ASKING_MOUNT_ALT:
    case ASKING_MOUNT_AZ:
    case ASKING_MOUNT_LONGITUDE:
    case ASKING_MOUNT_LATITUDE:
        return ReplyShape::Angle;
    default:
        return ReplyShape::Other;
    }
}

// The errors that say the device itself is gone, not that one transfer failed.
bool MeansDeviceGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace

CommandEngine::CommandEngine(CommandLog* log) : m_log(log)
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_deadlineFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

CommandEngine::~CommandEngine()
{
    // The port closes before the descriptors the reader waits on.
    m_port.ClosePort();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_deadlineFd >= 0)
        ::close(m_deadlineFd);
}

LinkClock::duration CommandEngine::TimeLeft() const
{
    if (PendingState() == IDLE)
        return LinkClock::duration::zero();
    const LinkClock::time_point deadline{LinkClock::duration(m_deadline.load(std::memory_order_acquire))};
    return std::max(deadline - Now(), LinkClock::duration::zero());
}

void CommandEngine::SetDeadline(LinkClock::time_point deadline)
{
    m_deadline.store(deadline.time_since_epoch().count(), std::memory_order_release);
    if (m_deadlineFd < 0 || m_clock)
        return; // a test's clock: its passes are stepped, never waited for
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(std::max<int64_t>(ns, 1) / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(std::max<int64_t>(ns, 1) % 1000000000);
    ::timerfd_settime(m_deadlineFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void CommandEngine::WakeReader()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void CommandEngine::WaitForReaderOutOfPoll()
{
    std::unique_lock lock(m_pollMutex);
    if (!m_readerPolling)
        return;
    WakeReader();
    m_pollDone.wait(lock, [this] { return !m_readerPolling; });
}

void CommandEngine::Post(QEvent* event)
{
    if (QObject* target = m_eventTarget.load(std::memory_order_acquire))
        QCoreApplication::postEvent(target, event);
    else
        delete event;
}

void CommandEngine::ReportFailure(std::atomic<bool>& reported, const CSerialException& e)
{
    if (MeansDeviceGone(e.error())) {
        // Said once for reads and writes alike; nothing is written after it.
        if (m_deviceGone.exchange(true, std::memory_order_acq_rel))
            return;
        reported.store(true, std::memory_order_release);
        const QString text = PortDoctor::DeviceWentAway(
            e.device(), e.operation() + QStringLiteral(": ") + e.ErrorText());
        if (CommandLog* log = Log())
            log->LogError(text.section(QLatin1Char('\n'), 0, 0));
        Post(new LinkErrorEvent(text, Connection(), true));
        return;
    }
    if (!reported.exchange(true, std::memory_order_acq_rel))
        Post(new LinkErrorEvent(e.UserMessage(), Connection()));
}

// ---------------------------------------------------------------- port

bool CommandEngine::OpenMountPort(int port)
{
    if (port < 1 || port > kMaxPortNumber) {
        m_lastOpenErrno = 0;
        m_lastOpenError = QCoreApplication::translate("CommandEngine", "No serial port is chosen.");
        return false;
    }
    return OpenMountDevice(DeviceForPort(port));
}

bool CommandEngine::OpenMountDevice(const QString& device)
{
    bool ok = false;
    int rate = QSettings().value(QStringLiteral("Comm/Rate"), kDefaultBaudRate).toInt(&ok);
    if (!ok)
        rate = kDefaultBaudRate;

    std::lock_guard lock(m_linkLock);
    m_lastOpenError.clear();
    m_lastOpenErrno = 0;
    // Opening closes a port still open; the reader must not hold it.
    if (m_port.IsOpen())
        WaitForReaderOutOfPoll();
    try {
        CSerialPort::ReadDefaultConfig(device, m_commConfig);
        m_port.OpenPort(device, rate, CSerialPort::Parity::None, 8, CSerialPort::StopBits::One,
                        CSerialPort::FlowControl::XonXoff, false);
        m_port.SetQueueSizes(1000, 1000);
        m_port.ReadDeviceConfig(m_commConfig);
        cfsetispeed(&m_commConfig, B9600);
        cfsetospeed(&m_commConfig, B9600);
        m_port.WriteDeviceConfig(m_commConfig);
        m_port.MakeWritesUnbounded();
        m_port.MakeReadsImmediate();
        m_port.MakeNonBlocking();
    } catch (const CSerialException& e) {
        m_lastOpenError = e.UserMessage();
        m_lastOpenErrno = e.error();
        // A half-configured device is of no use; do not leave it held.
        m_port.ClosePort();
        return false;
    }
    m_readFailureReported.store(false);
    m_writeFailureReported.store(false);
    m_deviceGone.store(false);
    WakeReader(); // to wait on the new device
    // A new connection: nothing of an earlier one (queue, outstanding
    // command, half a reply, its events) carries over.
    EndExchangeLocked();
    m_connection.store(Following(m_connection.load(std::memory_order_relaxed)), std::memory_order_release);
    return true;
}

bool CommandEngine::CloseMountPort()
{
    std::lock_guard lock(m_linkLock);
    EndExchangeLocked();
    if (!m_port.IsOpen())
        return false;
    // A reader waiting on the device holds it open (and locked) until it
    // wakes: the next open of the same device would find it busy.
    WaitForReaderOutOfPoll();
    m_connection.store(Following(m_connection.load(std::memory_order_relaxed)), std::memory_order_release);
    bool result = true;
    try {
        // Stop commands written just before closing must not be purged:
        // only what a stalled line could not send in time is dropped.
        if (!m_port.WaitUntilSent(kCloseDrainMs))
            m_port.DiscardOutput();
        m_port.DiscardInput();
    } catch (const CSerialException&) {
        result = false; // the device may have vanished; close it all the same
    }
    m_port.ClosePort();
    return result;
}

void CommandEngine::EndExchange()
{
    std::lock_guard lock(m_linkLock);
    EndExchangeLocked();
}

void CommandEngine::EndExchangeLocked()
{
    m_queue.clear();
    m_facts.Forget();
    m_factsOnConfirm.clear();
    m_writeThrough = false;
    m_pendingState.store(IDLE, std::memory_order_release);
    m_outstandingRequest.store(0, std::memory_order_release);
    m_pendingClient.store(0, std::memory_order_release);
    m_exchange.fetch_add(1, std::memory_order_acq_rel);
    m_pendingForm.store(static_cast<int>(ReplyForm::None), std::memory_order_release);
    LogUnlogged();
    m_replyCount = 0;
    m_replyBuffer[0] = '\0';
    m_settling = false;
    m_sequence.store(Following(m_sequence.load(std::memory_order_relaxed)), std::memory_order_release);
}

bool CommandEngine::IsPollWaiting(const QByteArray& text) const
{
    for (const QueuedCommand& record : m_queue)
        if (record.poll && text == record.text)
            return true;
    return false;
}

// ---------------------------------------------------------------- queue

void CommandEngine::MakeOutstanding(const QueuedCommand& record)
{
    std::lock_guard lock(m_linkLock);
    // Only a client's command with a reply is framed for the client; one
    // without reply just holds the line like the program's own.
    const bool forClient = record.client != 0 && record.form != ReplyForm::None;
    m_pendingClient.store(forClient ? record.client : 0, std::memory_order_release);
    m_pendingForm.store(static_cast<int>(record.form), std::memory_order_release);
    std::memcpy(m_pendingOrigin, record.origin, sizeof m_pendingOrigin);
    m_pendingState.store(record.state, std::memory_order_release);
    m_outstandingRequest.store(record.request, std::memory_order_release);
    SetDeadline(Now() + HoldFor(record.form == ReplyForm::None ? DELAYING_20_MSECS : record.state));
    m_sequence.store(Following(m_sequence.load(std::memory_order_relaxed)), std::memory_order_release);
    // Whatever arrived before this command was written is no part of its reply.
    LogUnlogged();
    m_replyCount = 0;
    m_settling = false;
}

uint32_t CommandEngine::NextRequest()
{
    m_lastRequest = Following(m_lastRequest);
    return m_lastRequest;
}

uint32_t CommandEngine::Enqueue(int32_t state, const char* text, int length, bool atHead, bool poll)
{
    if (!text || length < 0 || length > QueuedCommand::kMaxText) {
        qWarning("Command refused: %d characters, at most %d fit.", length, QueuedCommand::kMaxText);
        return 0;
    }
    if (!m_port.IsOpen() || IsDeviceGone()) {
        // Queued now, it would go out first on the next connection, to
        // whatever mount that is.
        LogNotSent(text, length);
        return 0;
    }
    const uint32_t request = NextRequest();
    QueuedCommand record;
    record.state = state;
    record.form = FramingFormOf(state, QByteArray(text, length));
    if (record.form != ReplyFormOfState(state)) {
        // The table decides: a state that expects another reply than the
        // command gets would read the wrong bytes as its answer.
        qWarning("%s queued with %s; the reply-form table says otherwise.",
                 QByteArray(text, length).constData(), StateName(state));
        record.state = StateOfCommand(QByteArray(text, length));
    }
    record.request = request;
    record.poll = poll;
    const void* zero = std::memchr(text, '\0', static_cast<size_t>(length));
    const int copied = zero ? static_cast<int>(static_cast<const char*>(zero) - text) : length;
    std::memcpy(record.text, text, static_cast<size_t>(copied));
    record.length = length;
    return EnqueueRecord(record, atHead);
}

uint32_t CommandEngine::EnqueueRecord(const QueuedCommand& record, bool atHead)
{
    const int length = static_cast<int>(std::strlen(record.text));
    const char* origin = record.client != 0 ? record.origin : nullptr;
    // Program commands carry their request number; a client's command is
    // answered to its client, so any non-zero value stands for "sent".
    const uint32_t accepted = record.request != 0 ? record.request : 1;
    if (m_writeThrough) {
        // The connection is going: its stop commands still reach the mount;
        // a query could never be answered to its asker (a page shown while
        // the pages are taken away), and a go-to or sync is no stop.
        if (record.state != DELAYING_20_MSECS && record.state != ASKING_MOUNT_EXPECTING_1) {
            if (record.client == 0) // a client's refusal is logged by the sharing server
                LogNotSent(record.text, length);
            return 0;
        }
        return WriteLogged(record.text, length, origin) ? accepted : 0;
    }
    if (PendingState() == IDLE && m_queue.empty()) {
        SendNextQueued();
        MakeOutstanding(record);
        // A failed write stays outstanding and times out like an unanswered one.
        return WriteLogged(record.text, length, origin) ? accepted : 0;
    }
    try {
        if (atHead)
            m_queue.push_front(record);
        else
            m_queue.push_back(record);
    } catch (const std::bad_alloc&) {
        return 0; // dropped without a message
    }
    return accepted;
}

void CommandEngine::LogNotSent(const char* text, int length)
{
    CommandLog* log = Log();
    if (!log)
        return;
    const void* zero = std::memchr(text, '\0', static_cast<size_t>(length));
    const int shown = zero ? static_cast<int>(static_cast<const char*>(zero) - text) : length;
    log->LogError(QStringLiteral("Not connected: %1 not sent").arg(QString::fromLatin1(text, shown)));
}

bool CommandEngine::QueueClientCommand(uint32_t client, const QByteArray& origin, ReplyForm form, const QByteArray& text)
{
    if (client == 0 || text.isEmpty() || text.size() > QueuedCommand::kMaxText || text.contains('\0'))
        return false;
    if (!m_port.IsOpen() || IsDeviceGone())
        return false; // the sharing server logs it as not sent
    QueuedCommand record;
    record.state = StateForForm(form);
    std::memcpy(record.text, text.constData(), static_cast<size_t>(text.size()));
    record.length = static_cast<int32_t>(text.size());
    record.client = client;
    record.form = form;
    const qsizetype originLength = std::min<qsizetype>(origin.size(), QueuedCommand::kMaxOrigin);
    std::memcpy(record.origin, origin.constData(), static_cast<size_t>(originLength));
    return EnqueueRecord(record, false) != 0;
}

int CommandEngine::WaitingFor(uint32_t client) const
{
    int count = 0;
    for (const QueuedCommand& record : m_queue)
        if (record.client == client)
            ++count;
    return count;
}

QList<QByteArray> CommandEngine::DropClientCommands(uint32_t client, const std::function<bool(const QByteArray&)>& which)
{
    QList<QByteArray> dropped;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->client == client && (!which || which(QByteArray(it->text)))) {
            dropped << QByteArray(it->text);
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

bool CommandEngine::QueueCommand(int32_t state, const char* text, int length)
{
    return Enqueue(state, text, length, false) != 0;
}

bool CommandEngine::QueueCommand(const QByteArray& text)
{
    const int32_t state = StateOfCommand(text);
    if (state == IDLE) {
        qWarning("Command refused: %s is not in the reply-form table.", text.constData());
        return false;
    }
    return QueueCommand(state, text);
}

uint32_t CommandEngine::QueueRequest(int32_t state, const QByteArray& text, bool poll)
{
    return Enqueue(state, text.constData(), static_cast<int>(text.size()), false, poll);
}

bool CommandEngine::QueueCommandFirst(int32_t state, const char* text, int length)
{
    return Enqueue(state, text, length, true) != 0;
}

bool CommandEngine::QueueCommandText(int32_t state, const char* text)
{
    return QueueCommand(state, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

void CommandEngine::SendNextQueued()
{
    if (m_queue.empty()) {
        // The last command is over: a late event of it (its time-out after
        // its reply) belongs to no command any more.
        std::lock_guard lock(m_linkLock);
        m_pendingState.store(IDLE, std::memory_order_release);
        m_outstandingRequest.store(0, std::memory_order_release);
        m_sequence.store(Following(m_sequence.load(std::memory_order_relaxed)), std::memory_order_release);
        return;
    }
    const QueuedCommand record = m_queue.front();
    m_queue.pop_front();
    MakeOutstanding(record);
    // The record's text is zero-terminated after length bytes; a zero byte
    // inside it ends the text early.
    WriteLogged(record.text, static_cast<int>(std::strlen(record.text)), record.client != 0 ? record.origin : nullptr);
}

bool CommandEngine::WriteRaw(const char* text, int length)
{
    return WriteLogged(text, length, nullptr);
}

bool CommandEngine::WriteRawFor(const QByteArray& text, const char* origin)
{
    return WriteLogged(text.constData(), static_cast<int>(text.size()), origin);
}

bool CommandEngine::WriteLogged(const char* text, int length, const char* origin)
{
    if (!m_port.IsOpen() || IsDeviceGone())
        return false;
    if (CommandLog* log = Log())
        log->LogSent(text, length, origin);
    try {
        m_port.WriteBytes(text, length);
    } catch (const CSerialException& e) {
        if (e.error() == ETIMEDOUT) {
            // The line stalled part-way: what is left of this command must
            // not run into the next one.
            try {
                m_port.DiscardOutput();
            } catch (const CSerialException&) {
            }
            if (CommandLog* log = Log())
                log->LogWriteFailed(text, length);
        }
        ReportFailure(m_writeFailureReported, e);
        return false;
    }
    m_writeFailureReported.store(false, std::memory_order_relaxed);
    return true;
}

bool CommandEngine::AdvanceAfterReply(const MountReplyEvent& reply, bool* timedOut)
{
    if (timedOut)
        *timedOut = false;
    // Posted before its connection ended: nothing of it reaches the pages,
    // the clients or the exchange of the connection that followed.
    if (!IsOfThisConnection(reply.connection))
        return false;
    // An event of a command that is no longer the outstanding one (another
    // was written since, or the exchange ended) advances nothing.
    const bool current = reply.sequence == 0 || reply.sequence == m_sequence.load(std::memory_order_acquire);
    if (reply.client != 0) {
        // A client's reply or time-out: the reader has already ended the
        // exchange, so the next command is due; the reply is the client's.
        if (reply.exchange != m_exchange.load(std::memory_order_acquire))
            return false; // of a connection that has ended
        if (current && PendingState() == IDLE)
            SendNextQueued();
        if (m_clientReplyHandler)
            m_clientReplyHandler(reply);
        return false;
    }
    const bool timeout = reply.IsTimeout();
    // Each request ends once, by whichever of its reply and its time-out is
    // handled first. Its events come in one run (the reader sees one
    // outstanding request per pass and posts in order), so the request
    // ended last is the only one a later event can repeat. Whether the
    // event is still current does not decide it: the time-out of a command
    // that expects a reply never names the current command (the reader holds
    // the line under a command of its own from that pass on), and the window
    // may have written the next command before it handles the time-out,
    // which is real all the same. An event that names no request falls back
    // to being current.
    const bool ends = reply.IsAnswer() || timeout;
    const bool endedBefore = reply.request != 0 ? reply.request == m_lastEndedRequest : !current;
    if (ends && reply.request != 0)
        m_lastEndedRequest = reply.request;
    if (timeout && !endedBefore && reply.timedOutState != DELAYING_20_MSECS) {
        if (CommandLog* log = Log())
            log->LogTimeout(QStringLiteral("Timeout: %1").arg(QLatin1String(StateName(reply.timedOutState))));
        if (timedOut)
            *timedOut = true;
    }
    if (ends && reply.request != 0) {
        // A fact the request carried is the mount's once it confirmed it.
        const auto it = std::find_if(m_factsOnConfirm.begin(), m_factsOnConfirm.end(),
                                     [&](const auto& entry) { return entry.first == reply.request; });
        if (it != m_factsOnConfirm.end()) {
            auto learn = std::move(it->second);
            m_factsOnConfirm.erase(it);
            if (reply.IsAnswer() && !endedBefore && learn)
                learn(m_facts);
        }
    }
    // The event names its command, so a current one always advances. Only
    // an event that names no command relies on the time left: a command
    // written this very moment has all of it.
    const bool due = reply.sequence != 0 || TimeLeft() < kReplyTimeout;
    if (current && due && ends)
        SendNextQueued();
    return reply.HasText();
}

void CommandEngine::LearnOnConfirm(uint32_t request, std::function<void(MountFacts&)> learn)
{
    if (request != 0 && learn)
        m_factsOnConfirm.emplace_back(request, std::move(learn));
}

// ---------------------------------------------------------------- reader

void CommandEngine::ReaderPass(std::atomic<int>& raReplyCount, bool wait)
{
    if (wait)
        WaitForReaderWork();
    // Events are posted once the pass is over and the lock released: the
    // handler may run at once on another thread and must find the pass's
    // state complete and the lock free for the next command.
    std::vector<std::unique_ptr<QEvent>> events;
    {
        std::lock_guard lock(m_linkLock);
        ReaderPassLocked(raReplyCount, events);
    }
    for (auto& event : events)
        Post(event.release());
}

void CommandEngine::WaitForReaderWork()
{
    int portFd = -1;
    {
        std::lock_guard lock(m_linkLock);
        // A device that is gone reads as a hang-up at once, every time.
        if (m_port.IsOpen() && !IsDeviceGone())
            portFd = m_port.Descriptor();
        std::lock_guard polling(m_pollMutex);
        m_readerPolling = portFd >= 0;
    }
    pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_deadlineFd, POLLIN, 0}, {portFd, POLLIN, 0}};
    // Replies, a wake-up and the deadline's timer are all there is to wait
    // for: nothing runs on a period (unless the system gave no descriptors
    // to wait on).
    const int timeoutMs = m_wakeFd < 0 || m_deadlineFd < 0 ? 10 : -1;
    while (::poll(fds, portFd >= 0 ? 3 : 2, timeoutMs) < 0 && errno == EINTR) {
    }
    uint64_t count = 0;
    if (fds[0].revents & POLLIN)
        [[maybe_unused]] const ssize_t woken = ::read(m_wakeFd, &count, sizeof count);
    if (fds[1].revents & POLLIN)
        [[maybe_unused]] const ssize_t expired = ::read(m_deadlineFd, &count, sizeof count);
    {
        std::lock_guard polling(m_pollMutex);
        m_readerPolling = false;
    }
    m_pollDone.notify_all();
}

void CommandEngine::ReaderPassLocked(std::atomic<int>& raReplyCount, std::vector<std::unique_ptr<QEvent>>& events)
{
    if (!m_port.IsOpen())
        return;

    int received = 0;
    if (!IsDeviceGone()) {
        try {
            m_port.MakeNonBlocking();
            received = m_port.ReadBytes(m_replyBuffer + m_replyCount, 255 - m_replyCount);
            m_readFailureReported.store(false, std::memory_order_relaxed);
        } catch (const CSerialException& e) {
            ReportFailure(m_readFailureReported, e);
        }
    }

    const LinkClock::time_point now = Now();
    const int32_t pending = PendingState();
    const uint32_t sequence = m_sequence.load(std::memory_order_acquire);
    const uint32_t request = m_outstandingRequest.load(std::memory_order_acquire);
    const uint32_t connection = Connection();
    const uint32_t client = m_pendingClient.load(std::memory_order_acquire);
    const auto post = [&](MountReplyEvent* event) {
        event->sequence = sequence;
        event->request = request;
        event->connection = connection;
        if (client != 0) {
            event->request = 0;
            event->client = client;
            event->exchange = m_exchange.load(std::memory_order_acquire);
        }
        events.emplace_back(event);
    };
    if (received > 0) {
        char* piece = m_replyBuffer + m_replyCount;
        if (m_unlogged.size() + received >= qsizetype(sizeof m_replyBuffer))
            LogUnlogged(); // a line never holds more than one buffer's worth
        if (m_unlogged.isEmpty()) {
            m_unloggedForClient = client != 0;
            std::memcpy(m_unloggedOrigin, m_pendingOrigin, sizeof m_unloggedOrigin);
        }
        m_unlogged.append(piece, received);
        m_replyCount += received;
        if (m_settling) {
            // The late reply of the command that timed out (or noise): shown
            // in the log, never read as the next command's reply. The line
            // stays held until it has been quiet, within the longest hold.
            m_replyCount = 0;
            SetDeadline(std::min(now + kSettleQuiet, m_settleEnd));
        } else if (client != 0 && pending != IDLE) {
            FrameClientReply(client, post);
        } else {
            FrameReply(pending, raReplyCount, post);
        }
        // A reply taken (or bytes dropped), a terminator, or a long run: the
        // bytes so far make one log line.
        if ((m_replyCount == 0 && !m_settling) || m_unlogged.contains('#') || m_unlogged.size() >= 64)
            LogUnlogged();
    }

    // The outstanding command's time.
    const int32_t still = PendingState();
    if (still == IDLE)
        return;
    const LinkClock::time_point deadline{LinkClock::duration(m_deadline.load(std::memory_order_acquire))};
    if (now < deadline)
        return;
    LogUnlogged();
    if (still != DELAYING_20_MSECS) {
        post(MountReplyEvent::Timeout(still));
        BeginSettling(now);
        return;
    }
    // A command without a reply (or the hold after a time-out) has held the
    // line long enough: its unreported end writes the next command.
    m_pendingState.store(IDLE, std::memory_order_release);
    m_pendingClient.store(0, std::memory_order_release);
    m_pendingForm.store(static_cast<int>(ReplyForm::None), std::memory_order_release);
    if (m_settling) {
        m_settling = false;
        m_replyCount = 0; // a piece of the late reply stays out of the next one
    }
    post(MountReplyEvent::Timeout(still));
}

void CommandEngine::LogUnlogged()
{
    if (m_unlogged.isEmpty())
        return;
    if (CommandLog* log = Log())
        log->LogReceived(m_unlogged.constData(), int(m_unlogged.size()), m_unloggedForClient ? m_unloggedOrigin : nullptr);
    m_unlogged.clear();
}

void CommandEngine::FrameReply(int32_t pending, std::atomic<int>& raReplyCount,
                               const std::function<void(MountReplyEvent*)>& post)
{
    const ReplyForm form = pending == IDLE ? ReplyForm::None : PendingForm();
    const char first = m_replyBuffer[0];
    const char last = m_replyBuffer[m_replyCount - 1];
    if (form == ReplyForm::None) {
        // Nothing is waiting for a reply: what arrives is shown in the log
        // and kept out of the next command's reply.
        m_replyCount = 0;
        return;
    }
    if (form == ReplyForm::OneChar && last == '1') {
        m_replyCount = 0;
        post(new MountReplyEvent(pending, std::nullopt));
        SetDeadline(Now() + kReplyTimeout);
        return;
    }
    if (form == ReplyForm::SlewReply && first == '0') {
        m_replyCount = 0;
        post(new MountReplyEvent(pending, QByteArray("0")));
        SetDeadline(Now() + kReplyTimeout);
        return;
    }
    if (last != '#') {
        if (m_replyCount >= 255)
            m_replyCount = 0; // a full buffer without a terminator: discard it and keep reading
        return;
    }
    m_replyBuffer[m_replyCount - 1] = '\0';
    m_replyCount = 0;
    const QByteArray reply(m_replyBuffer); // up to the first zero byte
    const ReplyShape expected = ShapeFor(pending);
    const ReplyShape shape = ShapeOf(reply);
    if (expected != ReplyShape::Other && shape != ReplyShape::Other && shape != expected) {
        // Another query's reply (a late one, after its time-out and the
        // hold): not this command's answer, which may still come.
        if (CommandLog* log = Log())
            log->LogError(QStringLiteral("Dropped: '%1' is no reply to %2")
                              .arg(QString::fromLatin1(reply), QLatin1String(StateName(pending))));
        return;
    }
    // An answered command keeps the line until the window writes the next
    // one; should the window not get to it, its time runs out once more.
    SetDeadline(Now() + kReplyTimeout);
    if (form == ReplyForm::OneChar)
        return; // a "#" text is no acknowledgement: logged, not handed on
    switch (pending) {
    case ASKING_MOUNT_RA:
        raReplyCount.fetch_add(1, std::memory_order_acq_rel);
        [[fallthrough]];
    case ASKING_MOUNT_DEC:
    case ASKING_MOUNT_TIME:
    case ASKING_MOUNT_TIMEZONE:
    case ASKING_MOUNT_LONGITUDE:
    case ASKING_MOUNT_LATITUDE:
    case ASKING_MOUNT_SIDE:
    case ASKING_MOUNT_SIDEREAL:
    case ASKING_MOUNT_VERSION:
    case SENDING_MOUNT_CMR:
    case SENDING_MOUNT_MS:
    case ASKING_MOUNT_ALT:
    case ASKING_MOUNT_AZ:
    case ASKING_MOUNT_PROP_GAIN:
        post(new MountReplyEvent(pending, reply));
        break;
    case SENDING_MOUNT_DATE:
        post(new MountReplyEvent(pending, std::nullopt));
        break;
    default: // a state without a receiver
        break;
    }
}

void CommandEngine::FrameClientReply(uint32_t client, const std::function<void(MountReplyEvent*)>& post)
{
    (void)client;
    const ReplyForm form = PendingForm();
    const char first = m_replyBuffer[0];
    const char last = m_replyBuffer[m_replyCount - 1];
    // The client gets the bytes as the mount sent them, all that came: a
    // one character reply with more beside it is for the sharing server to
    // judge (it cannot be told whose the rest is).
    const bool oneChar = form == ReplyForm::OneChar || (form == ReplyForm::SlewReply && first == '0');
    if (!oneChar && last != '#') {
        if (m_replyCount >= 255)
            m_replyCount = 0;
        return;
    }
    post(new MountReplyEvent(PendingState(), QByteArray(m_replyBuffer, m_replyCount)));
    // Answered: the reader ends the exchange itself, so the next command is due.
    m_pendingClient.store(0, std::memory_order_release);
    m_pendingState.store(IDLE, std::memory_order_release);
    m_pendingForm.store(static_cast<int>(ReplyForm::None), std::memory_order_release);
    m_replyCount = 0;
}

void CommandEngine::BeginSettling(LinkClock::time_point now)
{
    // A mount that answers after the time-out would otherwise have its reply
    // read as the next command's (an RA taken for a Dec, one client's reply
    // handed to another). The line stays held by a command without reply,
    // whose unreported end writes the next command; the event just posted
    // names the command that timed out, which is no longer current.
    m_pendingClient.store(0, std::memory_order_release);
    m_outstandingRequest.store(0, std::memory_order_release);
    m_pendingState.store(DELAYING_20_MSECS, std::memory_order_release);
    m_pendingForm.store(static_cast<int>(ReplyForm::None), std::memory_order_release);
    m_settleEnd = now + kSettleLongest;
    SetDeadline(now + kSettleQuiet);
    m_sequence.store(Following(m_sequence.load(std::memory_order_relaxed)), std::memory_order_release);
    m_replyCount = 0;
    m_settling = true;
}

void MountReader::Start()
{
    if (m_readerRun.exchange(true))
        return;
    m_thread = std::thread(MountReaderThread, this);
}

void MountReader::Stop()
{
    m_readerRun.store(false, std::memory_order_release);
    m_engine.WakeReader();
    if (m_thread.joinable())
        m_thread.join();
}

void MountReaderThread(MountReader* reader)
{
    while (reader->m_readerRun.load(std::memory_order_acquire))
        reader->m_engine.ReaderPass(reader->m_raReplyCount, true);
}
