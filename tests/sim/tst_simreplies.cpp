// The virtual mount answers every command in the controller's reply form,
// takes batched commands one by one, keeps quiet where the controller does,
// and reads back site and time as they were set.

#include "SimHarness.h"

#include <QRegularExpression>
#include <QTest>

using namespace simtest;

// Checks the simulator's replies byte for byte, most cases talking through one client to one
// process. That process and client are opened before the first case and closed after the last, so
// settings made by one case are still in force in the next. Cases that need a start option launch
// a process and client of their own. Slots with a _data twin run once per row, in the order the
// rows were added. Silence is shown by following a command with a version query, not by waiting
// for a timeout.
class TestSimReplies : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void replyForms_data();
    void replyForms();
    void noReply_data();
    void noReply();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void batchedCommandsAnswerInOrder();
    void firmwareOption_data();
    void firmwareOption();
    void siteReadsBack_data();
    void siteReadsBack();
    void clockReadsBack();
    void siderealTimeFollowsClockAndLongitude();
    void uninitializedStart();

private:
    // Sends command and then ":V#": the first bytes back must be the version.
    void VerifySilent(const QByteArray& command);

    // Held by pointer so that constructing the test object starts no process; initTestCase does
    // that.
    std::unique_ptr<SimProcess> m_sim;
    SimClient m_client;
};

// If a check fails here, Qt Test runs none of the cases, so they can use m_sim and m_client
// without testing them again.
void TestSimReplies::initTestCase()
{
    m_sim = std::make_unique<SimProcess>();
    QVERIFY2(m_sim->IsServing(), "marrowtide-sim did not start");
    QVERIFY(m_client.Open(m_sim->Device()));
}

void TestSimReplies::cleanupTestCase()
{
    // The client lets go of the device before the process that provides it ends.
    m_client.Close();
    m_sim->Stop();
}

// A failed check returns from this helper only. The calling slot is marked as failed but carries
// on with its next statement, so keep the call last or test for failure after it.
void TestSimReplies::VerifySilent(const QByteArray& command)
{
    QVERIFY(m_client.Write(command));
    const QByteArray reply = m_client.Query(":V#");
    QCOMPARE(reply, QByteArray("G#"));
}

void TestSimReplies::replyForms_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("pattern");
    // The patterns are anchored at both ends and fix the digit count: "05:34:31.0#" matches, while
    // "5:34:31.0#" or a reply with further bytes behind it does not.
    const QString time = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d#$");
    const QString signedAngle = QStringLiteral("^[+-]\\d\\d\\*\\d\\d:\\d\\d#$");
    // For free text only the framing counts: at least one character, then a single '#' at the very
    // end.
    const QString text = QStringLiteral("^[^#]+#$");
    QTest::newRow("version") << QByteArray(":V#") << QStringLiteral("^G#$");
    QTest::newRow("ra") << QByteArray(":GR#") << time;
    QTest::newRow("dec") << QByteArray(":GD#") << signedAngle;
    QTest::newRow("alt") << QByteArray(":GA#") << signedAngle;
    QTest::newRow("az") << QByteArray(":GZ#") << QStringLiteral("^\\d\\d\\d\\*\\d\\d:\\d\\d#$");
    QTest::newRow("sidereal") << QByteArray(":GS#") << time;
    QTest::newRow("local time") << QByteArray(":GL#") << time;
    QTest::newRow("gmt offset") << QByteArray(":GG#") << QStringLiteral("^-?\\d\\d:\\d\\d:\\d\\d\\.\\d#$");
    // The leading :U# adds no bytes of its own, as noReply checks, so the pattern sees the
    // coordinate's reply alone.
    QTest::newRow("longitude") << QByteArray(":U#:Gg#") << QStringLiteral("^[+-]\\d\\d\\d\\*\\d\\d:\\d\\d#$");
    QTest::newRow("latitude") << QByteArray(":U#:Gt#") << signedAngle;
    QTest::newRow("pier side") << QByteArray(":pS#") << QStringLiteral("^(East|West)#$");
    // Setters answer with a bare digit and no '#', unlike the queries above.
    QTest::newRow("target ra") << QByteArray(":Sr 05:34:31.0#") << QStringLiteral("^1$");
    QTest::newRow("target dec") << QByteArray(":Sd -05*07:09#") << QStringLiteral("^1$");
    QTest::newRow("target alt") << QByteArray(":Sa +00*00:10#") << QStringLiteral("^1$");
    QTest::newRow("target az") << QByteArray(":Sz +359*59:50#") << QStringLiteral("^1$");
    QTest::newRow("ra backlash") << QByteArray(":Br 0*00:15#") << QStringLiteral("^1$");
    QTest::newRow("dec backlash") << QByteArray(":Bd 1*02:05#") << QStringLiteral("^1$");
    QTest::newRow("set longitude") << QByteArray(":Sg 120*00:00#") << QStringLiteral("^1$");
    QTest::newRow("set latitude") << QByteArray(":St 45*00:00#") << QStringLiteral("^1$");
    QTest::newRow("set gmt offset") << QByteArray(":SG 00:00.0#") << QStringLiteral("^1$");
    QTest::newRow("set local time") << QByteArray(":SL 12:34:56.9#") << QStringLiteral("^1$");
    QTest::newRow("set date") << QByteArray(":SC 03/03/21#") << text;
    // The rows share one mount, so goto and sync must stay below the rows that set the target. The
    // expected byte for goto is 0, not the 1 that the setters give.
    QTest::newRow("goto") << QByteArray(":MS#") << QStringLiteral("^0$");
    QTest::newRow("sync") << QByteArray(":CM#") << text;
    QTest::newRow("sync recalibrate") << QByteArray(":CMR#") << text;
    // The selectors are unprintable control bytes, so the row is named by its value in two hex
    // digits: '\x04' becomes "gain 0x04".
    for (const char selector : {'\x10', '\x04', '\x17', '\x12', '\x05', '\x15'}) {
        const QByteArray command = QByteArray(":G") + selector + '#';
        QTest::newRow(qPrintable(QStringLiteral("gain 0x%1").arg(int(selector), 2, 16, QLatin1Char('0'))))
            << command << text;
    }
}

