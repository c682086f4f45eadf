#pragma once
// The command exchange engine: at most one command outstanding, a FIFO of
// queued commands, a reader thread that sleeps until reply bytes arrive or
// the outstanding command's time runs out and posts what it found to the
// user-interface thread, and raw writes that bypass the queue for timed
// motion.
//
// Threads:
//  - user-interface thread: QueueCommand, QueueCommandFirst, QueueCommandText,
//    SendNextQueued, DiscardQueue, AdvanceAfterReply, OpenMountPort,
//    CloseMountPort. The queue itself is touched only by this thread.
//  - reader thread (MountReader): ReaderPass, waiting (without the lock)
//    for bytes, a wake-up or the deadline, then under the link lock for the
//    whole pass; reads the port, the reply buffer, m_pendingState,
//    m_deadline; posts MountReplyEvent and LinkErrorEvent.
//  - any thread (the pulse timer thread included): WriteRaw.
// The link lock is held by the reader for each pass, by the queue operations
// only while they set m_pendingState and m_deadline (released before the
// write), and by OpenMountPort and CloseMountPort throughout. m_pendingState
// and m_deadline are atomics because they are also read without it.
// Every wait is measured on the monotonic clock (LinkClock; tests may give
// the engine a clock of their own).
// Nothing here ever waits for the user-interface thread.

#include "link/MountCommands.h"
#include "link/MountFacts.h"
#include "link/ReplyForms.h"
#include "link/SerialPort.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class QObject;
class CommandLog;

using LinkClock = std::chrono::steady_clock;
// How long a written command may wait for its reply.
constexpr std::chrono::milliseconds kReplyTimeout{300};
// How long a command without a reply holds the line.
constexpr std::chrono::milliseconds kNoReplyHold{30};
// After a time-out the line is held until it has been quiet for as long as
// a reply may take (what arrives meanwhile is the late reply of the command
// that timed out, and is discarded), and at most kSettleLongest in all.
constexpr std::chrono::milliseconds kSettleQuiet = kReplyTimeout;
constexpr std::chrono::milliseconds kSettleLongest{1000};
constexpr std::chrono::milliseconds HoldFor(int32_t state)
{
    return state == DELAYING_20_MSECS ? kNoReplyHold : kReplyTimeout;
}

// A command waiting in the queue.
struct QueuedCommand {
    static constexpr int kMaxText = 63;
    int32_t state = IDLE;
    int32_t length = 0;
    char text[kMaxText + 1] = {};
    // Who asked: the request number handed back when it was queued.
    uint32_t request = 0;
    // A query of the one-second poll: only these are merged with a waiting
    // query of the same text.
    bool poll = false;
    // How the reader frames its reply (from the reply-form table).
    ReplyForm form = ReplyForm::Hashed;
    // A command of a sharing client (0: the program's own): who asked, as
    // the log names it ("port 1").
    static constexpr int kMaxOrigin = 47;
    uint32_t client = 0;
    char origin[kMaxOrigin + 1] = {};
};
using CommandQueue = std::deque<QueuedCommand>;

// Reader thread -> main window. state 1..16: a reply completed,
// with its text (without "#") or none for 5 and 6; state 0: the command
// outstanding in timedOutState timed out. sequence names the command the
// event belongs to (0: none in particular), so that an event that arrives
// after another command has been written does not advance the queue again.
// request is the number the asker was given when the command was queued
// (0: none); connection names the connection the event came from (0: none
// in particular): an event of a connection that has ended is dropped.
class MountReplyEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1281);
    MountReplyEvent(int32_t state, std::optional<QByteArray> reply)
        : QEvent(kType), state(state), reply(std::move(reply)) {}
    static MountReplyEvent* Timeout(int32_t timedOutState)
    {
        auto* e = new MountReplyEvent(IDLE, std::nullopt);
        e->timedOutState = timedOutState;
        return e;
    }
    // The command's reply completed (with or without text).
    bool IsAnswer() const { return state != IDLE; }
    // The outstanding command's time ran out (a command without a reply:
    // its hold ended).
    bool IsTimeout() const { return state == IDLE && timedOutState != IDLE; }
    // An answer with a text for its receiver.
    bool HasText() const { return state != IDLE && reply.has_value(); }

    int32_t state;
    int32_t timedOutState = IDLE;
    std::optional<QByteArray> reply;
    uint32_t sequence = 0;
    uint32_t request = 0;
    uint32_t connection = 0;
    // A sharing client's command answered (reply: the bytes as the mount
    // sent them, terminator included) or timed out (no reply); 0 for the
    // program's own commands.
    uint32_t client = 0;
    // The exchange (connection) the client's event belongs to.
    uint32_t exchange = 0;
};

