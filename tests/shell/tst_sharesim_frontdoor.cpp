// The sharing front door through the real program and the virtual mount:
// what a client may get onto the line, whose replies it sees, how it shares
// the line with the program, its going seen however quickly the port is
// reopened, other users kept off the TCP port, the night record bounded,
// and a generic LX200 program on an "LX200" port.

#include "AppRig.h"
#include "EndsWithSuite.h"
#include "FreeTcpPort.h"
#include "ShareClient.h"
#include "SimHarness.h"

#include "share/ShareServer.h"
#include "shell/ShareHost.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using simtest::SimProcess;
using shareclient::MonotonicSeconds;
using shareclient::OpenPort;
using shareclient::OpenTcp;
using shareclient::ReadReply;

struct Rig {
    Rig(const QStringList& arguments, const QStringList& simArguments = {}, const QVariantMap& settings = {})
        : sim(simArguments), rig(Settings(settings), Arguments(arguments))
    {
        started = sim.IsServing();
        if (started)
            SetDeviceOverride(1, sim.Device());
        server().SetNoticeHandler([this](const QString& text) { notices << text; });
    }
    ~Rig() { server().SetNoticeHandler({}); }
    static QVariantMap Settings(QVariantMap settings)
    {
        settings.insert(QStringLiteral("Comm/AskOKToExit"), 0);
        return settings;
    }
    QStringList Arguments(const QStringList& arguments)
    {
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        return arguments;
    }
    bool ConnectAndWaitForPoll()
    {
        rig.page().OnConnect();
        return QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 8000);
    }
    ShareServer& server() { return rig.app->Share()->Server(); }
    int Count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : notices)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // What the mount received from the moment given (seconds of its clock).
    QList<QByteArray> CommandsSince(double since) const
    {
        QList<QByteArray> list;
        for (const simtest::RecordLine& line : sim.Events("CMD"))
            if (line.time >= since)
                list << line.bytes;
        return list;
    }
    double MountNow() const
    {
        const QList<simtest::RecordLine> record = sim.Record();
        return record.isEmpty() ? 0.0 : record.last().time;
    }
    QTemporaryDir runtime;
    SimProcess sim;
    AppRig rig;
    QStringList notices;
    bool started = false;
};

#define START(name, ...)                                                       \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    Rig name(__VA_ARGS__);                                                     \
    QVERIFY2(name.started, "the virtual mount did not start")

bool Write(int fd, const QByteArray& bytes)
{
    return ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

// Everything that comes within ms.
QByteArray ReadFor(int fd, int ms)
{
    QByteArray bytes;
    const double until = MonotonicSeconds() + ms / 1000.0;
    while (MonotonicSeconds() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
    }
    return bytes;
}

// Lines of control bytes and commands outside the set, as a client might
// send them (the mix that reached the mount before).
QList<QByteArray> HostileLines()
{
    QList<QByteArray> lines{":\x13#", ":\x11#", ":KA\r#", ":X\n99.999: ERR: 'Share: port 1 closed'\n#", ":XY#",
                            ":GR 5#", ":Sd hello#", ":Sr 25:00:00.0#", "\x07:GR#", "x#"};
    for (int c = 1; c < 0x20; ++c)
        lines << QByteArray(":G") + static_cast<char>(c) + "X#";
    for (const char* code : {"GVP", "GM", "D", "Gc", "Sw3", "hP", "ZZ", "W1", "Gr", "RS", "RM"})
        lines << QByteArray(":") + code + "#";
    return lines;
}

} // namespace

class TestShareFrontDoor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void onlyTheCommandSetReachesTheMount();
    void heldRepliesReachNoOtherClient();
    void theLogCannotBeForged();
    void tenClientsLeaveThePollAndTheWatchdogAlone();
    void quickReopensLeaveNoMotion();
    void tcpFromAnotherUserIsRefused();
    void aFloodStaysWithinTheRecordsBound();
    void aGenericLx200ProgramIsUnderstood();
};

