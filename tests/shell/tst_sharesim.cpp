// Sharing the mount through the real program against the virtual mount:
// scripted clients on two virtual ports and on TCP while the program polls,
// a client killed while holding a move, and a flooding and a garbage client.
// MARROWTIDE_SHARE_SECONDS sets how long the clients run (8 s by default;
// the "slow" run takes a minute).

#include "AppRig.h"
#include "EndsWithSuite.h"
#include "FreeTcpPort.h"
#include "ShareClient.h"
#include "SimHarness.h"

#include "share/ShareServer.h"
#include "mount/MotionOwner.h"
#include "shell/ShareHost.h"
#include "tools/ShareDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using simtest::SimProcess;
using shareclient::MonotonicSeconds;
using shareclient::OpenPort;
using shareclient::OpenTcp;
using shareclient::ReadReply;

// One exchange as the client saw it.
struct Exchange {
    QByteArray command;
    QByteArray reply;
    double seconds = 0.0;
};

// A scripted client: the queries and the target/slew commands, over and over.
void RunClient(int fd, int index, double until, QList<Exchange>* out)
{
    int round = 0;
    while (MonotonicSeconds() < until) {
        const int minute = (index * 7 + round) % 60;
        const QList<QByteArray> commands{
            ":GR#", ":GD#", ":GS#", ":GC#", ":GL#",
            QStringLiteral(":Sr %1:%2:00.0#").arg(index + 2, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).toLatin1(),
            QStringLiteral(":Sd +%1*%2:00#").arg(10 + index, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).toLatin1(),
            ":MS#"};
        for (const QByteArray& command : commands) {
            const double start = MonotonicSeconds();
            if (::write(fd, command.constData(), static_cast<size_t>(command.size())) != command.size())
                return;
            Exchange e{command, ReadReply(fd, command, 10000), 0.0};
            e.seconds = MonotonicSeconds() - start;
            out->append(e);
        }
        ++round;
    }
}

// The mount's record as (command, reply) pairs, in order: one command is
// outstanding at a time, so each command's reply follows it.
QList<QPair<QByteArray, QByteArray>> RecordedExchanges(const SimProcess& sim)
{
    QList<QPair<QByteArray, QByteArray>> list;
    for (const simtest::RecordLine& line : sim.Record()) {
        if (line.kind == "CMD")
            list.append({line.bytes, QByteArray()});
        else if (line.kind == "TX" && !list.isEmpty())
            list.last().second += line.bytes;
    }
    return list;
}

// Whether the client's exchanges appear, in order, in the mount's record.
bool InRecord(const QList<Exchange>& client, const QList<QPair<QByteArray, QByteArray>>& record, QString* why)
{
    int at = 0;
    for (const Exchange& e : client) {
        // An exchange that timed out got no reply: its command is in the record.
        while (at < record.size()
               && !(record[at].first == e.command && (e.reply.isEmpty() || record[at].second == e.reply)))
            ++at;
        if (at == record.size()) {
            *why = QStringLiteral("%1 -> %2 not in the record in order")
                       .arg(QString::fromLatin1(e.command), QString::fromLatin1(e.reply));
            return false;
        }
        ++at;
    }
    return true;
}

struct ShareRig {
    explicit ShareRig(const QStringList& arguments) : sim(QStringList{}), rig(Settings(), Arguments(arguments))
    {
        started = sim.IsServing();
        if (started)
            SetDeviceOverride(1, sim.Device());
        rig.app->Share()->Server().SetNoticeHandler([this](const QString& text) { notices << text; });
    }
    static QVariantMap Settings() { return {{QStringLiteral("Comm/AskOKToExit"), 0}}; }
    QStringList Arguments(const QStringList& arguments)
    {
        runtime.setAutoRemove(true);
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
    // What the sharing server said, but the flood's refusals.
    void ShowNotices() const
    {
        for (const QString& line : notices)
            if (!line.contains(QStringLiteral("refused")) && !line.contains(QStringLiteral("dropped from")))
                qWarning("notice: %s", qPrintable(line));
    }
    int Count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : notices)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    ~ShareRig() { rig.app->Share()->Server().SetNoticeHandler({}); }
    QTemporaryDir runtime;
    SimProcess sim;
    AppRig rig;
    QStringList notices;
    bool started = false;
};