void TestSimReplies::replyForms()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, pattern);
    const QByteArray reply = m_client.Query(command);
    QVERIFY2(QRegularExpression(pattern).match(QString::fromLatin1(reply)).hasMatch(), reply.constData());
}

void TestSimReplies::noReply_data()
{
    QTest::addColumn<QByteArray>("command");
    // The list mixes valid commands that have no reply with unknown, empty and malformed ones. A
    // bad argument to a command without a reply, as in ":RR abc#", also gets silence, where a
    // setter would answer "0".
    for (const char* command : {"#", ":U#", "#:U#", ":Q#", ":Qn#", ":Qe#", ":RG2#", ":RC1#", ":RS2#", ":RT2#",
                                ":RR +0.0000#", ":RD +0.0000#", ":pP#", ":p#", ":B+#", ":B-#", ":FS#", ":FQ#",
                                ":NS#:NS#", ":EW#:EW#", ":XYZ#", ":GX#", ":G\x01#", ":#", ":RR abc#"})
        QTest::newRow(command) << QByteArray(command);
    // This is a setter of 205 bytes. It must get no reply at all, not even the "0" that a short
    // bad argument gets.
    QTest::newRow("overlong") << (QByteArray(":Sr ") + QByteArray(200, '1') + '#');
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. The last byte follows the '#', so it lands directly ahead of the version query,
    // which must still be understood.
    QTest::newRow("binary") << QByteArray("\x00\xff\x80:\x01\x02#\x7f", 8);
}

void TestSimReplies::noReply()
{
    QFETCH(QByteArray, command);
    VerifySilent(command);
}

void TestSimReplies::badArgumentsAreRefused_data()
{
    QTest::addColumn<QByteArray>("command");
    // Several rows lie just past a limit, such as +90*00:01 for :Sa and +360*00:01 for :Sz.
    // 02/30/21 has day and month in range but is no calendar date, and ":Sr#" has no argument.
    for (const char* command : {":Sr 24:00:00.0#", ":Sr 12:60:00.0#", ":Sr#", ":Sd +91*00:00#", ":Sd 12#",
                                ":Sd +10*00:75#", ":Sa +90*00:01#", ":Sz +360*00:01#", ":SL 25:00:00.0#",
                                ":SL 12:00:61.0#", ":SC 13/01/21#", ":SC 02/30/21#", ":SC hello#", ":Sg 361*00:00#",
                                ":St +95*00:00#", ":SG xx#", ":Br -1*00:00#"})
        QTest::newRow(command) << QByteArray(command);
}

void TestSimReplies::badArgumentsAreRefused()
{
    QFETCH(QByteArray, command);
    QCOMPARE(m_client.Query(command), QByteArray("0"));
}

