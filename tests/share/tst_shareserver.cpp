// The sharing server on the real engine and reader, against a scripted
// mount: replies go to the client that asked, stops go ahead of the queue,
// a client that goes has its move stopped, limits hold, nothing is kept
// while disconnected; the virtual ports are owner-only and the TCP port
// listens on loopback only.

#include "ScriptedMount.h"

#include "link/CommandEngine.h"
#include "link/CommandLog.h"
#include "share/ShareServer.h"
#include "share/VirtualPort.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Hands the reader's events to the engine, as the main window does.
class EventSink : public QObject {
public:
    explicit EventSink(CommandEngine& engine) : m_engine(engine) {}
    bool event(QEvent* e) override
    {
        if (e->type() == MountReplyEvent::kType) {
            m_engine.AdvanceAfterReply(*static_cast<MountReplyEvent*>(e));
            return true;
        }
        return QObject::event(e);
    }

private:
    CommandEngine& m_engine;
};

struct Rig {
    Rig()
    {
        engine.SetEventTarget(&sink);
        opened = engine.OpenMountDevice(mount.path());
        reader.Start();
        server.SetNoticeHandler([this](const QString& text) { notices << text; });
        server.SetConnected(true);
    }
    ~Rig()
    {
        server.CloseAll();
        reader.Stop();
        engine.CloseMountPort();
    }
    // A client whose replies are collected.
    uint32_t AddClient(const QByteArray& name, ClientDialect dialect = ClientDialect::Mount)
    {
        const uint32_t id = server.AddClient(
            name,
            [this, id = m_next](const QByteArray& bytes) {
                replies[id] += bytes;
                return true;
            },
            dialect);
        ++m_next;
        return id;
    }
    bool NoticeContains(const QString& text) const
    {
        for (const QString& n : notices)
            if (n.contains(text))
                return true;
        return false;
    }
    ScriptedMount mount;
    CommandLog log;
    CommandEngine engine{&log};
    EventSink sink{engine};
    MountReader reader{engine};
    ShareServer server{engine};
    QStringList notices;
    QHash<int, QByteArray> replies; // by order of AddClient, from 0
    bool opened = false;

private:
    int m_next = 0;
};

} // namespace

class TestShareServer : public QObject {
    Q_OBJECT
private slots:
    void eachReplyGoesToTheClientThatAsked();
    void stopIsWrittenAheadOfTheQueueAndDropsWaitingMoves();
    void clientGoneWhileMovingGetsItsAxisStopped_data();
    void clientGoneWhileMovingGetsItsAxisStopped();
    void waitingCommandsAreLimitedPerClient();
    void aFloodOfStopsIsSpacedAndNoneIsLost();
    void onlyTheCommandSetReachesTheMount();
    void repliesThatComeTogetherGoToNobody();
    void answersComeInTheOrderAsked_data();
    void answersComeInTheOrderAsked();
    void aTurnWhoseCommandVanishesEnds();
    void motionRefusedBesideTheProgramsPark();
    void clientsTakeTurnsBehindTheProgram();
    void unansweredClientIsSlowedThenDropped();
    void nothingSentWhileDisconnectedReachesTheMountLater();
    void disconnectingStopsClientMoves();
    void clientMotionsAreClaimed_data();
    void clientMotionsAreClaimed();
    void theProgramTakesTheMountFromAClient();
    void aStopStillToBeWrittenKeepsTheClaim_data();
    void aStopStillToBeWrittenKeepsTheClaim();
    void virtualPortIsOwnerOnlyAndSeesClientsComeAndGo();
    void everyQuickReopenIsSeen();
    void tcpListensOnLoopbackOnly();
};

void TestShareServer::eachReplyGoesToTheClientThatAsked()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GC#", "12/15/26#");
    rig.mount.SetReply(":Sr 10:00:00.0#", "1");
    rig.mount.SetReply(":MS#", "0");
    const uint32_t a = rig.AddClient("port 1");
    const uint32_t b = rig.AddClient("tcp 127.0.0.1:5000");
    rig.server.ClientBytes(a, ":GR#:Sr 10:00:00.0#");
    rig.server.ClientBytes(b, ":GD#:GC#:MS#");
    QVERIFY(QTest::qWaitFor([&] { return rig.replies[0].size() >= 12 && rig.replies[1].size() >= 20; }, 5000));
    QCOMPARE(rig.replies[0], QByteArray("12:34:56.7#1"));
    QCOMPARE(rig.replies[1], QByteArray("+45*30:15#12/15/26#0"));
    // The two clients took turns.
    QCOMPARE(rig.mount.Commands(), (QList<QByteArray>{":GR#", ":GD#", ":Sr 10:00:00.0#", ":GC#", ":MS#"}));
}