// The link failed under a thread that cannot show a message: a read on the
// reader thread, or a write. Reported once until the link works again.
// connection names the connection that failed (0: none in particular): the
// failure of a connection that has ended is not shown during the next.
// deviceGone: the device went away (unplugged, powered off, its adapter
// reset); the engine writes nothing more to it and the connection is to end
// at once.
class LinkErrorEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1283);
    explicit LinkErrorEvent(QString message, uint32_t connection = 0, bool deviceGone = false)
        : QEvent(kType), message(std::move(message)), connection(connection), deviceGone(deviceGone)
    {
    }
    QString message;
    uint32_t connection;
    bool deviceGone;
};

class CommandEngine {
public:
    explicit CommandEngine(CommandLog* log = nullptr);
    virtual ~CommandEngine();
    CommandEngine(const CommandEngine&) = delete;
    CommandEngine& operator=(const CommandEngine&) = delete;

    // Where MountReplyEvent and LinkErrorEvent are posted (the main window).
    void SetEventTarget(QObject* target) { m_eventTarget.store(target, std::memory_order_release); }
    CommandLog* Log() const { return m_log.load(std::memory_order_acquire); }

    // Port. OpenMountPort opens the device of a port number 1..10 (0 opens
    // nothing); OpenMountDevice opens a path. Both return false on failure
    // and keep the reason in LastOpenError(); a port that opens starts a new
    // connection with an empty exchange. CloseMountPort lets what was
    // written leave the device (up to kCloseDrainMs), closes it and ends the
    // exchange (EndExchange), so nothing of this connection reaches the next.
    static constexpr int kCloseDrainMs = 250;
    bool OpenMountPort(int port);
    bool OpenMountDevice(const QString& device);
    bool CloseMountPort();
    bool IsPortOpen() const { return m_port.IsOpen(); }
    // Names the connection: changes whenever a port opens or closes, never 0.
    // A page that asks the user before sending notes it before the question
    // and sends only when it is still the same afterwards.
    uint32_t Connection() const { return m_connection.load(std::memory_order_acquire); }
    bool IsSameConnection(uint32_t connection) const { return IsPortOpen() && connection == Connection(); }
    // Whether an event that names this connection (0: none in particular)
    // still belongs to the current one.
    bool IsOfThisConnection(uint32_t connection) const { return connection == 0 || connection == Connection(); }
    const QString& LastOpenError() const { return m_lastOpenError; }
    // The errno of the failed open (0 after a successful one).
    int LastOpenErrno() const { return m_lastOpenErrno; }
    CSerialPort& Port() { return m_port; }

    // Queue. Every command's reply is framed by its form in the reply-form
    // table (ReplyFormOf); a text the table does not know, by its state
    // (ReplyFormOfState). A text longer than 63 characters is refused:
    // nothing is queued or written and the result is false. While no port is open every
    // command is refused with a red log line "Not connected: ... not sent":
    // nothing is queued or made outstanding, so nothing reaches a later
    // connection.
    bool QueueCommand(int32_t state, const char* text, int length);
    // QueueCommand that hands back the request's number (never 0; 0 when
    // refused): the reply event and the time-out event of this command carry
    // it, so the asker knows its answer. poll: a query of the one-second poll.
    uint32_t QueueRequest(int32_t state, const QByteArray& text, bool poll = false);
    bool QueueCommand(int32_t state, const QByteArray& text)
    {
        return QueueCommand(state, text.constData(), static_cast<int>(text.size()));
    }
    // A command of the command set with the state the reply-form table gives
    // it (StateOfCommand); a text the table does not know is refused.
    bool QueueCommand(const QByteArray& text);
    bool QueueCommandFirst(int32_t state, const char* text, int length);
    bool QueueCommandText(int32_t state, const char* text);
    // A sharing client's command, at the tail, with the state of its reply
    // form; its reply or time-out goes to the client reply handler instead
    // of the pages. False when refused (too long) or not written.
    bool QueueClientCommand(uint32_t client, const QByteArray& origin, ReplyForm form, const QByteArray& text);
    // Commands of this client still waiting in the queue (the outstanding
    // one not counted), and removing those that match (all when which is
    // empty); returns the removed texts.
    int WaitingFor(uint32_t client) const;
    QList<QByteArray> DropClientCommands(uint32_t client, const std::function<bool(const QByteArray&)>& which = {});
    // User-interface thread: where a client's reply or time-out goes, after
    // the queue has advanced.
    void SetClientReplyHandler(std::function<void(const MountReplyEvent&)> handler)
    {
        m_clientReplyHandler = std::move(handler);
    }
    // Written at once, bypassing the queue; any thread. False when the port
    // is closed (nothing is written or logged) or the write failed.
    bool WriteRaw(const char* text, int length);
    bool WriteRaw(const QByteArray& text) { return WriteRaw(text.constData(), static_cast<int>(text.size())); }
    // The same, logged as written for origin (a sharing client).
    bool WriteRawFor(const QByteArray& text, const char* origin);
    void SendNextQueued();
    void DiscardQueue() { m_queue.clear(); }
    // Drops the waiting commands `which` picks (not the outstanding one);
    // returns how many.
    template <class Pred>
    int DiscardQueued(Pred which)
    {
        const auto before = m_queue.size();
        std::erase_if(m_queue, which);
        return static_cast<int>(before - m_queue.size());
    }
    const CommandQueue& Queue() const { return m_queue; }
    // Whether a poll query with this text waits in the queue (not counting
    // the outstanding one). Queries pages queued for themselves do not count.
    bool IsPollWaiting(const QByteArray& text) const;

