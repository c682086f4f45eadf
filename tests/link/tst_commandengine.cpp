// The command engine over a real pseudo-terminal: one command outstanding,
// replies completed by "#", "1" or "0", time-outs on the engine's clock.
// Most cases drive the reader pass by pass on a clock of their own that each
// pass moves on by kPass, so every wait is an exact number of passes.

#include "PtyPair.h"
#include "link/CommandLog.h"
#include "link/MountLink.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>

namespace {

struct Reply {
    int state;
    int timedOutState;
    std::optional<QByteArray> text;
    uint32_t request = 0;
};

// Stands in for the main window: takes the posted replies on this thread and
// runs the queue-advance steps, as the window does.
class ReplySink : public QObject {
public:
    explicit ReplySink(MountLink& link) : m_link(link) {}
    QList<Reply> replies;
    QList<bool> dispatched;
    // The requests whose askers were told of their time-out.
    QList<uint32_t> toldTimedOut;
    QStringList linkErrors;
    QList<uint32_t> linkErrorConnections;
    QList<bool> linkErrorGone;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == MountReplyEvent::kType) {
            auto* reply = static_cast<MountReplyEvent*>(e);
            replies.append({reply->state, reply->timedOutState, reply->reply, reply->request});
            bool timedOut = false;
            dispatched.append(m_link.AdvanceAfterReply(*reply, &timedOut));
            if (timedOut)
                toldTimedOut.append(reply->request);
            return true;
        }
        if (e->type() == LinkErrorEvent::kType) {
            linkErrors.append(static_cast<LinkErrorEvent*>(e)->message);
            linkErrorConnections.append(static_cast<LinkErrorEvent*>(e)->connection);
            linkErrorGone.append(static_cast<LinkErrorEvent*>(e)->deviceGone);
            return true;
        }
        return QObject::event(e);
    }

private:
    MountLink& m_link;
};

// The event dispatcher of a stand-in user-interface thread: posting an event
// to an object of that thread calls wakeUp on the posting thread, at the
// very moment of the post. Nothing else of a dispatcher is needed.
class PostWatcher : public QAbstractEventDispatcher {
public:
    std::function<void()> onPost;
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override
    {
        if (onPost)
            onPost();
    }
    void interrupt() override {}
};

// The object of a user-interface thread that is not running: posting to it
// calls its dispatcher's wakeUp on the posting thread at the very moment of
// the post, the earliest moment a handler on another core could run.
struct PostMoment {
    PostMoment()
    {
        watcher = new PostWatcher; // owned by the thread
        thread.setEventDispatcher(watcher);
        target.moveToThread(&thread);
    }
    ~PostMoment()
    {
        // A thread that never ran keeps its dispatcher and the events posted
        // to it: run it for a moment so that Qt frees both.
        watcher->onPost = nullptr;
        QCoreApplication::removePostedEvents(&target);
        thread.start();
        thread.quit();
        thread.wait();
    }
    QThread thread;
    PostWatcher* watcher = nullptr;
    QObject target;
};

// Whether bytes wait on the program's side of the line (without taking them).
// Waits on the engine's own descriptor: a second open of the device is
// refused to a normal user while the engine holds it (TIOCEXCL; only root
// passes), and the stepped reader never reads meanwhile.
bool WaitInput(int fd, int timeoutMs)
{
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

constexpr std::chrono::milliseconds kPass{10};
constexpr int kReplyPasses = kReplyTimeout / kPass;
constexpr int kHoldPasses = kNoReplyHold / kPass;
constexpr int kSettlePasses = kSettleQuiet / kPass;
constexpr int kSettleMostPasses = kSettleLongest / kPass;

} // namespace

class TestCommandEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<CommandLog> log;
    std::unique_ptr<MountLink> link;
    std::unique_ptr<ReplySink> sink;
    QStringList logLines;
    std::atomic<int> raReplies{0};

    LinkClock::time_point now{std::chrono::hours(1)};

    // One reader pass, kPass after the one before; what it posts waits.
    void Step()
    {
        now += kPass;
        link->ReaderPass(raReplies);
    }
    void Pass(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            Step();
        QCoreApplication::sendPostedEvents();
    }
    // Passes until a reply (or link error) arrives; the pseudo-terminal may
    // hand over bytes a moment after they are written.
    bool PassUntilReply(int expectedReplies)
    {
        return QTest::qWaitFor(
            [&] {
                if (sink->replies.size() < expectedReplies)
                    Pass();
                return sink->replies.size() >= expectedReplies;
            },
            10000);
    }
    // Sends bytes as the mount and waits until they have reached the
    // program's side, so that the next pass reads them all.
    void SendReadable(const QByteArray& bytes)
    {
        QVERIFY(pty->Send(bytes));
        QVERIFY2(pty->WaitUntilReadable(int(bytes.size())), bytes.constData());
    }