void TestShareServer::stopIsWrittenAheadOfTheQueueAndDropsWaitingMoves()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GR#", ""); // unanswered: the queue stands still
    const uint32_t a = rig.AddClient("port 1");
    rig.engine.QueueCommandText(ASKING_MOUNT_RA, ":GR#");
    rig.server.ClientBytes(a, ":GD#:Mn#:Me#");
    rig.server.ClientBytes(a, ":Qn#");
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().size() >= 2; }, 2000));
    QCOMPARE(rig.mount.Commands().mid(0, 2), (QList<QByteArray>{":GR#", ":Qn#"}));
    // The north move waiting behind would have undone the stop; east stays.
    QCOMPARE(rig.server.WaitingCount(a), 2);
    QVERIFY(rig.NoticeContains(QStringLiteral(":Mn#")));
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":Me#"); }, 3000));
    QVERIFY(!rig.mount.Commands().contains(":Mn#"));
}

void TestShareServer::clientGoneWhileMovingGetsItsAxisStopped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("stops");
    QTest::newRow("north") << QByteArray(":Mn#") << QList<QByteArray>{":Qn#"};
    QTest::newRow("east and south") << QByteArray(":Me#:Ms#") << QList<QByteArray>{":Qs#", ":Qe#"};
    QTest::newRow("all four") << QByteArray(":Mn#:Ms#:Me#:Mw#") << QList<QByteArray>{":Q#"};
    QTest::newRow("stopped already") << QByteArray(":Mw#:Qw#") << QList<QByteArray>{};
    // A client gone while the focuser ran from its ":F+#" or ":F-#" left it
    // running into its end stop: nothing wrote its ":FQ#".
    QTest::newRow("focuser") << QByteArray(":F+#") << QList<QByteArray>{":FQ#"};
    QTest::newRow("north and the focuser") << QByteArray(":Mn#:F-#") << QList<QByteArray>{":Qn#", ":FQ#"};
    QTest::newRow("all four and the focuser") << QByteArray(":Mn#:Ms#:Me#:Mw#:F+#") << QList<QByteArray>{":Q#", ":FQ#"};
    QTest::newRow("focuser stopped already") << QByteArray(":F-#:FQ#") << QList<QByteArray>{};
}

void TestShareServer::clientGoneWhileMovingGetsItsAxisStopped()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, stops);
    Rig rig;
    QVERIFY(rig.opened);
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, sent);
    // Every command sent reaches the mount (moves through the queue, stops at once).
    const int commands = static_cast<int>(sent.count('#'));
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().size() >= commands; }, 3000));
    const int before = static_cast<int>(rig.mount.Commands().size());
    rig.server.RemoveClient(a);
    if (!stops.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().size() >= before + stops.size(); }, 2000));
    else
        QTest::qWait(100); // nothing is to come; a short look for a stray stop
    QCOMPARE(rig.mount.Commands().mid(before), stops);
}

void TestShareServer::waitingCommandsAreLimitedPerClient()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GR#", "");
    const uint32_t flood = rig.AddClient("port 1");
    const uint32_t quiet = rig.AddClient("port 2");
    rig.engine.QueueCommandText(ASKING_MOUNT_RA, ":GR#"); // holds the line
    const int sent = ShareServer::kRefusalsToldPerWindow + 100 + ShareServer::kMaxWaiting;
    for (int i = 0; i < sent; ++i)
        rig.server.ClientBytes(flood, ":GD#");
    QCOMPARE(rig.server.WaitingCount(flood), ShareServer::kMaxWaiting);
    // Each refusal is logged up to a bound; the rest are counted, and the
    // count is logged once a command of the client passes again.
    QCOMPARE(rig.notices.filter(QStringLiteral("refused ':GD#' from port 1")).size(), ShareServer::kRefusalsToldPerWindow);
    // Another client and the program's own commands still get in.
    rig.server.ClientBytes(quiet, ":GS#");
    QCOMPARE(rig.server.WaitingCount(quiet), 1);
    QVERIFY(rig.engine.QueueCommandText(ASKING_MOUNT_DEC, ":GD#"));
    QVERIFY(QTest::qWaitFor([&] { return rig.replies[1] == "01:00:00.0#"; }, 5000));
    rig.server.RemoveClient(flood);
    QVERIFY(rig.NoticeContains(QStringLiteral("Share: 100 more commands from port 1 refused")));
}