void TestSimReplies::batchedCommandsAnswerInOrder()
{
    // Two queries in one write: both replies, in order.
    QVERIFY(m_client.Write(":U#:Gt#:V#"));
    const QByteArray both = m_client.ReadUntil([](const QByteArray& r) { return r.count('#') == 2; }, 2000);
    QVERIFY2(QRegularExpression(QStringLiteral("^[+-]\\d\\d\\*\\d\\d:\\d\\d#G#$")).match(QString::fromLatin1(both)).hasMatch(),
             both.constData());

    // A move batched with its rate is taken: the centering rate moves Dec at once.
    const auto before = ArcsecFromAngle(m_client.Query(":GD#"));
    QVERIFY(before);
    QVERIFY(m_client.Write(":RC1#:Ms#:Me#"));
    QTRY_VERIFY_WITH_TIMEOUT(ArcsecFromAngle(m_client.Query(":GD#")).value_or(*before) < *before, 3000);
    QVERIFY(m_client.Write(":Q#"));
    // Each command of the write is recorded on its own, when its last byte
    // has crossed the 9600-baud line: four byte times apart.
    const QList<double> moves = m_sim->CommandTimes(":Ms#");
    QCOMPARE(moves.size(), 1);
    const double fourBytes = 4 * 10.0 / 9600;
    QVERIFY(moves.first() - m_sim->CommandTimes(":RC1#").last() >= fourBytes - 2e-6);
    QVERIFY(m_sim->CommandTimes(":Me#").last() - moves.first() >= fourBytes - 2e-6);
}

void TestSimReplies::firmwareOption_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::newRow("pulse-guiding firmware") << QStringLiteral("D");
    QTest::newRow("offset-rate firmware") << QStringLiteral("G");
}

// The option's letter is the whole version reply: "D" must give "D#". The process and client are
// local, so the shared mount keeps its own version.
void TestSimReplies::firmwareOption()
{
    QFETCH(QString, firmware);
    SimProcess sim({QStringLiteral("--firmware"), firmware});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":V#"), firmware.toLatin1() + '#');
}

void TestSimReplies::siteReadsBack_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("west longitude") << QByteArray(":Sg 75*30:15#") << QByteArray(":U#:Gg#") << QByteArray("+075*30:15#");
    // Longitudes come back in the 0 to 360 form in which they were set. This one is 360 degrees
    // less the 75*30:15 of the row above, and it isn't turned into a negative angle.
    QTest::newRow("east longitude") << QByteArray(":Sg 284*29:45#") << QByteArray(":U#:Gg#") << QByteArray("+284*29:45#");
    QTest::newRow("greenwich") << QByteArray(":Sg 0*00:00#") << QByteArray(":U#:Gg#") << QByteArray("+000*00:00#");
    QTest::newRow("south latitude") << QByteArray(":St -33*52:00#") << QByteArray(":U#:Gt#") << QByteArray("-33*52:00#");
    // With zero degrees the sign can't be carried by the degree number, so this row catches a
    // minus lost in parsing or printing. The half-hour offset below does the same for hours.
    QTest::newRow("south, under a degree") << QByteArray(":St -0*30:00#") << QByteArray(":U#:Gt#") << QByteArray("-00*30:00#");
    QTest::newRow("north latitude") << QByteArray(":St 45*00:00#") << QByteArray(":U#:Gt#") << QByteArray("+45*00:00#");
    // The offset is set as hours and minutes with a decimal, but read back with seconds: 05:00.0
    // becomes 05:00:00.0.
    QTest::newRow("offset west") << QByteArray(":SG 05:00.0#") << QByteArray(":GG#") << QByteArray("05:00:00.0#");
    QTest::newRow("offset east") << QByteArray(":SG -5:00.0#") << QByteArray(":GG#") << QByteArray("-05:00:00.0#");
    QTest::newRow("offset half hour") << QByteArray(":SG -0:30.0#") << QByteArray(":GG#") << QByteArray("-00:30:00.0#");
    QTest::newRow("date") << QByteArray(":SC 03/03/21#") << QByteArray(":GC#") << QByteArray("03/03/21#");
}

void TestSimReplies::siteReadsBack()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, expected);
    // :SC answers with text and the other setters with a lone "1", so only completeness is checked
    // here.
    QVERIFY(IsCompleteReply(m_client.Query(setting)));
    QCOMPARE(m_client.Query(query), expected);
}

void TestSimReplies::clockReadsBack()
{
    QCOMPARE(m_client.Query(":SL 21:07:05.9#"), QByteArray("1"));
    const auto set = TenthsFromTime("21:07:05.9");
    const auto read = TenthsFromTime(m_client.Query(":GL#"));
    QVERIFY(read);
    // The clock runs on: the reading is at most a moment later.
    QVERIFY2(*read - *set >= 0 && *read - *set <= 3, qPrintable(QString::number(*read - *set)));

    // Midnight carries into the next day.
    QCOMPARE(m_client.Query(":SC 12/31/21#").endsWith('#'), true);
    // The clock starts a tenth of a second before midnight, and the date is polled until day,
    // month and year have all rolled over.
    QCOMPARE(m_client.Query(":SL 23:59:59.9#"), QByteArray("1"));
    QTRY_COMPARE_WITH_TIMEOUT(m_client.Query(":GC#"), QByteArray("01/01/22#"), 3000);
}

