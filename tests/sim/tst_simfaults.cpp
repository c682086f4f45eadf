// The virtual mount's fault options behave as promised, its serial line
// takes a real line's time in both directions, its device survives clients
// that come and go, its record file and link are what tests and the run
// script rely on, and random bytes neither crash nor stall it.

#include "SimHarness.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <QDir>

#include <cmath>
#include <csignal>
#include <ctime>
#include <sched.h>
#include <unistd.h>

using namespace simtest;

namespace {
const QRegularExpression kRaReply(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d#$"));

double StartTime(const SimProcess& sim)
{
    for (const RecordLine& line : sim.Record()) {
        if (line.kind == "START")
            return line.time;
    }
    return -1.0;
}

// The record line of a reply is written just after the reply, so a test that
// has read the reply waits for the line.
#define WAIT_FOR_LINES(sim, kind, count) \
    QTRY_VERIFY_WITH_TIMEOUT(Lines(sim, kind).size() >= (count), 3000)

double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One byte on the line: start, eight data and stop bits.
double ByteSeconds(int baud)
{
    return baud > 0 ? 10.0 / baud : 0.0;
}

// The record prints nanoseconds; its times come back as doubles.
constexpr double kStampSlack = 2e-6;

QList<RecordLine> Lines(const SimProcess& sim, const QByteArray& kind)
{
    QList<RecordLine> lines;
    for (const RecordLine& line : sim.Record()) {
        if (line.kind == kind)
            lines.append(line);
    }
    return lines;
}
} // namespace

class TestSimFaults : public QObject {
    Q_OBJECT

private slots:
    void latencyDelaysReplies();
    void silentAfter();
    void silentFor();
    void garbageBeforeReplies_data();
    void garbageBeforeReplies();
    void splitReplies();
    void dropAfterClosesTheDevice();
    void clientMayCloseAndReopen();
    void linkIsMadeReplacedAndRemoved();
    void recordStampsEveryReadAndCommand_data();
    void recordStampsEveryReadAndCommand();
    void lineTakesByteTimes_data();
    void lineTakesByteTimes();
    void bytesWrittenBeforeCloseStillArrive();
    void randomBytesNeitherCrashNorStall();
    void xoffHoldsRepliesUntilXon();
    void keepAwakeSpinsOnlyAtIdlePriority();
};

void TestSimFaults::latencyDelaysReplies()
{
    SimProcess sim({QStringLiteral("--latency"), QStringLiteral("300")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    QCOMPARE(client.Query(":Sr 01:00:00.0#"), QByteArray("1"));
    WAIT_FOR_LINES(sim, "TX", 2);
    const QList<RecordLine> commands = Lines(sim, "CMD");
    const QList<RecordLine> sent = Lines(sim, "TX");
    QCOMPARE(commands.size(), 2);
    QCOMPARE(sent.size(), 2);
    for (int i = 0; i < 2; ++i)
        QVERIFY2(sent[i].time - commands[i].time >= 0.3, qPrintable(QString::number(sent[i].time - commands[i].time)));
}

void TestSimFaults::silentAfter()
{
    SimProcess sim({QStringLiteral("--silent-after"), QStringLiteral("1")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    QTRY_VERIFY_WITH_TIMEOUT(client.Query(":V#", 200).isEmpty(), 4000);
    QVERIFY(client.Query(":GR#", 500).isEmpty());
    // Still listening: the silent commands are recorded and counted.
    const QHash<QString, QString> summary = sim.Stop();
    QVERIFY(summary.value(QStringLiteral("replies_swallowed")).toInt() >= 2);
    const double start = StartTime(sim);
    for (const RecordLine& line : Lines(sim, "TX"))
        QVERIFY(line.time - start < 1.0);
}

void TestSimFaults::silentFor()
{
    SimProcess sim({QStringLiteral("--silent-for"), QStringLiteral("1")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QVERIFY(client.Query(":V#", 300).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":V#", 200), QByteArray("G#"), 4000);
    WAIT_FOR_LINES(sim, "TX", 1);
    const QList<RecordLine> sent = Lines(sim, "TX");
    QVERIFY(!sent.isEmpty());
    QVERIFY(sent.first().time - StartTime(sim) >= 1.0);
}

void TestSimFaults::garbageBeforeReplies_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("position") << QByteArray(":GR#") << kRaReply.pattern();
    QTest::newRow("acknowledgement") << QByteArray(":Sd +10*00:00#") << QStringLiteral("1$");
    QTest::newRow("goto") << QByteArray(":MS#") << QStringLiteral("0$");
}

void TestSimFaults::garbageBeforeReplies()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, reply);
    SimProcess sim({QStringLiteral("--garbage"), QStringLiteral("--seed"), QStringLiteral("7")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const QRegularExpression pattern(reply);
    QVERIFY(client.Write(command));
    const QByteArray received = client.ReadUntil(
        [&](const QByteArray& r) { return pattern.match(QString::fromLatin1(r)).hasMatch(); }, 2000);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(received));
    QVERIFY2(match.hasMatch(), received.toHex().constData());
    const QByteArray garbage = received.left(match.capturedStart());
    QVERIFY2(garbage.size() >= 1 && garbage.size() <= 4, received.toHex().constData());
    for (const char c : {'#', '0', '1', '\x11', '\x13'})
        QVERIFY(!garbage.contains(c));
}

void TestSimFaults::splitReplies()
{
    SimProcess sim({QStringLiteral("--split"), QStringLiteral("--split-gap"), QStringLiteral("20")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const QByteArray ra = client.Query(":GR#");
    QVERIFY2(kRaReply.match(QString::fromLatin1(ra)).hasMatch(), ra.constData());
    QCOMPARE(client.Query(":Sd +10*00:00#"), QByteArray("1")); // one byte cannot be cut
    QTRY_VERIFY_WITH_TIMEOUT(Lines(sim, "TX").last().bytes == "1", 3000);
    const QList<RecordLine> sent = Lines(sim, "TX");
    QVERIFY(sent.size() >= 3);
    const double asked = Lines(sim, "CMD").first().time;
    QByteArray joined;
    for (int i = 0; i + 1 < sent.size(); ++i) {
        joined += sent[i].bytes;
        // Piece i is due 20 ms after piece i-1 was due, and never written
        // before it is due. (Before, the gap between two writes was checked:
        // a piece written late on a busy machine left its successor less.)
        QVERIFY2(sent[i].time - asked >= i * 0.02 - 1e-6, qPrintable(QString::number(sent[i].time - asked)));
    }
    QCOMPARE(joined, ra);
    QCOMPARE(sent.last().bytes, QByteArray("1"));
}

void TestSimFaults::dropAfterClosesTheDevice()
{
    SimProcess dropping({QStringLiteral("--drop-after"), QStringLiteral("1")});
    QVERIFY(dropping.IsServing());
    SimClient client;
    QVERIFY(client.Open(dropping.Device()));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    QTRY_VERIFY_WITH_TIMEOUT(client.HungUp(), 4000);
    const QHash<QString, QString> summary = dropping.WaitForExit(3000);
    QCOMPARE(dropping.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(dropping.Process().exitCode(), 0);
    QCOMPARE(summary.value(QStringLiteral("dropped")), QStringLiteral("1"));
    QCOMPARE(Lines(dropping, "DROP").size(), 1);
}

void TestSimFaults::clientMayCloseAndReopen()
{
    // A reply still pending when the client leaves is not delivered to the next one.
    SimProcess sim({QStringLiteral("--latency"), QStringLiteral("300")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QVERIFY(client.Write(":V#"));
    client.Close();
    QTRY_COMPARE_WITH_TIMEOUT(Lines(sim, "CLOSE").size(), 1, 3000);
    QVERIFY2(client.Open(sim.Device()), "the device could not be opened again");
    QCOMPARE(client.Query(":GD#"), QByteArray("+30*00:00#"));
    client.Close();
    QTRY_COMPARE_WITH_TIMEOUT(Lines(sim, "CLOSE").size(), 2, 3000);
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    QCOMPARE(sim.Stop().value(QStringLiteral("connections")), QStringLiteral("3"));
}

void TestSimFaults::linkIsMadeReplacedAndRemoved()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("mount"));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/stale"), link)); // left by a crashed run
    SimProcess sim({QStringLiteral("--link"), link});
    QVERIFY(sim.IsServing());
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.Device());
    SimClient client;
    QVERIFY(client.Open(link));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    client.Close();
    sim.Stop();
    QVERIFY(!QFileInfo(link).isSymLink());

    // A file that is not a link is never replaced.
    QFile plain(link);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    SimProcess refused({QStringLiteral("--link"), link});
    QVERIFY(!refused.IsServing());
    QVERIFY(refused.Process().state() == QProcess::NotRunning || refused.Process().waitForFinished(3000));
    QCOMPARE(refused.Process().exitCode(), 1);
    QVERIFY(QFileInfo(link).isFile());
}

void TestSimFaults::recordStampsEveryReadAndCommand_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("9600 baud") << 9600;
    QTest::newRow("instant line") << 0;
}

void TestSimFaults::recordStampsEveryReadAndCommand()
{
    QFETCH(int, baud);
    SimProcess sim({QStringLiteral("--baud"), QString::number(baud)});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QVERIFY(client.Write(QByteArray(":RG2#:Mn#\x01", 10)));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(sim, "CMD").size(), 2, 3000);
    QCOMPARE(client.Query(":Qn#:GD#").endsWith('#'), true);
    WAIT_FOR_LINES(sim, "TX", 1);
    const QList<RecordLine> lines = sim.Record();
    QStringList kinds;
    double previous = 0.0;
    for (const RecordLine& line : lines) {
        kinds << QString::fromLatin1(line.kind);
        QVERIFY(line.time >= previous);
        previous = line.time;
    }
    QCOMPARE(kinds.join(QLatin1Char(' ')), QStringLiteral("START OPEN RX CMD CMD RX CMD CMD TX"));
    QCOMPARE(lines[2].bytes, QByteArray(":RG2#:Mn#\x01", 10));
    QCOMPARE(lines[3].bytes, QByteArray(":RG2#"));
    QCOMPARE(lines[4].bytes, QByteArray(":Mn#"));
    // A read is stamped when its first byte arrives, a command when its last
    // one does: four bytes later for ":RG2#", four more for ":Mn#".
    const double byte = ByteSeconds(baud);
    if (baud == 0) {
        QCOMPARE(lines[3].time, lines[2].time);
        QCOMPARE(lines[4].time, lines[2].time);
    } else {
        QVERIFY2(lines[3].time - lines[2].time >= 4 * byte - kStampSlack, qPrintable(QString::number(lines[3].time - lines[2].time)));
        QVERIFY2(lines[4].time - lines[3].time >= 4 * byte - kStampSlack, qPrintable(QString::number(lines[4].time - lines[3].time)));
    }
    // The escaped form in the file.
    QFile file(sim.RecordPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(" RX :RG2#:Mn#\\x01\n"));
}

void TestSimFaults::lineTakesByteTimes_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("9600 baud (the default)") << -1;
    QTest::newRow("2400 baud") << 2400;
    QTest::newRow("instant line") << 0;
}

// Two queries in one write: the second waits behind the first on the way in,
// and its reply waits behind the first reply on the way out. Every bound
// below is one the line sets; a busy machine only adds to the times.
void TestSimFaults::lineTakesByteTimes()
{
    QFETCH(int, baud);
    SimProcess sim(baud < 0 ? QStringList() : QStringList{QStringLiteral("--baud"), QString::number(baud)});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const double byte = ByteSeconds(baud < 0 ? 9600 : baud);
    const double written = MonotonicSeconds();
    QVERIFY(client.Write(":GR#:GD#"));
    const QByteArray replies = client.ReadUntil([](const QByteArray& r) { return r.count('#') == 2; }, 3000);
    const double answered = MonotonicSeconds();
    QCOMPARE(replies.count('#'), 2);
    const int raLength = static_cast<int>(replies.indexOf('#')) + 1; // "HH:MM:SS.S#"
    const int decLength = static_cast<int>(replies.size()) - raLength;
    QCOMPARE(raLength, 11);
    QCOMPARE(decLength, 10);

    WAIT_FOR_LINES(sim, "TX", 2);
    const QList<RecordLine> reads = Lines(sim, "RX");
    const QList<RecordLine> commands = Lines(sim, "CMD");
    QCOMPARE(reads.size(), 1);
    QCOMPARE(commands.size(), 2);
    if (baud == 0) {
        QCOMPARE(commands[0].time, reads[0].time);
        QCOMPARE(commands[1].time, reads[0].time);
        return;
    }
    // In: the first byte is on the wire for one byte time; ":GR#" is whole
    // three bytes later, ":GD#" four after that.
    QVERIFY2(reads[0].time - written >= byte - kStampSlack, qPrintable(QString::number(reads[0].time - written)));
    // These stamps are the line's own reckoning, not wake-ups: exact, so a
    // line too slow fails as well as one too fast.
    QVERIFY2(std::abs(commands[0].time - reads[0].time - 3 * byte) < kStampSlack, qPrintable(QString::number(commands[0].time - reads[0].time)));
    QVERIFY2(std::abs(commands[1].time - commands[0].time - 4 * byte) < kStampSlack, qPrintable(QString::number(commands[1].time - commands[0].time)));
    // Out: 11 bytes of RA after ":GR#" arrived (four byte times after the
    // write), then the 10 of Dec, which was ready before the line was free:
    // both replies are in no sooner than 4 + 11 + 10 byte times after it.
    const QList<RecordLine> sent = Lines(sim, "TX");
    QVERIFY2(sent[0].time - commands[0].time >= raLength * byte - kStampSlack, qPrintable(QString::number(sent[0].time - commands[0].time)));
    QVERIFY2(answered - written >= (4 + raLength + decLength) * byte, qPrintable(QString::number(answered - written)));
}

// A stop written just before the client closes the device is on the line
// and still reaches the mount; its reply, and any other, never reaches the
// next client.
void TestSimFaults::bytesWrittenBeforeCloseStillArrive()
{
    SimProcess sim({QStringLiteral("--baud"), QStringLiteral("1200")}); // 8.3 ms a byte
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QVERIFY(client.Write(":RC1#:Mn#"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(sim, "CMD").size(), 2, 3000);
    QVERIFY(client.Write(":Q#:GR#"));
    client.Close();
    QTRY_COMPARE_WITH_TIMEOUT(Lines(sim, "CMD").size(), 4, 3000);
    const QList<RecordLine> commands = Lines(sim, "CMD");
    QCOMPARE(commands[2].bytes, QByteArray(":Q#"));
    QCOMPARE(commands[3].bytes, QByteArray(":GR#"));
    QVERIFY(commands[2].time > Lines(sim, "CLOSE").first().time);

    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    // Dec moved at 64x from ":Mn#" until ":Q#" arrived, and no further.
    const double moving = commands[2].time - commands[1].time;
    const QHash<QString, QString> summary = sim.Stop();
    QVERIFY2(std::abs(summary.value(QStringLiteral("dec_center_arcsec")).toDouble() - 64 * 15 * moving) < 0.01,
             qPrintable(summary.value(QStringLiteral("dec_center_arcsec"))));
    QCOMPARE(summary.value(QStringLiteral("replies")), QStringLiteral("1"));
}

void TestSimFaults::randomBytesNeitherCrashNorStall()
{
    // The instant line: 64 KB of noise would take a minute to cross a
    // 9600-baud line, and the parser, not the line, is under test here.
    SimProcess sim({QStringLiteral("--baud"), QStringLiteral("0")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QRandomGenerator random(20240611);
    QByteArray received;
    for (int chunk = 0; chunk < 256; ++chunk) {
        QByteArray bytes(random.bounded(1, 512), Qt::Uninitialized);
        for (char& b : bytes) {
            // Plenty of framing characters, so that many pieces look like commands.
            const quint32 r = random.bounded(16u);
            b = r == 0 ? ':' : r == 1 ? '#' : static_cast<char>(random.bounded(256u));
        }
        QVERIFY(client.Write(bytes));
        received += client.ReadUntil([](const QByteArray&) { return false; }, 1);
    }
    // Release a held XOFF, end any half command, then ask: the version is the last reply.
    QVERIFY(client.Write("\x11#:V#"));
    received += client.ReadUntil([](const QByteArray& r) { return r.endsWith("G#"); }, 5000);
    QVERIFY(received.endsWith("G#"));
    QCOMPARE(sim.Process().state(), QProcess::Running);
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(sim.Process().exitCode(), 0);
    QVERIFY(summary.value(QStringLiteral("unknown_commands")).toInt() > 100);
}

void TestSimFaults::xoffHoldsRepliesUntilXon()
{
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    // The flow-control bytes are not part of the command they interrupt.
    QVERIFY(client.Write(":V\x13#"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(sim, "CMD").size(), 1, 3000);
    QCOMPARE(Lines(sim, "CMD").first().bytes, QByteArray(":V#"));
    QVERIFY(client.ReadUntil(IsCompleteReply, 300).isEmpty());
    QCOMPARE(client.Query("\x11"), QByteArray("G#"));
}


// --keep-awake adds one busy thread per usable processor, each in the idle
// scheduling class (a spinner at normal priority would take processor time
// from the program under test); the mount still answers and stops cleanly.
void TestSimFaults::keepAwakeSpinsOnlyAtIdlePriority()
{
    SimProcess sim({QStringLiteral("--keep-awake")});
    QVERIFY(sim.IsServing());
    const qint64 pid = sim.Process().processId();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int processors = CPU_COUNT(&allowed);

    // Counted by class, not by thread count: a sanitizer's runtime may add
    // threads of its own.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    auto idleThreads = [&] {
        int count = 0;
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            count += sched_getscheduler(tid.toInt()) == SCHED_IDLE ? 1 : 0;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(idleThreads(), processors, 3000);
    QCOMPARE(sched_getscheduler(static_cast<pid_t>(pid)), SCHED_OTHER);

    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":V#"), QByteArray("G#"));
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(sim.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.Process().exitCode(), 0);
    QCOMPARE(summary.value(QStringLiteral("commands")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