#define START_SHARE(name, ...)                                                 \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    ShareRig name(__VA_ARGS__);                                                \
    QVERIFY2(name.started, "the virtual mount did not start")

int ClientSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("MARROWTIDE_SHARE_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 8;
}

} // namespace

class TestShareSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void sharedClientsWhilePolling();
    void killedClientHoldingAMoveGetsItStopped();
    void floodingAndGarbageClientsLeaveTheOthersAlone();
    void clientMovesWaitForAParkAndItsStopEndsIt();
    void shareDialogAppliesAndRemembers();
};

void TestShareSim::sharedClientsWhilePolling()
{
    const quint16 tcpPort = FreeTcpPort();
    START_SHARE(s, QStringList{QStringLiteral("--share"), QStringLiteral("2"), QStringLiteral("--share-tcp"),
                               QString::number(tcpPort)});
    const QStringList paths = s.server().PortPaths();
    QCOMPARE(paths.size(), 2);
    for (const QString& path : paths) {
        QVERIFY(path.startsWith(s.runtime.path() + QStringLiteral("/marrowtide/port")));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    }
    QCOMPARE(s.server().TcpAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(s.ConnectAndWaitForPoll());

    const int fds[3] = {OpenPort(paths[0]), OpenPort(paths[1]), OpenTcp(tcpPort)};
    for (int fd : fds)
        QVERIFY(fd >= 0);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 3; }, 3000));

    const int seconds = ClientSeconds();
    const int repliesBefore = s.rig.sheet().Session().ReplyCount();
    const double until = MonotonicSeconds() + seconds;
    QList<Exchange> seen[3];
    std::vector<std::thread> clients;
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i)
        clients.emplace_back([&, i] {
            RunClient(fds[i], i, until, &seen[i]);
            ++finished;
        });
    // A client ends its round after the time is up and needs the program's
    // event loop until its last reply: joined only once it has finished.
    QVERIFY(QTest::qWaitFor([&] { return finished == 3; }, (seconds + 90) * 1000));
    for (std::thread& t : clients)
        t.join();
    for (int fd : fds)
        ::close(fd);

    // The program's own polling and watchdog went on.
    QVERIFY(s.rig.sheet().IsConnected());
    const int ownReplies = s.rig.sheet().Session().ReplyCount() - repliesBefore;
    QVERIFY2(ownReplies >= seconds, qPrintable(QString::number(ownReplies)));

    const auto record = RecordedExchanges(s.sim);
    const QString names[3] = {QStringLiteral("port 1"), QStringLiteral("port 2"), QStringLiteral("tcp ")};
    // All time-outs first: one client's late reply shows in another's exchanges.
    qsizetype unanswered[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (const Exchange& e : seen[i])
            if (e.reply.isEmpty()) {
                ++unanswered[i];
                qWarning("client %d: no reply to %s", i, e.command.constData());
            }
    if (unanswered[0] + unanswered[1] + unanswered[2] > 0)
        s.ShowNotices();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(seen[i].size() >= 8);
        // Every exchange ends in its reply or in its time-out, which the
        // sharing server reports for that client. Whether the mount answers
        // within the time-out is the machine's load, so time-outs are printed,
        // not held; one the server did not report fails.
        const int reported = s.Count(QStringLiteral("no reply from the mount for ") + names[i]);
        QVERIFY2(unanswered[i] <= reported,
                 qPrintable(QStringLiteral("client %1: %2 of %3 unanswered, %4 time-outs reported")
                                .arg(i).arg(unanswered[i]).arg(seen[i].size()).arg(reported)));
        QString why;
        QVERIFY2(InRecord(seen[i], record, &why), qPrintable(QStringLiteral("client %1: %2").arg(i).arg(why)));
        // Every reply has the form of its own command.
        for (const Exchange& e : seen[i]) {
            if (e.reply.isEmpty())
                continue;
            if (e.command == ":GD#")
                QVERIFY2(QRegularExpression(QStringLiteral("^[+-]\\d\\d\\*\\d\\d:\\d\\d#$")).match(QString::fromLatin1(e.reply)).hasMatch(), e.reply.constData());
            if (e.command == ":GC#")
                QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d#$")).match(QString::fromLatin1(e.reply)).hasMatch(), e.reply.constData());
        }
    }
    qInfo("%d s: clients made %lld, %lld and %lld exchanges; the program dispatched %d replies of its own",
          seconds, static_cast<long long>(seen[0].size()), static_cast<long long>(seen[1].size()),
          static_cast<long long>(seen[2].size()), ownReplies);
}