// ":\x13#" sent XOFF to the mount, which then said nothing for 15 s and the
// program disconnected; 27 of 60 lines with control bytes or unknown
// commands reached the mount.
void TestShareFrontDoor::onlyTheCommandSetReachesTheMount()
{
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("1")});
    QVERIFY(s.ConnectAndWaitForPoll());
    const int client = OpenPort(s.server().PortPaths().value(0));
    QVERIFY(client >= 0);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 1; }, 3000));
    const double since = s.MountNow();
    const int repliesBefore = s.rig.sheet().Session().ReplyCount();
    const QList<QByteArray> lines = HostileLines();
    for (const QByteArray& line : lines)
        QVERIFY(Write(client, line));
    QVERIFY(Write(client, ":GC#"));
    QTest::qWait(3000);
    // Only the one command of the set reached the mount; no flow-control byte did.
    QVERIFY(!s.sim.Received().contains('\x13'));
    QVERIFY(!s.sim.Received().contains('\x11'));
    QList<QByteArray> fromClient;
    for (const QByteArray& command : s.CommandsSince(since))
        if (!QList<QByteArray>{":GR#", ":GD#", ":pS#", ":GG#", ":GS#"}.contains(command))
            fromClient << command;
    QCOMPARE(fromClient, QList<QByteArray>{":GC#"});
    // The program's polling went on: the mount was never held.
    QVERIFY(s.rig.sheet().IsConnected());
    QVERIFY(s.rig.sheet().Session().ReplyCount() - repliesBefore >= 4);
    QCOMPARE(s.Count(QStringLiteral("refused ':\\x13#' from port 1")), 1);
    ::close(client);
}

// After a client's ":\x11#", the replies the mount had held came together
// and one client was handed them all, the program's own RA and Dec among
// them.
void TestShareFrontDoor::heldRepliesReachNoOtherClient()
{
    const quint16 tcpPort = FreeTcpPort();
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("1"), QStringLiteral("--share-tcp"),
                         QString::number(tcpPort)});
    QVERIFY(s.ConnectAndWaitForPoll());
    const int holder = OpenPort(s.server().PortPaths().value(0));
    const int asker = OpenTcp(tcpPort);
    QVERIFY(holder >= 0 && asker >= 0);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 2; }, 3000));
    std::atomic<bool> done{false};
    QList<QByteArray> asked;
    QByteArray heldBack;
    std::thread clients([&] {
        Write(holder, ":\x13#");
        for (int i = 0; i < 10; ++i) {
            Write(asker, ":GC#");
            asked << ReadReply(asker, ":GC#", 3000);
        }
        Write(holder, ":\x11#");
        heldBack = ReadFor(holder, 1500);
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 60000));
    clients.join();
    // The holder's lines never reached the mount, so it had nothing held;
    // each of the asker's replies is one date, its own.
    QVERIFY2(heldBack.isEmpty(), heldBack.constData());
    for (const QByteArray& reply : asked)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d#$")).match(QString::fromLatin1(reply)).hasMatch(),
                 reply.constData());
    QVERIFY(!s.sim.Received().contains('\x13'));
    QVERIFY(s.rig.sheet().IsConnected());
    ::close(holder);
    ::close(asker);
}