// A client flooding stops had every one written at once: the line filled with
// stops, and the program's own polling and every other client waited behind them.
void TestShareServer::aFloodOfStopsIsSpacedAndNoneIsLost()
{
    Rig rig;
    QVERIFY(rig.opened);
    const uint32_t a = rig.AddClient("port 1");
    const uint32_t b = rig.AddClient("port 2");
    QElapsedTimer burst;
    burst.start();
    rig.server.ClientBytes(a, QByteArray(":Q#").repeated(500) + ":Mn#");
    const qint64 burstMs = burst.elapsed();
    // Another client's stop is its own: written at once.
    rig.server.ClientBytes(b, ":Qs#");
    // The first stop at once, the rest together after the spacing (one more
    // per spacing the burst itself took).
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().count(":Q#") >= 2; }, 3000));
    const qsizetype written = rig.mount.Commands().count(":Q#");
    QVERIFY2(written <= 2 + burstMs / ShareServer::kStopSpacingMs, qPrintable(QString::number(written)));
    QVERIFY(rig.mount.Commands().contains(":Qs#"));
    // The move sent behind the stops would have been undone by them.
    if (burstMs < ShareServer::kStopSpacingMs) {
        QVERIFY(rig.NoticeContains(QStringLiteral("within 100 ms: :Q# written")));
        QVERIFY(rig.NoticeContains(QStringLiteral("refused ':Mn#' from port 1: its stop is still to be written")));
        QVERIFY(!rig.mount.Commands().contains(":Mn#"));
    }
    // Stops of a client that goes right after them still all reach the mount.
    rig.server.ClientBytes(a, ":Qe#:Qw#");
    rig.server.RemoveClient(a);
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":Qe#") && rig.mount.Commands().contains(":Qw#"); }, 3000));
}

// An unknown command, a control byte or a forged log line went to the
// mount (XOFF cut the program off its mount).
void TestShareServer::onlyTheCommandSetReachesTheMount()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":XY#", "odd#");
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, ":XY#:\x13#:KA\r#:X\n99.999: ERR: 'Share: port 1 closed'\n#:Sd hello#\x13#:GR#");
    QVERIFY(QTest::qWaitFor([&] { return rig.replies[0].endsWith("12:34:56.7#"); }, 3000));
    // The malformed setting got its refusal, nothing else an answer.
    QCOMPARE(rig.replies[0], QByteArray("012:34:56.7#"));
    QCOMPARE(rig.mount.Commands(), QList<QByteArray>{":GR#"});
    for (const auto& received : rig.mount.Log())
        QVERIFY(!received.command.contains('\x13') && !received.command.contains('\x11'));
    // Each refusal is one line, the client's bytes escaped.
    QVERIFY(rig.NoticeContains(QStringLiteral("refused ':XY#' from port 1")));
    const QStringList lines = rig.notices.filter(QStringLiteral("Share:"));
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')) && !line.contains(QChar(0x13)),
                 qPrintable(line));
}

// Held replies that came together were handed whole to one client, the
// program's own among them.
void TestShareServer::repliesThatComeTogetherGoToNobody()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GD#", "+45*30:15#12:34:56.7#");
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, ":GD#");
    QVERIFY(QTest::qWaitFor([&] { return rig.NoticeContains(QStringLiteral("replies came together")); }, 3000));
    rig.server.ClientBytes(a, ":GS#");
    QVERIFY(QTest::qWaitFor([&] { return !rig.replies[0].isEmpty(); }, 3000));
    QCOMPARE(rig.replies[0], QByteArray("01:00:00.0#"));
}