void TestShareSim::killedClientHoldingAMoveGetsItStopped()
{
    START_SHARE(s, QStringList{QStringLiteral("--share"), QStringLiteral("1")});
    QVERIFY(s.ConnectAndWaitForPoll());
    const QString path = s.server().PortPaths().value(0);
    QVERIFY(!path.isEmpty());
    // A separate process, so that it can be killed as a crashed client would be.
    QProcess client;
    EndWithThisSuite(client);
    client.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; printf ':Mn#' >&3; exec sleep 60"), path});
    QVERIFY(client.waitForStarted(3000));
    QVERIFY(QTest::qWaitFor([&] { return !s.sim.CommandTimes(":Mn#").isEmpty(); }, 5000));
    const double killedAt = MonotonicSeconds();
    client.kill();
    client.waitForFinished(3000);
    QVERIFY(QTest::qWaitFor([&] {
        return !s.sim.CommandTimes(":Qn#").isEmpty() || !s.sim.CommandTimes(":Q#").isEmpty();
    }, 3000));
    QList<double> stops = s.sim.CommandTimes(":Qn#") + s.sim.CommandTimes(":Q#");
    std::sort(stops.begin(), stops.end());
    QVERIFY(stops.first() > s.sim.CommandTimes(":Mn#").first());
    qInfo("stop on the line %.1f ms after the client was killed", (stops.first() - killedAt) * 1000.0);
    QVERIFY(s.Count(QStringLiteral("port 1 closed while a move of it was in effect: :Qn# written")) == 1);
    QVERIFY(s.rig.sheet().IsConnected());
}