void TestSimReplies::siderealTimeFollowsClockAndLongitude()
{
    // 2000-01-01 12:00 UTC at Greenwich: 18h 41m 50.55s mean sidereal time.
    QCOMPARE(m_client.Query(":SG 00:00.0#"), QByteArray("1"));
    QCOMPARE(m_client.Query(":Sg 0*00:00#"), QByteArray("1"));
    QVERIFY(m_client.Query(":SC 01/01/00#").endsWith('#'));
    QCOMPARE(m_client.Query(":SL 12:00:00.0#"), QByteArray("1"));
    const auto greenwich = TenthsFromTime(m_client.Query(":GS#"));
    QVERIFY(greenwich);
    const int expected = *TenthsFromTime("18:41:50.5");
    QVERIFY2(std::abs(*greenwich - expected) <= 3, qPrintable(QString::number(*greenwich - expected)));

    // 15 degrees further west is one hour earlier.
    QCOMPARE(m_client.Query(":Sg 15*00:00#"), QByteArray("1"));
    const auto west = TenthsFromTime(m_client.Query(":GS#"));
    QVERIFY(west);
    QVERIFY2(std::abs(WrapTenths(*greenwich - *west) - 36000) <= 3, qPrintable(QString::number(*greenwich - *west)));

    // A local clock 5 hours behind UTC with the offset 5 is the same instant.
    QCOMPARE(m_client.Query(":SG 05:00.0#"), QByteArray("1"));
    QCOMPARE(m_client.Query(":SL 07:00:00.0#"), QByteArray("1"));
    const auto shifted = TenthsFromTime(m_client.Query(":GS#"));
    QVERIFY(shifted);
    QVERIFY2(std::abs(WrapTenths(*shifted - *west)) <= 3, qPrintable(QString::number(*shifted - *west)));

    // A sync tells the mount what it points at; the axes stay where they
    // are, and so does the side of pier, on either side of the meridian.
    const auto lst = TenthsFromTime(m_client.Query(":GS#"));
    QVERIFY(lst);
    const QByteArray side = m_client.Query(":pS#");
    QVERIFY2(side == "East#" || side == "West#", side.constData());
    for (const int hours : {-2, 2}) {
        const int ra = ((*lst - hours * 36000) % 864000 + 864000) % 864000 / 10;
        const QByteArray target = QByteArray(":Sr ") + QString::asprintf("%02d:%02d:%02d.0#", ra / 3600, ra / 60 % 60, ra % 60).toLatin1();
        QCOMPARE(m_client.Query(target), QByteArray("1"));
        QCOMPARE(m_client.Query(":Sd +10*00:00#"), QByteArray("1"));
        QVERIFY(m_client.Query(":CM#").endsWith('#'));
        QCOMPARE(m_client.Query(":pS#"), side);
    }
}

void TestSimReplies::uninitializedStart()
{
    SimProcess sim({QStringLiteral("--uninitialized")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.Query(":GR#"), QByteArray("00:00:00.0#"));
    QCOMPARE(client.Query(":GD#"), QByteArray("+90*00:00#"));
    // Parked: moves are refused and nothing drifts.
    QVERIFY(client.Write(":RC3#:Ms#:Me#"));
    // Without tracking, right ascension would drift by about one second per second, so 1.2 s is
    // long enough to show in a reply with tenths.
    WaitUntilElapsed(timer, 1200);
    QCOMPARE(client.Query(":GR#"), QByteArray("00:00:00.0#"));
    QCOMPARE(client.Query(":GD#"), QByteArray("+90*00:00#"));
    QVERIFY(client.Write(":Q#"));

    // Unparked, it knows where it points (no longer 0h at the pole) and moves again.
    QVERIFY(client.Write(":PO#:RT2#"));
    QVERIFY(client.Query(":GR#") != QByteArray("00:00:00.0#"));
    // Declination must still be exactly at the pole here, because the next check takes any other
    // value as proof of movement.
    QCOMPARE(client.Query(":GD#"), QByteArray("+90*00:00#"));
    QVERIFY(client.Write(":RC1#:Ms#"));
    QTRY_VERIFY_WITH_TIMEOUT(client.Query(":GD#") != QByteArray("+90*00:00#"), 3000);
    QVERIFY(client.Write(":Q#"));
    // Stop ends the process and returns its summary, so it has to come after the last exchange.
    // The values are strings.
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("unparks")), QStringLiteral("1"));
    QCOMPARE(summary.value(QStringLiteral("parked")), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestSimReplies)
#include "tst_simreplies.moc"