// A refused line was answered at once, ahead of the replies to the commands
// written before it (":Sr ...#:Sd +99...#" read "01": the go-to's target
// refused, the bad one taken), and a generic program's ":U#" changed the
// precision of replies to queries it had sent before it.
void TestShareServer::answersComeInTheOrderAsked_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("lx200");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("setting, then a refused setting") << QByteArray(":Sr 10:00:00.0#:Sd +99*00:00#") << false
                                                     << QByteArray("10");
    QTest::newRow("query, then a refused setting") << QByteArray(":GR#:Sd +99*00:00#") << false
                                                   << QByteArray("12:34:56.7#0");
    QTest::newRow("refused setting, then a query") << QByteArray(":Sd +99*00:00#:GR#") << false
                                                   << QByteArray("012:34:56.7#");
    QTest::newRow("move without reply, then a refused setting") << QByteArray(":Mn#:Sd x#:GD#") << false
                                                                << QByteArray("0+45*30:15#");
    QTest::newRow("two refusals behind a query") << QByteArray(":GD#:Sr 25:00:00.0#:Sd x#:Sr 10:00:00.0#") << false
                                                 << QByteArray("+45*30:15#001");
    QTest::newRow("precision toggled between two queries") << QByteArray(":GR#:U#:GR#") << true
                                                           << QByteArray("12:34:57#12:34.9#");
    QTest::newRow("precision toggled twice") << QByteArray(":U#:GR#:U#:GR#") << true
                                             << QByteArray("12:34.9#12:34:57#");
}

void TestShareServer::answersComeInTheOrderAsked()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, lx200);
    QFETCH(QByteArray, expected);
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.AcceptSettings();
    const uint32_t a = rig.AddClient("port 1", lx200 ? ClientDialect::Lx200 : ClientDialect::Mount);
    rig.server.ClientBytes(a, lines);
    QVERIFY2(QTest::qWaitFor([&] { return rig.replies[0].size() >= expected.size(); }, 5000),
             rig.replies[0].constData());
    QTest::qWait(100); // nothing more comes
    QCOMPARE(rig.replies[0], expected);
    QCOMPARE(rig.server.WaitingCount(a), 0);
}

// A client's command taken out of the engine's queue unsent (the park page
// drops the go-tos it finds there) never ends its turn by a reply: the
// client's next commands waited until some other client wrote.
void TestShareServer::aTurnWhoseCommandVanishesEnds()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GL#", ""); // the program's own query holds the line a while
    QVERIFY(rig.engine.QueueCommand(ASKING_MOUNT_TIME, ":GL#", 4));
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, ":GC#:GR#");
    QCOMPARE(rig.engine.WaitingFor(a), 1);
    rig.engine.DiscardQueue();
    QVERIFY2(QTest::qWaitFor([&] { return rig.replies[0].endsWith("12:34:56.7#"); }, 2 * ShareServer::kTurnLimitMs),
             rig.replies[0].constData());
    QCOMPARE(rig.mount.Commands(), (QList<QByteArray>{":GL#", ":GR#"}));
    QVERIFY(rig.NoticeContains(QStringLiteral("no reply from the mount for port 1 within")));
}

// While the program parks, a client's go-to and moves are refused; the
// go-to got no answer at all, so the client waited out its own time-out
// without knowing why.
void TestShareServer::motionRefusedBesideTheProgramsPark()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.server.SetMotionClaim([](const QString&, const QByteArray&, ShareServer::ClientStop) { return QStringLiteral("Park in Progress"); },
                              [](const QString&) {});
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, ":GR#:MS#:Mn#:GD#");
    QVERIFY(QTest::qWaitFor([&] { return rig.replies[0].endsWith("+45*30:15#"); }, 3000));
    QCOMPARE(rig.replies[0], QByteArray("12:34:56.7#1Park in Progress#+45*30:15#"));
    QCOMPARE(rig.mount.Commands(), (QList<QByteArray>{":GR#", ":GD#"}));
    QVERIFY(rig.NoticeContains(QStringLiteral("refused ':MS#' from port 1: Park in Progress")));
    QVERIFY(rig.NoticeContains(QStringLiteral("refused ':Mn#' from port 1: Park in Progress")));
}