void TestShareSim::floodingAndGarbageClientsLeaveTheOthersAlone()
{
    const quint16 tcpPort = FreeTcpPort();
    START_SHARE(s, QStringList{QStringLiteral("--share"), QStringLiteral("2"), QStringLiteral("--share-tcp"),
                               QString::number(tcpPort)});
    QVERIFY(s.ConnectAndWaitForPoll());
    const QStringList paths = s.server().PortPaths();
    const int flood = OpenPort(paths[0]);
    const int polite = OpenPort(paths[1]);
    const int garbage = OpenTcp(tcpPort);
    QVERIFY(flood >= 0 && polite >= 0 && garbage >= 0);
    ::fcntl(flood, F_SETFL, O_NONBLOCK);
    ::fcntl(garbage, F_SETFL, O_NONBLOCK);

    std::atomic<bool> run{true};
    std::thread flooder([&] {
        const QByteArray burst = QByteArray(":GR#").repeated(64);
        char sink[4096];
        while (run) {
            [[maybe_unused]] auto w = ::write(flood, burst.constData(), static_cast<size_t>(burst.size()));
            while (::read(flood, sink, sizeof sink) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread spoiler([&] {
        QByteArray junk;
        for (int i = 0; i < 200; ++i)
            junk += static_cast<char>((i * 73 + 11) % 256);
        while (run) {
            [[maybe_unused]] auto w = ::send(garbage, junk.constData(), static_cast<size_t>(junk.size()), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const int repliesBefore = s.rig.sheet().Session().ReplyCount();
    QList<Exchange> politeSeen;
    std::atomic<bool> politeDone{false};
    std::thread politeClient([&] {
        RunClient(polite, 1, MonotonicSeconds() + 5, &politeSeen);
        politeDone = true;
    });
    // Its last round goes on after the 5 s and needs the event loop.
    QVERIFY(QTest::qWaitFor([&] { return politeDone.load(); }, 95000));
    politeClient.join();
    QVERIFY(politeSeen.size() >= 8);
    run = false;
    flooder.join();
    spoiler.join();
    ::close(flood);
    ::close(polite);
    ::close(garbage);

    QVERIFY(s.rig.sheet().IsConnected());
    // Polling went on (how many replies the loaded machine allowed is printed, not asserted).
    const int ownReplies = s.rig.sheet().Session().ReplyCount() - repliesBefore;
    qInfo("the program dispatched %d replies of its own during the flood", ownReplies);
    QVERIFY(ownReplies >= 2);
    int unanswered = 0;
    for (const Exchange& e : politeSeen) {
        if (e.reply.isEmpty()) {
            ++unanswered;
            qWarning("no reply to %s", e.command.constData());
        }
    }
    // A time-out (the mount answering late on a busy machine) is reported
    // to the polite client's port; any other silence fails.
    const int reported = s.Count(QStringLiteral("no reply from the mount for port 2"));
    if (unanswered > 0)
        s.ShowNotices();
    QVERIFY2(unanswered <= reported,
             qPrintable(QStringLiteral("%1 unanswered, %2 time-outs reported").arg(unanswered).arg(reported)));
    QVERIFY(s.Count(QStringLiteral("refused ':GR#' from port 1")) > 0);
    QVERIFY(s.Count(QStringLiteral("' from tcp 127.0.0.1:")) > 0); // the garbage, refused
}

// A client's move or go-to reached the mount while Marrowtide parked it (the
// park then parked the mount wherever it came to rest), and a client's stop
// left the park waiting to park the mount short of its position.
void TestShareSim::clientMovesWaitForAParkAndItsStopEndsIt()
{
    START_SHARE(s, QStringList{QStringLiteral("--share"), QStringLiteral("1")});
    QVERIFY(s.ConnectAndWaitForPoll());
    const int client = OpenPort(s.server().PortPaths().value(0));
    QVERIFY(client >= 0);
    QVERIFY(QTest::qWaitFor([&] { return s.server().ClientCount() == 1; }, 3000));
    // The park's go-to is on its way (as the Park/Rate page declares it).
    QStringList parkEnded;
    MotionOwner& motions = s.rig.sheet().Motions();
    QVERIFY(motions.Begin(Motion::ParkGoTo, QStringLiteral("Park"), [&](const QString& why) { parkEnded << why; }).started);

    for (const char* command : {":Mn#", ":MS#", ":F+#"})
        QVERIFY(::write(client, command, 4) == 4);
    QVERIFY(QTest::qWaitFor([&] { return !s.sim.CommandTimes(":F+#").isEmpty(); }, 3000)); // the focuser is not the park's
    QCOMPARE(s.Count(QStringLiteral("refused ':Mn#' from port 1: Park in Progress")), 1);
    QCOMPARE(s.Count(QStringLiteral("refused ':MS#' from port 1: Park in Progress")), 1);
    QVERIFY(s.sim.CommandTimes(":Mn#").isEmpty());
    QVERIFY(s.sim.CommandTimes(":MS#").isEmpty());
    QVERIFY(parkEnded.isEmpty());

    QVERIFY(::write(client, ":Q#", 3) == 3);
    QVERIFY(QTest::qWaitFor([&] { return !parkEnded.isEmpty(); }, 3000));
    QVERIFY2(parkEnded.first().contains(QStringLiteral("port 1 stopped the mount")), qPrintable(parkEnded.first()));
    QVERIFY(!motions.IsParkRunning());
    QVERIFY(QTest::qWaitFor([&] { return !s.sim.CommandTimes(":Q#").isEmpty(); }, 3000));
    // With the park over, the client's moves go to the mount again.
    QVERIFY(::write(client, ":Ms#", 4) == 4);
    QVERIFY(QTest::qWaitFor([&] { return !s.sim.CommandTimes(":Ms#").isEmpty(); }, 3000));
    QVERIFY(::write(client, ":Qs#:FQ#", 8) == 8);
    QVERIFY(QTest::qWaitFor([&] { return !s.sim.CommandTimes(":Qs#").isEmpty() && !s.sim.CommandTimes(":FQ#").isEmpty(); }, 3000));
    ::close(client);
}

void TestShareSim::shareDialogAppliesAndRemembers()
{
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    AppRig rig;
    ShareHost& host = *rig.app->Share();
    QVERIFY(host.Server().PortPaths().isEmpty()); // off until asked for
    auto* button = rig.page().findChild<QPushButton*>(QStringLiteral("shareButton"));
    QVERIFY(button);
    button->click();
    auto* dialog = rig.page().findChild<ShareDialog*>(QStringLiteral("shareDialog"));
    QVERIFY(dialog);
    dialog->findChild<QCheckBox*>(QStringLiteral("shareEnabled"))->setChecked(true);
    dialog->findChild<QSpinBox*>(QStringLiteral("sharePorts"))->setValue(3);
    // Port 2 and the TCP port for generic programs.
    auto* dialect2 = dialog->findChild<QComboBox*>(QStringLiteral("shareDialect2"));
    QVERIFY(dialect2 && dialect2->isVisibleTo(dialog));
    QVERIFY(!dialog->findChild<QComboBox*>(QStringLiteral("shareDialect4"))->isVisibleTo(dialog));
    dialect2->setCurrentIndex(dialect2->findData(QStringLiteral("LX200")));
    auto* tcpDialect = dialog->findChild<QComboBox*>(QStringLiteral("shareTcpDialect"));
    tcpDialect->setCurrentIndex(tcpDialect->findData(QStringLiteral("LX200")));
    dialog->ApplyControls();
    QCOMPARE(host.Server().PortDialect(1), ClientDialect::Mount);
    QCOMPARE(host.Server().PortDialect(2), ClientDialect::Lx200);
    QCOMPARE(host.Server().TcpDialect(), ClientDialect::Lx200);
    QCOMPARE(host.Server().PortPaths().size(), 3);
    auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("sharePath1"));
    QVERIFY(path);
    QCOMPARE(path->text(), runtime.path() + QStringLiteral("/marrowtide/port1"));
    dialog->findChild<QPushButton*>(QStringLiteral("shareCopy1"))->click();
    QCOMPARE(QApplication::clipboard()->text(), path->text());
    const ShareConfig stored = ReadShareConfig();
    QVERIFY(stored.enabled);
    QCOMPARE(stored.ports, 3);
    QVERIFY(!stored.tcp);
    QCOMPARE(stored.portDialects[1], ClientDialect::Lx200);
    QCOMPARE(stored.portDialects[0], ClientDialect::Mount);
    QCOMPARE(stored.tcpDialect, ClientDialect::Lx200);
    // The dialog showed each path cut off at its start, and the new rows
    // pushed the clients line under the TCP group, cut in half.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::qWait(50);
    for (int i = 1; i <= 3; ++i) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("sharePath%1").arg(i));
        QVERIFY(field);
        QVERIFY2(field->contentsRect().width() >= field->fontMetrics().horizontalAdvance(field->text()), qPrintable(field->text()));
    }
    auto* clients = dialog->findChild<QLabel*>(QStringLiteral("shareClients"));
    QVERIFY(clients->height() >= clients->heightForWidth(clients->width()));
    QVERIFY(dialog->rect().contains(clients->geometry()));
    dialog->grab().save(QDir::temp().filePath(QStringLiteral("marrowtide-share-dialog.png")));
    dialog->close();
}

QTEST_MAIN(TestShareSim)
#include "tst_sharesim.moc"