// ":X\n99.999: ERR: 'Share: port 1 closed'\n#" wrote a line of its own into
// the log and the night record, and ":KA\r#" showed as ":KA#".
void TestShareFrontDoor::theLogCannotBeForged()
{
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("1")});
    QVERIFY(s.ConnectAndWaitForPoll());
    const QString record = s.rig.app->log().RecordPath();
    QVERIFY(!record.isEmpty());
    const int client = OpenPort(s.server().PortPaths().value(0));
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 1; }, 3000));
    // One line at a time, so each is told (not counted into a burst).
    std::atomic<bool> done{false};
    int answered = 0;
    std::thread program([&] {
        for (const QByteArray& line : {QByteArray(":X\n99.999: ERR: 'Share: port 1 closed'\n#"), QByteArray(":GC#"),
                                       QByteArray(":KA\r#"), QByteArray(":GC#"), QByteArray(":GR\xe9#")}) {
            Write(client, line);
            if (line == ":GC#")
                answered += ReadReply(client, line, 3000).isEmpty() ? 0 : 1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 20000));
    program.join();
    QCOMPARE(answered, 2);
    ::close(client);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 0; }, 3000));
    QTest::qWait(200);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (char c : text)
        QVERIFY(c == '\n' || (c >= 0x20 && c < 0x7f));
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines)
        QVERIFY2(!line.startsWith("99.999"), line.constData());
    const auto has = [&](const QByteArray& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.contains(part); });
    };
    QVERIFY(has("refused ':X\\n99.999: ERR: 'Share: port 1 closed'\\n#' from port 1"));
    QVERIFY(has("refused ':KA\\r#' from port 1"));
    QVERIFY(has("refused ':GR\\xe9#' from port 1"));
}

// Ten clients each keeping an unknown command waiting kept the program's
// own ":GR#" off the line for 24 s, and it disconnected blaming the mount.
void TestShareFrontDoor::tenClientsLeaveThePollAndTheWatchdogAlone()
{
    const quint16 tcpPort = FreeTcpPort();
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("2"), QStringLiteral("--share-tcp"),
                         QString::number(tcpPort)});
    QVERIFY(s.ConnectAndWaitForPoll());
    QList<int> fds{OpenPort(s.server().PortPaths().value(0)), OpenPort(s.server().PortPaths().value(1))};
    for (int i = 0; i < 8; ++i)
        fds << OpenTcp(tcpPort);
    for (int fd : fds)
        QVERIFY(fd >= 0);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 10; }, 3000));
    constexpr int kSeconds = 8;
    const double since = s.MountNow();
    const int repliesBefore = s.rig.sheet().Session().ReplyCount();
    const int timeoutsBefore = s.rig.app->log().TimeoutCount();
    std::atomic<bool> run{true};
    std::vector<std::thread> clients;
    for (int i = 0; i < 10; ++i)
        clients.emplace_back([&, fd = fds[i], i] {
            // An unknown command, then a query that needs the line, over and over.
            while (run) {
                Write(fd, ":XY#");
                Write(fd, i % 2 ? ":GC#" : ":GL#");
                ReadReply(fd, ":GC#", 2000);
            }
        });
    QTest::qWait(kSeconds * 1000);
    run = false;
    for (std::thread& t : clients)
        t.join();
    for (int fd : fds)
        ::close(fd);
    QVERIFY(s.rig.sheet().IsConnected());
    // The status bar kept its readings: a poll each second went through.
    const int ownReplies = s.rig.sheet().Session().ReplyCount() - repliesBefore;
    QVERIFY2(ownReplies >= 2 * (kSeconds - 2), qPrintable(QString::number(ownReplies)));
    QCOMPARE(s.rig.app->log().TimeoutCount(), timeoutsBefore);
    // The unknown commands never reached the line.
    QVERIFY(!s.CommandsSince(since).contains(":XY#"));
    // How far apart the program's own RA queries were (the machine's load decides; printed).
    double gap = 0.0;
    QList<double> ra = s.sim.CommandTimes(":GR#");
    for (qsizetype i = 1; i < ra.size(); ++i)
        if (ra[i] >= since)
            gap = std::max(gap, ra[i] - ra[i - 1]);
    qInfo("largest gap between the program's RA queries: %.2f s; %d replies of its own in %d s", gap, ownReplies,
          kSeconds);
}