    // The connection is ending: empties the queue, ends the outstanding
    // command (its late reply or time-out advances nothing) and clears the
    // reply buffer.
    void EndExchange();
    // While on, every queued command is written at once, in order, and
    // nothing is made outstanding: the stop commands of a connection that
    // is going reach the mount before the port closes. Only commands that
    // end nothing for an asker go out (no reply, or a setting's "1"): a
    // query could never be answered to its asker, and a go-to or sync is
    // no stop. The rest are refused with the "Not connected" line. Ended by
    // EndExchange.
    void SetWriteThrough(bool on) { m_writeThrough = on; }

    // The first steps of the main window's reply handler: logs a time-out,
    // writes the next queued command when one is due, and returns whether
    // the reply is to be dispatched (both parameters non-zero). An event of
    // an ended connection does nothing and is not dispatched. timedOut (when
    // given) is set when the event is the time-out of a request of this
    // connection with a reply expected that has not ended yet: its asker is
    // to be told. Every request ends once, by whichever of its reply or its
    // time-out is handled first, even when another command has been written
    // since (the time-out then advances nothing).
    bool AdvanceAfterReply(const MountReplyEvent& reply, bool* timedOut = nullptr);

    // What is known of the mount of this connection; forgotten when a port
    // opens and when the exchange ends.
    MountFacts& Facts() { return m_facts; }
    const MountFacts& Facts() const { return m_facts; }
    // A fact the mount takes from a command of the program: learned when
    // the mount confirms that request (its reply), not when it is queued,
    // since a queued command may still be dropped or refused. A time-out
    // or the end of the exchange forgets it.
    void LearnOnConfirm(uint32_t request, std::function<void(MountFacts&)> learn);

    int32_t PendingState() const { return m_pendingState.load(std::memory_order_acquire); }
    // How the outstanding command's reply is framed.
    ReplyForm PendingForm() const { return static_cast<ReplyForm>(m_pendingForm.load(std::memory_order_acquire)); }
    // Time left before the outstanding command times out (or its hold
    // ends); zero when nothing is outstanding or the time has run out.
    LinkClock::duration TimeLeft() const;
    std::mutex& LinkLock() { return m_linkLock; }
    // The device went away (a read or write failed for that reason): nothing
    // is written to it any more. Cleared when a port opens.
    bool IsDeviceGone() const { return m_deviceGone.load(std::memory_order_acquire); }

    // The clock every wait is measured on (LinkClock::now unless a test gives
    // its own; set before the reader thread starts).
    void SetClock(std::function<LinkClock::time_point()> clock) { m_clock = std::move(clock); }
    LinkClock::time_point Now() const { return m_clock ? m_clock() : LinkClock::now(); }

    // One pass of the reader loop (takes the link lock). raReplyCount is
    // incremented for every completed RA reply. With wait, the pass first
    // sleeps until reply bytes arrive, the outstanding command's time runs
    // out, or WakeReader is called; without, it looks at once.
    void ReaderPass(std::atomic<int>& raReplyCount, bool wait = false);
    // Ends a waiting pass early (another thread; never waits).
    void WakeReader();

private:
    void ReaderPassLocked(std::atomic<int>& raReplyCount, std::vector<std::unique_ptr<QEvent>>& events);
    void WaitForReaderWork();
    uint32_t Enqueue(int32_t state, const char* text, int length, bool atHead, bool poll = false);
    // The request number handed back (any non-zero value for a client's
    // command), or 0 when it was refused or its write failed.
    uint32_t EnqueueRecord(const QueuedCommand& record, bool atHead);
    void MakeOutstanding(const QueuedCommand& record);
    uint32_t NextRequest();
    bool WriteLogged(const char* text, int length, const char* origin);
    // The red "Not connected: ... not sent" line of a refused command.
    void LogNotSent(const char* text, int length);
    // Under the link lock.
    void EndExchangeLocked();
    // Under the link lock: the reply bytes gathered so far, framed by the
    // outstanding command's form; posts what completed.
    void FrameReply(int32_t pending, std::atomic<int>& raReplyCount, const std::function<void(MountReplyEvent*)>& post);
    void FrameClientReply(uint32_t client, const std::function<void(MountReplyEvent*)>& post);
    // Under the link lock, right after a time-out was posted: holds the line
    // until it is quiet (see kSettleQuiet). The time-out's event no longer
    // names the current command, so handling it writes nothing.
    void BeginSettling(LinkClock::time_point now);
    // The bytes read since the last log line go to the log as one line.
    void LogUnlogged();
    void SetDeadline(LinkClock::time_point deadline);
    void Post(QEvent* event);
    void ReportFailure(std::atomic<bool>& reported, const CSerialException& e);
    // Blocks until the reader is out of its wait on the port (it must not
    // hold the device open while it closes).
    void WaitForReaderOutOfPoll();