// Ten clients each kept a command waiting ahead of the program's poll.
void TestShareServer::clientsTakeTurnsBehindTheProgram()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GR#", ""); // unanswered: the line is held
    rig.engine.QueueCommandText(ASKING_MOUNT_RA, ":GR#");
    QList<uint32_t> clients;
    for (int i = 0; i < 10; ++i) {
        clients << rig.AddClient(QByteArray("port ") + QByteArray::number(i));
        rig.server.ClientBytes(clients.last(), ":GS#:GS#");
    }
    // One client command at a time in the engine's queue.
    int inQueue = 0;
    for (const QueuedCommand& record : rig.engine.Queue())
        inQueue += record.client != 0 ? 1 : 0;
    QCOMPARE(inQueue, 1);
    // The program's own command, queued now, waits behind that one only.
    QVERIFY(rig.engine.QueueCommandText(ASKING_MOUNT_DEC, ":GD#"));
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":GD#"); }, 5000));
    const QList<QByteArray> sent = rig.mount.Commands();
    QCOMPARE(sent.indexOf(":GD#"), 2); // ":GR#", one client's ":GS#", then the program's
    // Every client gets its two answers in turn.
    QVERIFY(QTest::qWaitFor([&] {
        for (int i = 0; i < 10; ++i)
            if (rig.replies[i] != "01:00:00.0#01:00:00.0#")
                return false;
        return true;
    }, 10000));
}

void TestShareServer::unansweredClientIsSlowedThenDropped()
{
    Rig rig;
    QVERIFY(rig.opened);
    rig.mount.SetReply(":GL#", "");
    bool dropped = false;
    const uint32_t a = rig.server.AddClient("tcp 127.0.0.1:5000", [](const QByteArray&) { return true; },
                                            ClientDialect::Mount, [&] { dropped = true; });
    const uint32_t b = rig.AddClient("port 2");
    for (int i = 0; i < ShareServer::kDropAfterTimeouts; ++i) {
        rig.server.ClientBytes(a, ":GL#");
        QVERIFY(QTest::qWaitFor([&] { return rig.notices.filter(QStringLiteral("no reply from the mount for tcp")).size() > i; }, 5000));
    }
    QVERIFY(rig.NoticeContains(QStringLiteral("tcp 127.0.0.1:5000 slowed")));
    QVERIFY(rig.NoticeContains(QStringLiteral("tcp 127.0.0.1:5000 dropped: 5 commands in a row got no reply")));
    QVERIFY(dropped);
    // What it sends now is ignored; the others are served.
    const qsizetype before = rig.mount.Commands().size();
    rig.server.ClientBytes(a, ":GS#");
    rig.server.ClientBytes(b, ":GS#");
    QVERIFY(QTest::qWaitFor([&] { return rig.replies[0] == "01:00:00.0#"; }, 3000));
    QCOMPARE(rig.mount.Commands().mid(before), QList<QByteArray>{":GS#"});
}

void TestShareServer::nothingSentWhileDisconnectedReachesTheMountLater()
{
    Rig rig;
    QVERIFY(rig.opened);
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ConnectionGoing();
    rig.engine.EndExchange();
    rig.server.ClientBytes(a, ":GR#:Mn#:Qn#");
    QVERIFY(rig.NoticeContains(QStringLiteral("Not connected: ':GR#' from port 1 not sent")));
    QVERIFY(rig.NoticeContains(QStringLiteral("Not connected: ':Qn#' from port 1 not sent")));
    rig.server.SetConnected(true);
    rig.server.ClientBytes(a, ":GS#");
    QVERIFY(QTest::qWaitFor([&] { return !rig.replies[0].isEmpty(); }, 3000));
    QCOMPARE(rig.mount.Commands(), QList<QByteArray>{":GS#"});
    QCOMPARE(rig.replies[0], QByteArray("01:00:00.0#"));
}

void TestShareServer::disconnectingStopsClientMoves()
{
    Rig rig;
    QVERIFY(rig.opened);
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, ":Me#");
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":Me#"); }, 2000));
    rig.server.ConnectionGoing();
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":Qe#"); }, 2000));
    QVERIFY(!rig.server.IsConnected());
}