// A quick close and reopen of a virtual port went unseen: the move of the
// client that closed was never stopped (1,000 cycles moved Dec 10 degrees).
void TestShareFrontDoor::quickReopensLeaveNoMotion()
{
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("1")});
    QVERIFY(s.ConnectAndWaitForPoll());
    const QByteArray path = QFile::encodeName(s.server().PortPaths().value(0));
    constexpr int kCycles = 1000;
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 0; i < kCycles; ++i) {
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            if (fd < 0)
                continue;
            Write(fd, ":Mn#");
            // Long enough for the move to reach the mount; the close and the
            // next open follow each other at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            ::close(fd);
        }
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 120000));
    client.join();
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 0; }, 5000));
    QTest::qWait(1500);
    // Every north move that reached the mount was stopped before the next
    // one: the client that sent it was seen to go first.
    const QList<QByteArray> commands = s.sim.Commands();
    int moves = 0, stops = 0;
    bool moving = false;
    for (const QByteArray& command : commands) {
        if (command == ":Mn#") {
            QVERIFY2(!moving, qPrintable(QStringLiteral("a second :Mn# while the one before still moved (move %1)").arg(moves + 1)));
            moving = true;
            ++moves;
        } else if (command == ":Qn#" || command == ":Q#") {
            moving = false;
            ++stops;
        }
    }
    QVERIFY(moves > 0);
    QVERIFY(!moving);
    int opened = 0, closed = 0;
    for (const QString& line : s.notices) {
        opened += line.startsWith(QStringLiteral("Share: port 1 opened")) ? 1 : 0;
        closed += line == QStringLiteral("Share: port 1 closed") ? 1 : 0;
    }
    QCOMPARE(closed, opened);
    qInfo("%d of %d opens seen, %d moves and %d stops on the line", opened, kCycles, moves, stops);
}

// A process of another user (uid 65534) read the date and moved the mount
// over the TCP port, which the 0600 virtual ports would have refused it.
void TestShareFrontDoor::tcpFromAnotherUserIsRefused()
{
    if (::getuid() != 0)
        QSKIP("needs root to run a client as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    const quint16 tcpPort = FreeTcpPort();
    START(s, QStringList{QStringLiteral("--share-tcp"), QString::number(tcpPort)});
    QVERIFY(s.ConnectAndWaitForPoll());
    const double since = s.MountNow();
    QProcess other;
    EndWithThisSuite(other);
    other.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                             QStringLiteral("socat"), QStringLiteral("-t2"), QStringLiteral("STDIO"),
                                             QStringLiteral("TCP:127.0.0.1:%1").arg(tcpPort)});
    QVERIFY(other.waitForStarted(3000));
    other.write(":GC#:Mw#");
    QVERIFY(QTest::qWaitFor([&] { return s.Count(QStringLiteral("refused: its socket belongs to user 65534")) == 1; }, 5000));
    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(5000));
    QVERIFY(other.readAllStandardOutput().isEmpty());
    QVERIFY(!s.CommandsSince(since).contains(":GC#"));
    QVERIFY(!s.CommandsSince(since).contains(":Mw#"));
    // The user's own process is served.
    const int own = OpenTcp(tcpPort);
    QVERIFY(own >= 0);
    QByteArray date;
    std::atomic<bool> done{false};
    std::thread ask([&] {
        Write(own, ":GC#");
        date = ReadReply(own, ":GC#", 3000);
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 5000));
    ask.join();
    QVERIFY(date.endsWith('#'));
    ::close(own);
}

// 2 MB of "x#" from one client wrote 1,048,576 lines, 65-79 MB, to the
// night's record.
void TestShareFrontDoor::aFloodStaysWithinTheRecordsBound()
{
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("1")}, QStringList{},
          QVariantMap{{QStringLiteral("Settings/RecordLimitMB"), 1}});
    // A night of its own: the bound counts every file of the night.
    QTemporaryDir state;
    const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const bool connected = s.ConnectAndWaitForPoll();
    qputenv("XDG_STATE_HOME", stateBefore);
    QVERIFY(connected);
    QVERIFY(s.rig.app->log().RecordPath().startsWith(state.path()));
    const QString record = s.rig.app->log().RecordPath();
    const int client = OpenPort(s.server().PortPaths().value(0));
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 1; }, 3000));
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const QByteArray chunk = QByteArray("x#").repeated(4096);
        for (int i = 0; i < 256; ++i) // 2 MB
            Write(client, chunk);
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 60000));
    flood.join();
    ::close(client);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 0; }, 10000));
    QTest::qWait(300);
    QVERIFY(s.rig.sheet().IsConnected());
    const qint64 size = QFileInfo(record).size();
    QVERIFY2(size <= 1024 * 1024, qPrintable(QString::number(size)));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Nothing lost silently: the refusals are told, and counted.
    QVERIFY(text.contains("refused 'x#' from port 1"));
    QVERIFY(QRegularExpression(QStringLiteral("\\d+ more commands from port 1 refused")).match(QString::fromLatin1(text)).hasMatch());
    qInfo("2 MB of \"x#\": the record is %lld bytes, %lld lines", static_cast<long long>(size),
          static_cast<long long>(text.count('\n')));
}