    CSerialPort m_port;
    termios m_commConfig{};
    int m_lastOpenErrno = 0;
    QString m_lastOpenError;
    std::mutex m_linkLock;
    CommandQueue m_queue;
    std::atomic<int32_t> m_pendingState{IDLE};
    // When the outstanding command times out (or its hold ends), as
    // LinkClock ticks since its epoch.
    std::atomic<LinkClock::rep> m_deadline{0};
    // Counts the commands made outstanding (and ended exchanges); 0 is never used.
    std::atomic<uint32_t> m_sequence{1};
    // The request number of the outstanding command (0: none).
    std::atomic<uint32_t> m_outstandingRequest{0};
    uint32_t m_lastRequest = 0; // user-interface thread only
    // The request whose reply or time-out the window handled last: a later
    // event of it ends nothing (user-interface thread only).
    uint32_t m_lastEndedRequest = 0;
    // Facts waiting for their request's confirmation (user-interface thread only).
    std::vector<std::pair<uint32_t, std::function<void(MountFacts&)>>> m_factsOnConfirm;
    // Changes on every open and close of the port; 0 is never used.
    std::atomic<uint32_t> m_connection{1};
    // The outstanding command's client (0: the program's own, or a client's
    // command without reply) and its reply form; the origin under the lock.
    std::atomic<uint32_t> m_pendingClient{0};
    // Counts ended exchanges: a client's event of an earlier one is dropped.
    std::atomic<uint32_t> m_exchange{0};
    std::atomic<int> m_pendingForm{static_cast<int>(ReplyForm::None)};
    char m_pendingOrigin[QueuedCommand::kMaxOrigin + 1] = {};
    std::function<void(const MountReplyEvent&)> m_clientReplyHandler;
    bool m_writeThrough = false;
    MountFacts m_facts; // user-interface thread only
    std::atomic<QObject*> m_eventTarget{nullptr};
    std::atomic<CommandLog*> m_log{nullptr};
    std::atomic<bool> m_readFailureReported{false};
    std::atomic<bool> m_writeFailureReported{false};
    std::atomic<bool> m_deviceGone{false};
    std::function<LinkClock::time_point()> m_clock;

    // The reader's wake-ups: an eventfd (WakeReader) and a timerfd armed at
    // m_deadline, so that writing a command never has to wake the reader.
    int m_wakeFd = -1;
    int m_deadlineFd = -1;
    // The reader is waiting on the port's descriptor (guarded by m_pollMutex).
    std::mutex m_pollMutex;
    std::condition_variable m_pollDone;
    bool m_readerPolling = false;

    // The reader's reply buffer; only touched under the link lock.
    char m_replyBuffer[256] = {};
    int m_replyCount = 0;
    // Under the link lock: bytes read but not yet logged. The pieces of one
    // reply go to the log as one line when the reply is complete (or
    // dropped, or timed out), not one line per read: on a line that brings
    // one byte at a time, a line per byte would bury the log.
    QByteArray m_unlogged;
    bool m_unloggedForClient = false;
    char m_unloggedOrigin[QueuedCommand::kMaxOrigin + 1] = {};
    // Under the link lock: the line is held after a time-out, at the latest
    // until m_settleEnd.
    bool m_settling = false;
    LinkClock::time_point m_settleEnd{};
};

// The reader thread: runs waiting ReaderPasses while running.
class MountReader {
public:
    explicit MountReader(CommandEngine& engine) : m_engine(engine) {}
    ~MountReader() { Stop(); }
    MountReader(const MountReader&) = delete;
    MountReader& operator=(const MountReader&) = delete;

    void Start();
    // Clears the run flag, wakes the thread and waits for it to end.
    void Stop();
    bool IsRunning() const { return m_readerRun.load(std::memory_order_acquire); }

    std::atomic<int> m_raReplyCount{0};

private:
    friend void MountReaderThread(MountReader* reader);
    CommandEngine& m_engine;
    std::atomic<bool> m_readerRun{false};
    std::thread m_thread;
};

void MountReaderThread(MountReader* reader);