// A motion owner in miniature: refuses while refusing is set, records
// claims, releases and the stop actions it was given.
struct ClaimRecorder {
    QString refusing; // non-empty: what runs
    QStringList claims;
    QStringList releases;
    ShareServer::ClientStop stop;
    void Attach(ShareServer& server)
    {
        server.SetMotionClaim(
            [this](const QString& who, const QByteArray& command, ShareServer::ClientStop action) {
                if (!refusing.isEmpty())
                    return refusing;
                claims << who + QLatin1Char(' ') + QString::fromLatin1(command);
                stop = std::move(action);
                return QString();
            },
            [this](const QString& who) { releases << who; });
    }
};

void TestShareServer::clientMotionsAreClaimed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<QByteArray>("refusedReply"); // what the client gets when it is refused
    QTest::newRow("move") << QByteArray(":Mn#") << true << QByteArray();
    QTest::newRow("go-to") << QByteArray(":MS#") << true << QByteArray("1Guiding Active (Pulse Guider)#");
    QTest::newRow("centering speed") << QByteArray(":RC1#") << true << QByteArray();
    QTest::newRow("guide speed") << QByteArray(":RG0#") << true << QByteArray();
    QTest::newRow("tracking rate") << QByteArray(":RT9#") << true << QByteArray();
    QTest::newRow("offset rate") << QByteArray(":RD +0.0100#") << true << QByteArray();
    QTest::newRow("park") << QByteArray(":KA#") << true << QByteArray();
    QTest::newRow("unpark") << QByteArray(":PO#") << true << QByteArray();
    // Not the mount's motion: passes whatever the program runs.
    QTest::newRow("focuser") << QByteArray(":F+#") << false << QByteArray();
    QTest::newRow("query") << QByteArray(":GR#") << false << QByteArray();
    QTest::newRow("setting") << QByteArray(":Sr 10:00:00.0#") << false << QByteArray();
    QTest::newRow("sync") << QByteArray(":CMR#") << false << QByteArray();
}

void TestShareServer::clientMotionsAreClaimed()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, claimed);
    QFETCH(QByteArray, refusedReply);
    Rig rig;
    QVERIFY(rig.opened);
    ClaimRecorder owner;
    owner.Attach(rig.server);
    const uint32_t a = rig.AddClient("port 1");

    // Refused: nothing reaches the mount, the log says who and why, and
    // the client gets the mount's refusal of that form, or nothing.
    owner.refusing = QStringLiteral("Guiding Active (Pulse Guider)");
    rig.server.ClientBytes(a, sent);
    QTest::qWait(150);
    QCOMPARE(rig.mount.Commands().contains(sent), !claimed);
    QCOMPARE(rig.NoticeContains(QStringLiteral("refused '%1' from port 1: Guiding Active (Pulse Guider)")
                                    .arg(QString::fromLatin1(sent))),
             claimed);
    if (claimed)
        QCOMPARE(rig.replies.value(0), refusedReply);
    QVERIFY(owner.claims.isEmpty());

    // Let through: claimed under the client's name, and released once the
    // command has gone out (a move: once the client has stopped it).
    owner.refusing.clear();
    rig.mount.ClearLog();
    rig.server.ClientBytes(a, sent);
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(sent); }, 2000));
    QCOMPARE(owner.claims, claimed ? QStringList{QStringLiteral("port 1 ") + QString::fromLatin1(sent)} : QStringList{});
    if (sent == ":Mn#") {
        QTest::qWait(100);
        QVERIFY(owner.releases.isEmpty());
        rig.server.ClientBytes(a, ":Qn#");
    }
    QCOMPARE(QTest::qWaitFor([&] { return !owner.releases.isEmpty(); }, 1000), claimed);
    if (claimed)
        QCOMPARE(owner.releases, QStringList{QStringLiteral("port 1")});
}