private slots:
    void init()
    {
        pty = std::make_unique<PtyPair>();
        QVERIFY(pty->IsValid());
        QVERIFY(pty->WatchProgramSide());
        log = std::make_unique<CommandLog>();
        link = std::make_unique<MountLink>(log.get());
        link->SetClock([this] { return now; });
        sink = std::make_unique<ReplySink>(*link);
        link->SetEventTarget(sink.get());
        logLines.clear();
        connect(log.get(), &CommandLog::LineAdded, this,
                [this](LogKind, const QString& line) { logLines.append(line); });
        log->SetWindowOpen(true);
        raReplies = 0;
        QVERIFY2(link->OpenMountDevice(pty->slavePath()), qPrintable(link->LastOpenError()));
    }
    void cleanup()
    {
        link->CloseMountPort();
        sink.reset();
        link.reset();
        log.reset();
        pty.reset();
    }

    void idleEngineWritesAtOnceAndQueuesTheRest()
    {
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_RA));
        QCOMPARE(link->TimeLeft(), LinkClock::duration(kReplyTimeout));
        QCOMPARE(link->Queue().size(), size_t(1));
        QCOMPARE(pty->Receive(50), QByteArray()); // ":GD#" waits

        SendReadable("12:34:56.7#");
        QVERIFY(PassUntilReply(1));
        QCOMPARE(sink->replies[0].state, int(ASKING_MOUNT_RA));
        QCOMPARE(sink->replies[0].text, std::optional<QByteArray>("12:34:56.7"));
        QVERIFY(sink->dispatched[0]);
        QCOMPARE(raReplies.load(), 1);
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GD#"));
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_DEC));
        QVERIFY(link->Queue().empty());
    }

    void replyShapes_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("in pieces") << int(ASKING_MOUNT_RA) << QList<QByteArray>{"12:34", ":56.7#"} << true
                                   << QByteArray("12:34:56.7");
        QTest::newRow("two replies in one read") << int(ASKING_MOUNT_DEC)
                                                 << QList<QByteArray>{"+45*30:00#12:34:56.7#"} << true
                                                 << QByteArray("+45*30:00#12:34:56.7");
        QTest::newRow("goto answered 0") << int(SENDING_MOUNT_MS) << QList<QByteArray>{"0"} << true
                                         << QByteArray("0");
        QTest::newRow("goto refused with text") << int(SENDING_MOUNT_MS)
                                                << QList<QByteArray>{"1Object Below Horizon#"} << true
                                                << QByteArray("1Object Below Horizon");
        QTest::newRow("setting acknowledged") << int(ASKING_MOUNT_EXPECTING_1) << QList<QByteArray>{"1"}
                                              << false << QByteArray();
        QTest::newRow("date answered") << int(SENDING_MOUNT_DATE)
                                       << QList<QByteArray>{"Updating Planetary Data#"} << false << QByteArray();
        QTest::newRow("version") << int(ASKING_MOUNT_VERSION) << QList<QByteArray>{"D#"} << true
                                 << QByteArray("D");
        QTest::newRow("non-ASCII kept") << int(ASKING_MOUNT_SIDE) << QList<QByteArray>{"\xe9\xff#"} << true
                                        << QByteArray("\xe9\xff");
        QTest::newRow("zero byte ends the text") << int(ASKING_MOUNT_SIDE)
                                                 << QList<QByteArray>{QByteArray("Ea\0st#", 6)} << true
                                                 << QByteArray("Ea");
    }
    void replyShapes()
    {
        QFETCH(int, state);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, hasText);
        QFETCH(QByteArray, text);
        link->QueueCommandText(state, ":X#");
        pty->ReceiveBytes(3, 1000);
        for (const QByteArray& piece : pieces) {
            SendReadable(piece);
            Pass();
        }
        QVERIFY(PassUntilReply(1));
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].state, state);
        QCOMPARE(sink->replies[0].text.has_value(), hasText);
        if (hasText)
            QCOMPARE(*sink->replies[0].text, text);
        QCOMPARE(sink->dispatched[0], hasText);
    }

    // Replies that complete nothing are dropped; the log still shows them.
    void unexpectedRepliesAreDiscarded_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("nothing outstanding") << int(IDLE);
        QTest::newRow("setting command") << int(ASKING_MOUNT_EXPECTING_1);
        QTest::newRow("no reply expected") << int(DELAYING_20_MSECS);
    }
    void unexpectedRepliesAreDiscarded()
    {
        QFETCH(int, state);
        if (state != IDLE) {
            link->QueueCommandText(state, ":X#");
            pty->ReceiveBytes(3, 1000);
        }
        SendReadable("stray#");
        Pass();
        QVERIFY(sink->replies.isEmpty());
        QTRY_VERIFY(logLines.join(QString()).contains("RCV: 'stray#'"));
    }

    // The reply-form table frames what the reader reads: a command queued
    // without a state gets its builder's from the table; one queued with a
    // state that expects another reply is framed as the table says, so its
    // answer is read as an answer and not as the next command's reply.
    void tableDecidesTheFraming_data()
    {
        QTest::addColumn<int>("state"); // IDLE: queued without a state
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("answeredState");
        QTest::addColumn<std::optional<QByteArray>>("text");
        QTest::newRow("query from the table") << int(IDLE) << QByteArray(":GD#") << QByteArray("+45*30:00#")
                                              << int(ASKING_MOUNT_DEC) << std::optional<QByteArray>("+45*30:00");
        QTest::newRow("setting from the table") << int(IDLE) << QByteArray(":Sr 12:00:00#") << QByteArray("1")
                                                << int(ASKING_MOUNT_EXPECTING_1) << std::optional<QByteArray>();
        QTest::newRow("setting queued as a query")
            << int(ASKING_MOUNT_SIDE) << QByteArray(":Sd +45*30:00#") << QByteArray("1")
            << int(ASKING_MOUNT_EXPECTING_1) << std::optional<QByteArray>();
        QTest::newRow("go-to queued as a setting") << int(ASKING_MOUNT_EXPECTING_1) << QByteArray(":MS#")
                                                   << QByteArray("0") << int(SENDING_MOUNT_MS)
                                                   << std::optional<QByteArray>("0");
    }
    void tableDecidesTheFraming()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        QFETCH(int, answeredState);
        QFETCH(std::optional<QByteArray>, text);
        QVERIFY(state == IDLE ? link->QueueCommand(command) : link->QueueCommand(state, command));
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(int(command.size()), 1000), command);
        SendReadable(answer);
        Pass();
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].state, answeredState);
        QCOMPARE(sink->replies[0].text, text);
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#")); // next at once, nothing timed out
        SendReadable("G#");
        Pass();
        QCOMPARE(sink->replies.last().state, int(ASKING_MOUNT_VERSION));
        QCOMPARE(sink->replies.last().text, std::optional<QByteArray>("G"));
        QCOMPARE(log->TimeoutCount(), 0);
    }

    // Regression: a reply that came after its command's time-out and the
    // hold after it was read as the next query's: an RA taken for the Dec.
    // A reply of the other query's shape is logged and dropped; the
    // command's own answer still completes it.
    void replyOfAnotherQueryIsDropped_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<QByteArray>("own");
        QTest::newRow("RA for the Dec") << int(ASKING_MOUNT_DEC) << QByteArray(":GD#") << QByteArray("12:34:56.7")
                                        << QByteArray("+45*30:00");
        QTest::newRow("Dec for the RA") << int(ASKING_MOUNT_RA) << QByteArray(":GR#") << QByteArray("-05*30:15")
                                        << QByteArray("12:34:56.7");
        QTest::newRow("Az for the sidereal time") << int(ASKING_MOUNT_SIDEREAL) << QByteArray(":GS#")
                                                  << QByteArray("180\xdf" "30") << QByteArray("01:02:03.4");
    }
    void replyOfAnotherQueryIsDropped()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, other);
        QFETCH(QByteArray, own);
        link->QueueCommand(state, command);
        QCOMPARE(pty->ReceiveBytes(4, 1000), command);
        SendReadable(other + '#');
        Pass();
        QVERIFY(sink->replies.isEmpty());
        QCOMPARE(link->PendingState(), state);
        SendReadable(own + '#');
        Pass();
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].state, state);
        QCOMPARE(sink->replies[0].text, std::optional<QByteArray>(own));
        QCOMPARE(raReplies.load(), state == ASKING_MOUNT_RA ? 1 : 0);
        QTRY_COMPARE(logLines.filter("Dropped: ").size(), 1);
    }

    // Regression: bytes that came while no reply was awaited (a late "1",
    // noise) stayed in the reply buffer and were read as the start of the
    // next command's reply: the RA became "112:34:56.7".
    void bytesNobodyWaitsForStayOutOfTheNextReply_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("stray");
        QTest::newRow("during a command without reply") << int(DELAYING_20_MSECS) << QByteArray("1");
        QTest::newRow("while nothing is outstanding") << int(IDLE) << QByteArray("12:3");
    }
    void bytesNobodyWaitsForStayOutOfTheNextReply()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, stray);
        if (state != IDLE) {
            link->QueueCommandText(state, ":Q#");
            QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":Q#"));
        }
        SendReadable(stray);
        Pass(kHoldPasses);
        QCOMPARE(link->PendingState(), int(IDLE));
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        SendReadable("12:34:56.7#");
        Pass();
        QCOMPARE(sink->replies.last().state, int(ASKING_MOUNT_RA));
        QCOMPARE(sink->replies.last().text, std::optional<QByteArray>("12:34:56.7"));
        QTRY_VERIFY(logLines.join(QString()).contains(QStringLiteral("RCV: '%1'").arg(QLatin1String(stray))));
    }

    void timeoutAfterThirtyPasses()
    {
        link->QueryRaDec(); // ":GR#" outstanding, ":GD#" queued
        pty->ReceiveBytes(4, 1000);
        Pass(kReplyPasses - 1);
        QVERIFY(sink->replies.isEmpty());
        Pass();
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].state, 0);
        QCOMPARE(sink->replies[0].timedOutState, int(ASKING_MOUNT_RA));
        QVERIFY(!sink->dispatched[0]);
        QCOMPARE(log->TimeoutCount(), 1);
        QTRY_VERIFY(logLines.join(QString()).contains("ERR: 'Timeout: ASKING_MOUNT_RA'"));
        // The line is held until it has been quiet, then the next one goes out.
        QCOMPARE(pty->Receive(50), QByteArray());
        Pass(kSettlePasses);
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GD#"));
        Pass(kReplyPasses);
        QCOMPARE(sink->replies.last().timedOutState, int(ASKING_MOUNT_DEC));
        QTRY_VERIFY(logLines.join(QString()).contains("ERR: 'Timeout: ASKING_MOUNT_DEC'"));
        // Idle again: the countdown keeps running but reports nothing.
        Pass(kSettlePasses); // the hold after the Dec's time-out ends, unreported
        const auto events = sink->replies.size();
        Pass(100);
        QCOMPARE(sink->replies.size(), events);
        QCOMPARE(log->TimeoutCount(), 2);
        QCOMPARE(link->PendingState(), int(IDLE));
    }

    void commandWithoutReplyHoldsTheLine()
    {
        link->QueueCommandText(DELAYING_20_MSECS, ":Q#");
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":Q#"));
        QCOMPARE(link->TimeLeft(), LinkClock::duration(kNoReplyHold));
        Pass(kHoldPasses - 1);
        QVERIFY(sink->replies.isEmpty());
        Pass();
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].timedOutState, int(DELAYING_20_MSECS));
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        QCOMPARE(log->TimeoutCount(), 0); // not reported
        QCoreApplication::sendPostedEvents();
        QVERIFY(!logLines.join(QString()).contains("ERR"));
    }

    // A "0" to a setting command is no acknowledgement: it times out.
    void zeroToASettingCommandTimesOut()
    {
        link->SendGmtOffset(5, 0);
        pty->ReceiveBytes(12, 1000);
        SendReadable("0");
        Pass(kReplyPasses - 1);
        QVERIFY(sink->replies.isEmpty());
        Pass();
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].timedOutState, int(ASKING_MOUNT_EXPECTING_1));
        QTRY_VERIFY(logLines.join(QString()).contains("Timeout: ASKING_MOUNT_EXPECTING_1"));
    }

    // The reply buffer holds 255 bytes; a full buffer without "#" is thrown
    // away and the reader goes on reading.
    void fullBufferWithoutTerminatorIsDiscarded()
    {
        link->QueryVersion();
        pty->ReceiveBytes(3, 1000);
        SendReadable(QByteArray(255, 'x'));
        Pass();
        SendReadable("G#");
        QVERIFY(PassUntilReply(1));
        QCOMPARE(sink->replies[0].text, std::optional<QByteArray>("G"));
    }

    void queueCommandFirstGoesAhead()
    {
        link->QueryVersion();
        link->QueryLocalTime();
        link->QueueCommandFirst(DELAYING_20_MSECS, ":Q#", 3);
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        SendReadable("G#");
        QVERIFY(PassUntilReply(1));
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":Q#"));
        Pass(kHoldPasses);
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GL#"));
    }

    void overlongCommandIsRefused()
    {
        const QByteArray longest(63, 'a');
        const QByteArray tooLong(64, 'a');
        QVERIFY(!link->QueueCommand(DELAYING_20_MSECS, tooLong));
        QCOMPARE(link->PendingState(), int(IDLE));
        QVERIFY(link->Queue().empty());
        QCOMPARE(pty->Receive(50), QByteArray());
        QVERIFY(link->QueueCommand(DELAYING_20_MSECS, longest));
        QCOMPARE(pty->ReceiveBytes(63, 1000), longest);
        QVERIFY(!link->QueueCommand(DELAYING_20_MSECS, tooLong)); // also when it would queue
        QVERIFY(link->Queue().empty());
    }

    void sentAndReceivedLinesAreLogged()
    {
        link->QueryVersion();
        pty->ReceiveBytes(3, 1000);
        SendReadable("G");
        Pass();
        SendReadable("#");
        QVERIFY(PassUntilReply(1));
        // The two pieces of the one reply are one line: a line that brings
        // a byte at a time made a log line per byte.
        QTRY_COMPARE(logLines.size(), 2);
        QVERIFY(logLines[0].contains(" SND: ':V#'\r\n"));
        QVERIFY(logLines[1].contains(": RCV: 'G#'\r\n"));
    }

    // Regression: a command queued while no port was open stayed queued (or
    // outstanding) and went out first on the next connection, to whatever
    // mount that was.
    void closedPortRefusesCommands()
    {
        QVERIFY(link->CloseMountPort());
        QVERIFY(!link->CloseMountPort());
        QVERIFY(!link->WriteRaw(":Me#", 4));
        QCoreApplication::sendPostedEvents();
        QVERIFY(logLines.isEmpty()); // a raw write logs nothing
        link->QueryRaDec();
        QVERIFY(!link->QueueCommandText(SENDING_MOUNT_CMR, ":CMR#"));
        QCOMPARE(link->QueueRequest(ASKING_MOUNT_TIMEZONE, ":GG#"), 0u);
        QCOMPARE(link->PendingState(), int(IDLE));
        QVERIFY(link->Queue().empty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(logLines.size(), 4);
        QVERIFY2(logLines[0].contains("Not connected: :GR# not sent"), qPrintable(logLines[0]));
        QVERIFY2(logLines[2].contains("Not connected: :CMR# not sent"), qPrintable(logLines[2]));

        // The next connection starts with nothing of them.
        QVERIFY(link->OpenMountDevice(pty->slavePath()));
        Pass(40);
        QVERIFY(sink->replies.isEmpty());
        QCOMPARE(pty->Receive(50), QByteArray());
    }

    // Regression: replies posted before the port closed were dispatched to
    // the pages after it had.
    void eventsOfAnEndedConnectionAreDropped()
    {
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        pty->Send("G#");
        QVERIFY(WaitInput(link->Port().Descriptor(), 1000));
        Step(); // posted, not yet handled
        QVERIFY(link->CloseMountPort());
        QVERIFY(link->OpenMountDevice(pty->slavePath()));
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->replies.size(), 1);
        QVERIFY(!sink->dispatched[0]);
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_RA)); // the new exchange untouched
        QCOMPARE(link->Queue().size(), size_t(1));
    }

    // Regression: against a mount that answers before the reader's next
    // pass, a reply handled while that pass was still running found the tick
    // count at 30 ("just written") and did not advance: ":GD#" waited out
    // the 0.3 s time-out in a few per cent of poll cycles.
    void replyHandledDuringThePassAdvances()
    {
        PostMoment moment;
        bool lockFree = false;
        LinkClock::duration left{};
        moment.watcher->onPost = [&] {
            lockFree = link->LinkLock().try_lock();
            if (lockFree)
                link->LinkLock().unlock();
            left = link->TimeLeft();
        };
        link->SetEventTarget(&moment.target);
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        pty->Send("12:34:56.7#");
        QVERIFY(WaitInput(link->Port().Descriptor(), 1000)); // read in the first pass after the write
        Step();
        link->SetEventTarget(sink.get());
        // The pass was complete when its reply could be handled: the answer
        // had already given the command its time afresh.
        QCOMPARE(left, LinkClock::duration(kReplyTimeout));
        QVERIFY(lockFree);   // and the handler could write the next command at once
    }

    // A time-out and a reply each carry the request number their asker was
    // given, and a stale time-out (its command answered meanwhile) is no
    // time-out at all.
    void eventsNameTheirRequest()
    {
        const uint32_t version = link->QueueRequest(ASKING_MOUNT_VERSION, ":V#");
        const uint32_t zone = link->QueueRequest(ASKING_MOUNT_TIMEZONE, ":GG#");
        QVERIFY(version != 0 && zone != 0 && version != zone);
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        Pass(kReplyPasses);
        QCOMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].timedOutState, int(ASKING_MOUNT_VERSION));
        QCOMPARE(sink->replies[0].request, version);
        Pass(kSettlePasses); // the line settles; its unreported end names no request
        QCOMPARE(sink->replies.size(), 2);
        QCOMPARE(sink->replies[1].request, 0u);
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GG#"));
        pty->Send("+05:00:00#");
        QVERIFY(PassUntilReply(3));
        QCOMPARE(sink->replies[2].request, zone);

        // Answered, then not handled before its time-out ran out.
        const int timeoutsBefore = static_cast<int>(logLines.filter("Timeout").size());
        link->QueryPierSide();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":pS#"));
        pty->Send("East#");
        QVERIFY(WaitInput(link->Port().Descriptor(), 1000));
        for (int i = 0; i < kReplyPasses + 1; ++i)
            Step();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->replies.size(), 5);
        QVERIFY(sink->dispatched[3]);
        QCOMPARE(sink->replies[4].timedOutState, int(ASKING_MOUNT_SIDE));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(static_cast<int>(logLines.filter("Timeout").size()), timeoutsBefore);
    }

    // Regression: the queue, the outstanding command and half a reply
    // survived closing and were replayed on the next connection.
    void closingEndsTheExchange()
    {
        link->QueryRaDec();
        link->SlewToTarget();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        SendReadable("12:3"); // half a reply
        Pass();
        QVERIFY(link->CloseMountPort());
        QVERIFY(link->Queue().empty());
        QCOMPARE(link->PendingState(), int(IDLE));

        QVERIFY(link->OpenMountDevice(pty->slavePath()));
        Pass(40); // nothing outstanding: no time-out, nothing written
        QVERIFY(sink->replies.isEmpty());
        QCOMPARE(pty->Receive(50), QByteArray());
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        SendReadable("G#");
        QVERIFY(PassUntilReply(1));
        QCOMPARE(sink->replies[0].text, std::optional<QByteArray>("G"));
    }

    // While the connection goes, stop commands are written at once, in
    // order, ahead of nothing: what was queued before is dropped.
    void writeThroughWhileEnding()
    {
        link->QueryRaDec();
        link->SlewToTarget();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        link->EndExchange();
        link->SetWriteThrough(true);
        link->QueueCommandText(DELAYING_20_MSECS, ":Q#");
        link->QueueCommandText(DELAYING_20_MSECS, ":RD +0.0000#");
        QVERIFY(link->WriteRaw(":RG2#", 5));
        QCOMPARE(pty->ReceiveBytes(20, 1000), QByteArray(":Q#:RD +0.0000#:RG2#"));
        QVERIFY(link->Queue().empty());
        QCOMPARE(link->PendingState(), int(IDLE));
        // A query could never be answered to its asker, and a go-to is no
        // stop: neither goes out while the connection ends.
        link->QueryVersion();
        link->SlewToTarget();
        QVERIFY(!link->QueueCommandText(SENDING_MOUNT_CMR, ":CMR#"));
        QCOMPARE(pty->Receive(50), QByteArray());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!logLines.filter("Not connected: :V# not sent").isEmpty());
        QVERIFY(!logLines.filter("Not connected: :MS# not sent").isEmpty());
        link->EndExchange(); // ends write-through
        link->QueryVersion();
        link->QueryPierSide();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        QCOMPARE(link->Queue().size(), size_t(1));
    }

    // Regression: a mount answering after the time-out (a busy machine, a
    // slow adapter) had its reply read as the next command's: the late RA
    // became the Dec, or one sharing client got another's reply, and each
    // reply after it was one command off. The line is now held after a
    // time-out until it has been quiet for kSettlePasses passes.
    void lateReplyIsNotTheNextCommandsReply_data()
    {
        QTest::addColumn<bool>("client");
        QTest::addColumn<QByteArray>("late");
        QTest::addColumn<QByteArray>("more"); // arrives ten passes later, if any
        QTest::newRow("whole") << false << QByteArray("12:34:56.7#") << QByteArray();
        QTest::newRow("in two pieces") << false << QByteArray("12:34:") << QByteArray("56.7#");
        QTest::newRow("never ended") << false << QByteArray("12:3") << QByteArray();
        QTest::newRow("a client's") << true << QByteArray("12:34:56.7#") << QByteArray();
    }
    void lateReplyIsNotTheNextCommandsReply()
    {
        QFETCH(bool, client);
        QFETCH(QByteArray, late);
        QFETCH(QByteArray, more);
        QList<MountReplyEvent> clientEvents;
        link->SetClientReplyHandler([&](const MountReplyEvent& e) { clientEvents.append(e); });
        if (client)
            QVERIFY(link->QueueClientCommand(7, "port 1", ReplyForm::Hashed, ":GR#"));
        else
            link->QueueCommandText(ASKING_MOUNT_RA, ":GR#");
        link->QueueCommandText(ASKING_MOUNT_DEC, ":GD#");
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        Pass(kReplyPasses); // ":GR#" timed out: its asker is told at once
        if (client) {
            QCOMPARE(clientEvents.size(), 1);
            QVERIFY(clientEvents[0].IsTimeout());
        } else {
            QCOMPARE(sink->replies.size(), 1);
            QCOMPARE(sink->replies[0].timedOutState, int(ASKING_MOUNT_RA));
        }
        SendReadable(late);
        Pass();
        if (!more.isEmpty()) {
            Pass(10);
            SendReadable(more);
            Pass();
        }
        Pass(kSettlePasses - 1);
        QCOMPARE(pty->Receive(50), QByteArray()); // not yet quiet long enough
        Pass();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GD#"));
        SendReadable("+45*30:00#");
        QVERIFY(QTest::qWaitFor(
            [&] {
                Pass();
                return !sink->replies.isEmpty() && sink->replies.last().state == ASKING_MOUNT_DEC;
            },
            10000));
        QCOMPARE(sink->replies.last().text, std::optional<QByteArray>("+45*30:00"));
        QCOMPARE(raReplies.load(), 0);
        if (client)
            QCOMPARE(clientEvents.size(), 1); // told of its time-out, given nothing after
        QCOMPARE(log->TimeoutCount(), client ? 0 : 1); // a client hears of its own
        QTRY_VERIFY(logLines.join(QString()).contains(QString::fromLatin1(late))); // shown as received
    }

    // Before, a client's one-character reply was cut to its first byte
    // whatever came with it, so bytes of another reply arriving in the same
    // read were taken for the client's answer: the client is now handed all
    // that came, and the sharing server judges it.
    void clientOneCharReplyCarriesAllThatCame_data()
    {
        QTest::addColumn<QByteArray>("arrives");
        QTest::newRow("alone") << QByteArray("1");
        QTest::newRow("with more beside it") << QByteArray("112:34:56.7#");
    }
    void clientOneCharReplyCarriesAllThatCame()
    {
        QFETCH(QByteArray, arrives);
        QList<MountReplyEvent> clientEvents;
        link->SetClientReplyHandler([&](const MountReplyEvent& e) { clientEvents.append(e); });
        QVERIFY(link->QueueClientCommand(7, "port 1", ReplyForm::OneChar, ":Sr 12:34:56.7#"));
        QCOMPARE(pty->ReceiveBytes(15, 1000), QByteArray(":Sr 12:34:56.7#"));
        SendReadable(arrives);
        QVERIFY(QTest::qWaitFor([&] { Pass(); return !clientEvents.isEmpty(); }, 5000));
        QCOMPARE(clientEvents.size(), 1);
        QVERIFY(clientEvents[0].reply);
        QCOMPARE(*clientEvents[0].reply, arrives);
    }

    // A line that never goes quiet holds the next command for a second at most.
    void babblingLineDoesNotHoldTheQueueForGood()
    {
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        Pass(kReplyPasses);
        int passes = 0;
        while (pty->Receive(0).isEmpty() && passes < kSettleMostPasses + kSettlePasses + 1) {
            SendReadable("x");
            Pass();
            ++passes;
        }
        QVERIFY2(passes <= kSettleMostPasses + kSettlePasses, qPrintable(QString::number(passes)));
        QVERIFY(passes >= kSettleMostPasses - kSettlePasses);
    }

    // After a time-out the line is held: a command asked for meanwhile waits
    // for the hold to end, unless the exchange ends first; either way the
    // next command goes out once and its reply is read as its own.
    void lineHeldAfterATimeOut_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("waits");
        QTest::newRow("nothing") << "nothing" << true;
        QTest::newRow("exchange ended") << "exchange ended" << false;
        QTest::newRow("port reopened") << "port reopened" << false;
    }
    void lineHeldAfterATimeOut()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, waits);
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        Pass(kReplyPasses);
        QCOMPARE(sink->toldTimedOut.size(), 1);
        Pass(kSettlePasses / 2);
        if (meanwhile == "exchange ended") {
            link->EndExchange();
        } else if (meanwhile == "port reopened") {
            QVERIFY(link->CloseMountPort());
            QVERIFY(link->OpenMountDevice(pty->slavePath()));
        }
        link->QueryPierSide();
        if (waits) {
            QCOMPARE(pty->Receive(50), QByteArray());
            QCOMPARE(link->Queue().size(), size_t(1));
            Pass(kSettlePasses - kSettlePasses / 2);
        }
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":pS#"));
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_SIDE));
        SendReadable("East#");
        QVERIFY(QTest::qWaitFor(
            [&] {
                Pass();
                return !sink->replies.isEmpty() && sink->replies.last().state == ASKING_MOUNT_SIDE;
            },
            10000));
        QCOMPARE(sink->replies.last().text, std::optional<QByteArray>("East"));
        QCOMPARE(pty->Receive(50), QByteArray());
    }

    // An answer that completes in the very pass its time-out runs out ends
    // its request as an answer: no "Timeout" line, its asker is not told of
    // a time-out, and the next command goes out once.
    void answerInTheLastPassEndsItsRequestOnce_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<QByteArray>>("reply");
        QTest::newRow("setting answered 1")
            << int(ASKING_MOUNT_EXPECTING_1) << QByteArray(":Sr 12:00:00#") << QByteArray("1")
            << std::optional<QByteArray>();
        QTest::newRow("go-to answered 0")
            << int(SENDING_MOUNT_MS) << QByteArray(":MS#") << QByteArray("0") << std::optional<QByteArray>("0");
    }
    void answerInTheLastPassEndsItsRequestOnce()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, answer);
        QFETCH(std::optional<QByteArray>, reply);
        const uint32_t request = link->QueueRequest(state, text);
        QVERIFY(request != 0);
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(int(text.size()), 1000), text);
        Pass(kReplyPasses - 1);
        QVERIFY(sink->replies.isEmpty());
        SendReadable(answer);
        Pass(); // the answer completes in the pass the time-out runs out
        QVERIFY(!sink->replies.isEmpty());
        QCOMPARE(sink->replies[0].state, state);
        QCOMPARE(sink->replies[0].request, request);
        QCOMPARE(sink->replies[0].text, reply);
        QVERIFY(sink->toldTimedOut.isEmpty());
        QCOMPARE(log->TimeoutCount(), 0);
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#")); // at once: the line is not held
        QCOMPARE(log->TimeoutCount(), 0);
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_VERSION));
        SendReadable("G#");
        QVERIFY(QTest::qWaitFor(
            [&] {
                Pass();
                return sink->replies.last().state == ASKING_MOUNT_VERSION;
            },
            10000));
        QCOMPARE(sink->replies.last().text, std::optional<QByteArray>("G"));
        QCOMPARE(pty->Receive(50), QByteArray());
        QVERIFY(sink->toldTimedOut.isEmpty());
    }

    // Regression: a time-out handled after the UI thread had written the
    // next command advanced the queue again: two commands were outstanding.
    void lateEventDoesNotAdvanceTheQueue()
    {
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        for (int i = 0; i < kReplyPasses + kSettlePasses; ++i)
            Step(); // the time-out and the line's end are posted, not yet handled
        QCOMPARE(link->PendingState(), int(IDLE));
        link->QueryRaDec(); // ":GR#" at once, ":GD#" queued
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        Step();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->replies.size(), 2);
        QCOMPARE(sink->replies[0].timedOutState, int(ASKING_MOUNT_VERSION));
        QCOMPARE(sink->replies[1].timedOutState, int(DELAYING_20_MSECS));
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_RA));
        QCOMPARE(link->Queue().size(), size_t(1));
        QCOMPARE(pty->Receive(50), QByteArray()); // ":GD#" waits for the RA reply

        SendReadable("12:34:56.7#");
        QVERIFY(PassUntilReply(3));
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GD#"));
    }

    // Regression: the reader makes the line idle at a time-out; when the
    // window wrote the next command (a poll tick) before it handled the
    // time-out, the time-out no longer looked current: no "Timeout: ..." line
    // and its asker was never told, so a page could wait for good.
    void timeOutHandledAfterTheNextWriteIsReported()
    {
        const uint32_t version = link->QueueRequest(ASKING_MOUNT_VERSION, ":V#");
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        for (int i = 0; i < kReplyPasses + kSettlePasses; ++i)
            Step(); // the time-out and the line's end are posted, not yet handled
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->replies.size(), 2);
        QCOMPARE(sink->toldTimedOut, QList<uint32_t>{version});
        QCoreApplication::sendPostedEvents(); // the log line posted by the handler
        QCOMPARE(logLines.filter("Timeout: ASKING_MOUNT_VERSION").size(), 1);
        // It ends its own request only: ":GR#" stays outstanding, ":GD#" waits.
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_RA));
        QCOMPARE(link->Queue().size(), size_t(1));

        // Handled once: the same event again ends nothing.
        MountReplyEvent* again = MountReplyEvent::Timeout(ASKING_MOUNT_VERSION);
        again->request = version;
        again->connection = link->Connection();
        QCoreApplication::postEvent(sink.get(), again);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->toldTimedOut, QList<uint32_t>{version});
        QCOMPARE(logLines.filter("Timeout: ASKING_MOUNT_VERSION").size(), 1);
    }

    // Regression: ":St" was taken for the mount's latitude when it was
    // queued, though it could still be dropped with its exchange or go
    // unanswered; the initialization then unparked on a hemisphere the
    // mount never took.
    void latitudeIsKnownOnceTheMountTakesIt_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("known");
        QTest::newRow("taken") << "taken" << true;
        QTest::newRow("unanswered") << "unanswered" << false;
        QTest::newRow("dropped") << "dropped" << false;
    }

    void latitudeIsKnownOnceTheMountTakesIt()
    {
        QFETCH(QString, end);
        QFETCH(bool, known);
        link->Facts().latitude = MountFacts::SiteLatitude{false, 45, 30, 0}; // from an earlier ":Gt#"
        link->QueryVersion(); // outstanding: the ":St" waits behind it
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        link->SendLatitude(true, 33, 52, 0);
        QVERIFY(!link->Facts().latitude); // on its way: neither the old nor the new one is known
        if (end == "dropped") {
            // Taken back from the queue unsent, as a park takes back its own.
            QCOMPARE(link->DiscardQueued([](const QueuedCommand& c) { return QByteArray(c.text).startsWith(":St"); }),
                     1);
            SendReadable("G#");
            QVERIFY(PassUntilReply(1));
            QCOMPARE(pty->Receive(50), QByteArray());
        } else {
            SendReadable("G#");
            QVERIFY(PassUntilReply(1));
            QCOMPARE(pty->ReceiveBytes(14, 1000), QByteArray(":St -33*52:00#"));
            QVERIFY(!link->Facts().latitude); // written, not yet taken
            if (end == "taken") {
                SendReadable("1");
                QVERIFY(PassUntilReply(2));
            } else {
                Pass(kReplyPasses);
                QCOMPARE(sink->replies.last().timedOutState, int(ASKING_MOUNT_EXPECTING_1));
            }
        }
        QCOMPARE(link->Facts().latitude.has_value(), known);
        if (known) {
            QVERIFY(link->Facts().latitude->south);
            QCOMPARE(link->Facts().latitude->degrees, 33);
            QCOMPARE(link->Facts().latitude->minutes, 52);
        }
    }

    // Regression: a link failure carried no connection: posted as the
    // connection ended, it was shown during the next one.
    void linkErrorNamesItsConnection()
    {
        const uint32_t first = link->Connection();
        pty->CloseMaster();
        Step(); // the read fails: posted, not yet handled
        link->CloseMountPort(); // false: the device is gone, closed all the same
        PtyPair next;
        QVERIFY(next.IsValid());
        QVERIFY(link->OpenMountDevice(next.slavePath()));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->linkErrorConnections, QList<uint32_t>{first});
        QVERIFY(!link->IsOfThisConnection(first));
        QVERIFY(link->IsOfThisConnection(link->Connection()));
        QVERIFY(link->IsOfThisConnection(0));
        link->CloseMountPort();
    }

    // Regression: with a silent mount and time-outs ignored every poll
    // added its queries to the queue, without end.
    void pollQueriesAreNotQueuedTwice()
    {
        for (int i = 0; i < 5; ++i) {
            link->QueryRaDec();
            link->QueryAltAz();
            link->QueryPierSide();
            link->PollGmtOffset();
            link->QuerySiderealTime();
        }
        // ":GR#" outstanding; one of each waiting.
        QCOMPARE(link->PendingState(), int(ASKING_MOUNT_RA));
        QCOMPARE(link->Queue().size(), size_t(7));
        link->QueryVersion(); // not a poll: queued whatever waits
        link->QueryVersion();
        QCOMPARE(link->Queue().size(), size_t(9));
        // Regression: a page's own ":GG#" was merged into the waiting poll
        // query, which was answered before the page's ":SG" setting.
        QVERIFY(link->QueryGmtOffset() != 0);
        QCOMPARE(link->Queue().size(), size_t(10));
        link->PollGmtOffset(); // the poll's own still waits
        QCOMPARE(link->Queue().size(), size_t(10));
    }

    // Regression: a command cut off by the write limit left its first bytes
    // in the output, in front of the next command.
    void stalledWriteLeavesNothingBehind()
    {
        const QByteArray filler = ':' + QByteArray(61, 'x') + '#';
        int writes = 0;
        bool failed = false;
        while (!failed && writes < 20000) {
            failed = !link->WriteRaw(filler);
            ++writes;
        }
        QVERIFY2(failed, "the line never filled");
        QCoreApplication::sendPostedEvents();
        QVERIFY(!logLines.isEmpty());
        QVERIFY2(logLines.last().contains(QStringLiteral("ERR: 'Write failed: ") + QLatin1String(filler) + "'"),
                 qPrintable(logLines.last()));
        QCOMPARE(sink->linkErrors.size(), 1);

        // What the peer had already taken in stays (on a serial line it
        // has left the port); the rest, with the cut command, is dropped,
        // so the next command follows whole commands only.
        QVERIFY(link->WriteRaw(":GR#", 4));
        QByteArray received;
        QVERIFY(QTest::qWaitFor([&] { return (received += pty->Receive(5)).endsWith(":GR#"); }, 10000));
        QVERIFY(received.endsWith(":GR#"));
        const QByteArray before = received.chopped(4);
        qInfo("%d commands written whole, %lld bytes kept", writes - 1, static_cast<long long>(before.size()));
        QVERIFY(before.size() < qsizetype(writes - 1) * filler.size());
        QCOMPARE(before.size() % filler.size(), 0);
        QCOMPARE(before, filler.repeated(before.size() / filler.size()));
    }

    // Regression: a device that went away was reported, then written to for
    // ten seconds (every poll query and pulse "sent") until the watchdog
    // gave up. Now the first read or write that fails that way says so once,
    // as gone, and nothing is written after it, queued or raw.
    void vanishedDevice_data()
    {
        QTest::addColumn<bool>("noticedByRead");
        QTest::newRow("noticed by the reader") << true;
        QTest::newRow("noticed by a write") << false;
    }
    void vanishedDevice()
    {
        QFETCH(bool, noticedByRead);
        link->QueryVersion();
        pty->ReceiveBytes(3, 1000);
        pty->CloseMaster();
        if (noticedByRead)
            Pass();
        else
            QVERIFY(!link->WriteRaw(":Me#", 4));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->linkErrors.size(), 1);
        QCOMPARE(sink->linkErrorGone, QList<bool>{true});
        QVERIFY2(sink->linkErrors[0].contains(pty->slavePath()) && sink->linkErrors[0].contains("went away"),
                 qPrintable(sink->linkErrors[0]));
        QVERIFY(link->IsDeviceGone());

        const int sentBefore = static_cast<int>(logLines.filter("SND").size());
        QVERIFY(!link->QueueCommandText(ASKING_MOUNT_TIME, ":GL#"));
        QVERIFY(!link->WriteRaw(":Qe#", 4));
        QVERIFY(!link->QueueCommandText(DELAYING_20_MSECS, ":Q#"));
        Pass(kReplyPasses + kSettlePasses);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sink->linkErrors.size(), 1); // said once
        QCOMPARE(static_cast<int>(logLines.filter("SND").size()), sentBefore);
        QCOMPARE(logLines.filter("went away").size(), 1);
        QVERIFY(!logLines.filter("Not connected: :GL# not sent").isEmpty());

        // The next device starts afresh.
        link->CloseMountPort();
        QVERIFY(!link->IsPortOpen());
        PtyPair next;
        QVERIFY(next.IsValid());
        QVERIFY(link->OpenMountDevice(next.slavePath()));
        QVERIFY(!link->IsDeviceGone());
        link->QueryVersion();
        QCOMPARE(next.ReceiveBytes(3, 1000), QByteArray(":V#"));
        link->CloseMountPort();
    }

    // The reader thread itself: replies and time-outs arrive on this thread.
    void readerThread()
    {
        link->SetClock({}); // the thread waits on the real clock
        MountReader reader(*link);
        reader.Start();
        link->QueryRaDec();
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GR#"));
        pty->Send("01:02:03.4#");
        QTRY_COMPARE(sink->replies.size(), 1);
        QCOMPARE(reader.m_raReplyCount.load(), 1);
        QCOMPARE(pty->ReceiveBytes(4, 1000), QByteArray(":GD#"));
        // No answer to ":GD#": a time-out after about 0.3 s.
        QTRY_COMPARE_WITH_TIMEOUT(sink->replies.size(), 2, 3000);
        QCOMPARE(sink->replies[1].timedOutState, int(ASKING_MOUNT_DEC));
        reader.Stop();
        QVERIFY(!reader.IsRunning());
    }

    // The reader waits on the device; closing must not leave it held (its
    // lock would refuse the next open of the same device).
    void deviceReopensWhileTheReaderWaits()
    {
        link->SetClock({});
        MountReader reader(*link);
        reader.Start();
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(5); // the reader is back in its wait
            QVERIFY(link->CloseMountPort());
            QVERIFY2(link->OpenMountDevice(pty->slavePath()), qPrintable(link->LastOpenError()));
        }
        link->QueryVersion();
        QCOMPARE(pty->ReceiveBytes(3, 1000), QByteArray(":V#"));
        pty->Send("G#");
        QTRY_COMPARE(sink->replies.size(), 1);
        QCOMPARE(sink->replies[0].text, std::optional<QByteArray>("G"));
        reader.Stop();
    }

    // Writes from several threads never interleave on the line.
    void concurrentRawWritesStayWhole()
    {
        log->SetWindowOpen(false);
        constexpr int kPerThread = 200;
        auto writer = [this](const char* text) {
            for (int i = 0; i < kPerThread; ++i)
                link->WriteRaw(text, 4);
        };
        std::thread a(writer, ":Me#"), b(writer, ":Qn#");
        QByteArray all;
        while (all.size() < 2 * kPerThread * 4) {
            const QByteArray more = pty->Receive(2000);
            if (more.isEmpty())
                break;
            all += more;
        }
        a.join();
        b.join();
        QCOMPARE(all.size(), 2 * kPerThread * 4);
        for (int i = 0; i < all.size(); i += 4) {
            const QByteArray command = all.mid(i, 4);
            QVERIFY2(command == ":Me#" || command == ":Qn#", command.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandEngine)
#include "tst_commandengine.moc"