// A generic LX200 program could not use the ports: its lone "#" took a
// queue slot, its degree sign 0xDF was dropped unanswered, and it could not
// read this mount's "HH:MM:SS.S#".
void TestShareFrontDoor::aGenericLx200ProgramIsUnderstood()
{
    START(s, QStringList{QStringLiteral("--share"), QStringLiteral("1"), QStringLiteral("--share-dialect"),
                         QStringLiteral("1=LX200")},
          QStringList{QStringLiteral("--speed"), QStringLiteral("50")});
    QVERIFY(s.ConnectAndWaitForPoll());
    const int client = OpenPort(s.server().PortPaths().value(0));
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 1; }, 3000));
    const double since = s.MountNow();
    std::atomic<bool> done{false};
    QList<QByteArray> got;
    std::thread program([&] {
        const auto ask = [&](const QByteArray& bytes, const QByteArray& form, int ms = 3000) {
            Write(client, bytes);
            got << ReadReply(client, form, ms);
        };
        ask("#:GR#", ":GR#");
        ask(":U#:GR#", ":GR#");
        ask(":GD#", ":GD#");
        Write(client, ":U#");
        ask("#:Q#:Sr01:11:16#", ":Sr#");
        ask(":Sd+35\xdf" "46:03#", ":Sd#");
        ask(":MS#", ":MS#");
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 30000));
    program.join();
    QCOMPARE(got.size(), 6);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d#$")).match(QString::fromLatin1(got[0])).hasMatch(), got[0].constData());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d\\.\\d#$")).match(QString::fromLatin1(got[1])).hasMatch(), got[1].constData());
    QVERIFY2(QRegularExpression(QStringLiteral("^[+-]\\d\\d\\*\\d\\d#$")).match(QString::fromLatin1(got[2])).hasMatch(), got[2].constData());
    QCOMPARE(got[3], QByteArray("1"));
    QCOMPARE(got[4], QByteArray("1"));
    QCOMPARE(got[5], QByteArray("0"));
    // The mount got the stop, the go-to in its own form and the slew; no
    // lone "#" and no ":U#" of the client.
    QList<QByteArray> fromClient;
    for (const QByteArray& command : s.CommandsSince(since))
        if (!QList<QByteArray>{":GR#", ":GD#", ":pS#", ":GG#", ":GS#"}.contains(command))
            fromClient << command;
    QCOMPARE(fromClient, (QList<QByteArray>{":Q#", ":Sr 01:11:16.0#", ":Sd +35*46:03#", ":MS#"}));
    // Once the mount has arrived, the client reads the target in its form.
    QByteArray ra;
    for (int attempt = 0; attempt < 40 && ra != "01:11:16#"; ++attempt) {
        std::atomic<bool> answered{false};
        std::thread ask([&] {
            Write(client, ":GR#");
            ra = ReadReply(client, ":GR#", 3000);
            answered = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return answered.load(); }, 5000));
        ask.join();
        if (ra != "01:11:16#")
            QTest::qWait(500);
    }
    QCOMPARE(ra, QByteArray("01:11:16#"));
    ::close(client);
}

QTEST_MAIN(TestShareFrontDoor)
#include "tst_sharesim_frontdoor.moc"