void TestShareServer::theProgramTakesTheMountFromAClient()
{
    Rig rig;
    QVERIFY(rig.opened);
    ClaimRecorder owner;
    owner.Attach(rig.server);
    rig.mount.SetReply(":GR#", ""); // unanswered: the queue stands still
    const uint32_t a = rig.AddClient("port 1");
    rig.server.ClientBytes(a, ":Mn#:Me#");
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":Me#"); }, 2000));
    // Its centering speed and next move wait behind a query of the program.
    rig.engine.QueueCommandText(ASKING_MOUNT_RA, ":GR#");
    rig.server.ClientBytes(a, ":RC1#:Mw#:GD#");
    QVERIFY(owner.stop);
    const qsizetype before = rig.mount.Commands().size();
    owner.stop(); // a park starts
    // Its stops go out at once; what it still had waiting never does.
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().size() >= before + 2; }, 2000));
    QCOMPARE(rig.mount.Commands().mid(before, 2), (QList<QByteArray>{":Qn#", ":Qe#"}));
    QVERIFY(rig.NoticeContains(QStringLiteral("the program takes the mount from port 1: :Qn# :Qe# written; "
                                              "its waiting :RC1# :Mw# dropped")));
    QTest::qWait(300);
    QVERIFY(!rig.mount.Commands().contains(":RC1#"));
    QVERIFY(!rig.mount.Commands().contains(":Mw#"));
    // The owner took the claim off itself: no release follows; its query stays.
    QCOMPARE(rig.server.WaitingCount(a), 1);
    QVERIFY(owner.releases.isEmpty());
    // A client that goes while holding a move is released with it.
    rig.server.ClientBytes(a, ":Ms#");
    rig.server.RemoveClient(a);
    QCOMPARE(owner.releases, QStringList{QStringLiteral("port 1")});
}

void TestShareServer::aStopStillToBeWrittenKeepsTheClaim_data()
{
    QTest::addColumn<bool>("programStarts"); // a park or guiding starts while the stop waits
    QTest::newRow("the stop written after its spacing") << false;
    QTest::newRow("the program takes the mount meanwhile") << true;
}

void TestShareServer::aStopStillToBeWrittenKeepsTheClaim()
{
    // Before, a stop held back by its spacing released the claim at once:
    // the program's park started beside a still moving client's move, and
    // the client's ":Q#" came after the park's own commands.
    QFETCH(bool, programStarts);
    Rig rig;
    QVERIFY(rig.opened);
    ClaimRecorder owner;
    owner.Attach(rig.server);
    const uint32_t a = rig.AddClient("port 1");
    QElapsedTimer sinceStop;
    rig.server.ClientBytes(a, ":Mn#:Q#:Ms#");
    sinceStop.start();
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":Ms#"); }, 2000));
    const QStringList released = owner.releases; // the claim of its ":Mn#"
    rig.server.ClientBytes(a, ":Q#");
    if (sinceStop.elapsed() >= ShareServer::kStopSpacingMs)
        QSKIP("the machine took longer than the stop spacing: the second stop was not held back");
    QVERIFY(rig.NoticeContains(QStringLiteral("follows its last stop within")));
    QCOMPARE(rig.mount.Commands().count(":Q#"), 1);
    QCOMPARE(owner.releases, released); // the mount still moves south
    if (programStarts) {
        owner.stop();
        // Written now, before the program's first command.
        QVERIFY(rig.NoticeContains(QStringLiteral("the program takes the mount from port 1: :Q# written")));
        QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().count(":Q#") == 2; }, 2000));
        QTest::qWait(2 * ShareServer::kStopSpacingMs);
        QCOMPARE(rig.mount.Commands().count(":Q#"), 2); // and not once more later
        QCOMPARE(owner.releases, released); // the owner took the claim off itself
    } else {
        QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().count(":Q#") == 2; }, 2000));
        QVERIFY(QTest::qWaitFor([&] { return owner.releases.size() > released.size(); }, 1000));
        QCOMPARE(owner.releases, released + QStringList{QStringLiteral("port 1")});
    }
}

void TestShareServer::virtualPortIsOwnerOnlyAndSeesClientsComeAndGo()
{
    QTemporaryDir dir;
    VirtualPort port;
    QStringList events;
    QByteArray bytes;
    port.SetHandlers({[&] { events << "came"; }, [&](const QByteArray& b) { bytes += b; }, [&] { events << "left"; }});
    QString error;
    QVERIFY2(port.Open(dir.filePath(QStringLiteral("port1")), &error), qPrintable(error));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("port1"))).symLinkTarget(), port.DevicePath());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(port.DevicePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    QTest::qWait(20);
    QVERIFY(events.isEmpty());

    const int fd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("port1"))).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, ":GR#", 4) == 4);
    QVERIFY(QTest::qWaitFor([&] { return bytes == ":GR#"; }, 2000));
    QCOMPARE(events, QStringList{"came"});
    QVERIFY(port.Write("12:00:00.0#"));
    char buffer[32] = {};
    QVERIFY(QTest::qWaitFor([&] { return ::read(fd, buffer, sizeof buffer - 1) > 0; }, 2000));
    QCOMPARE(QByteArray(buffer), QByteArray("12:00:00.0#"));
    ::close(fd);
    QVERIFY(QTest::qWaitFor([&] { return events.size() == 2; }, 2000));
    QCOMPARE(events, (QStringList{"came", "left"}));
    port.Close();
    QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("port1"))).isSymLink());
}

// A close followed at once by another open went unseen: the ports were
// looked at every 10 ms, so a client's going was missed when the next had
// opened the port by then.
void TestShareServer::everyQuickReopenIsSeen()
{
    QTemporaryDir dir;
    VirtualPort port;
    QStringList events; // "came", "left", and "bytes" for bytes handed over
    int bytes = 0;
    port.SetHandlers({[&] { events << "came"; },
                      [&](const QByteArray& b) {
                          bytes += static_cast<int>(b.size());
                          if (events.isEmpty() || events.last() != "bytes")
                              events << "bytes";
                      },
                      [&] { events << "left"; }});
    QString error;
    QVERIFY2(port.Open(dir.filePath(QStringLiteral("port1")), &error), qPrintable(error));
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("port1")));
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, ":Mn#", 4) == 4);
        ::close(fd);
    }
    QVERIFY(QTest::qWaitFor([&] { return events.count(QStringLiteral("left")) == kCycles; }, 5000));
    // Every client was seen to come and to go, in turn; every byte was
    // handed over while a client had the port (the bytes of clients that
    // came and went before the program looked cannot be told apart: they
    // go to the first of them, whose going follows at once).
    events.removeAll(QStringLiteral("bytes"));
    QStringList expected;
    for (int i = 0; i < kCycles; ++i)
        expected << "came" << "left";
    QCOMPARE(events, expected);
    QCOMPARE(bytes, 4 * kCycles);

    // With the program looking between clients, each gets its own bytes.
    events.clear();
    for (int i = 0; i < 20; ++i) {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(::write(fd, ":Mn#", 4) == 4);
        QVERIFY(QTest::qWaitFor([&] { return events.endsWith(QStringLiteral("bytes")); }, 2000));
        ::close(fd);
        QVERIFY(QTest::qWaitFor([&] { return events.endsWith(QStringLiteral("left")); }, 2000));
    }
    QCOMPARE(events.size(), 60);
}

void TestShareServer::tcpListensOnLoopbackOnly()
{
    Rig rig;
    QVERIFY(rig.opened);
    QString error;
    QVERIFY2(rig.server.OpenTcp(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    QVERIFY(!rig.NoticeContains(QStringLiteral("warning")));
    const quint16 port = rig.server.TcpPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(2000));
    QVERIFY(QTest::qWaitFor([&] { return rig.server.ClientCount() == 1; }, 2000));
    QVERIFY(rig.server.ClientNames().first().startsWith(QStringLiteral("tcp 127.0.0.1:")));
    client.write(":GR#");
    QVERIFY(QTest::qWaitFor([&] { return client.bytesAvailable() >= 11; }, 3000));
    QCOMPARE(client.readAll(), QByteArray("12:34:56.7#"));
    // Every other address of this machine is refused.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket outsider;
        outsider.connectToHost(address, port);
        QVERIFY2(!outsider.waitForConnected(1000), qPrintable(address.toString()));
    }
    client.disconnectFromHost();
    QVERIFY(QTest::qWaitFor([&] { return rig.server.ClientCount() == 0; }, 2000));
}

QTEST_MAIN(TestShareServer)
#include "tst_shareserver.moc"
