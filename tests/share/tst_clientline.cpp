// What a sharing client writes: cutting it into lines, and what of it may
// reach the mount (only commands of the set, in a shape the mount takes),
// in both dialects; and the generic dialect's coordinate texts both ways.

#include "share/ClientCommand.h"
#include "share/ClientLine.h"
#include "share/CoordinateText.h"

#include <QTest>

class TestClientLine : public QObject {
    Q_OBJECT
private slots:
    void cutting_data();
    void cutting();
    void garbageWithoutTerminatorIsToldOnceAndBounded();
    void judging_data();
    void judging();
    void replyTranslation_data();
    void replyTranslation();
};

void TestClientLine::cutting_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("tooLong");
    QTest::addColumn<int>("flowControl");
    const QByteArray longest = ':' + QByteArray(61, 'x') + '#'; // 63 bytes
    const QByteArray tooLong = ':' + QByteArray(62, 'x') + '#'; // 64 bytes
    QTest::newRow("back to back") << QList<QByteArray>{":GR#:GD##"} << QList<QByteArray>{":GR#", ":GD#", "#"} << 0 << 0;
    QTest::newRow("split across reads") << QList<QByteArray>{":G", "R", "#"} << QList<QByteArray>{":GR#"} << 0 << 0;
    QTest::newRow("line breaks between") << QList<QByteArray>{":GR#\r\n :GD#\n"} << QList<QByteArray>{":GR#", ":GD#"} << 0 << 0;
    QTest::newRow("63 bytes pass") << QList<QByteArray>{longest} << QList<QByteArray>{longest} << 0 << 0;
    QTest::newRow("64 bytes dropped, next kept") << QList<QByteArray>{tooLong + ":GR#"} << QList<QByteArray>{":GR#"} << 1 << 0;
    // Every byte of a line is kept for the judge and the log.
    QTest::newRow("control bytes kept") << QList<QByteArray>{":KA\r#:X\n99#"} << QList<QByteArray>{":KA\r#", ":X\n99#"} << 0 << 0;
    QTest::newRow("XON and XOFF between lines") << QList<QByteArray>{"\x13:GR#\x11"} << QList<QByteArray>{":GR#"} << 0 << 2;
    QTest::newRow("XOFF inside a line kept") << QList<QByteArray>{":\x13#"} << QList<QByteArray>{":\x13#"} << 0 << 0;
    QTest::newRow("incomplete kept") << QList<QByteArray>{":GR"} << QList<QByteArray>{} << 0 << 0;
}

void TestClientLine::cutting()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, tooLong);
    QFETCH(int, flowControl);
    ClientLine line;
    QList<QByteArray> got;
    int longOnes = 0;
    int flow = 0;
    for (const QByteArray& piece : pieces) {
        const ClientLine::Result result = line.Feed(piece);
        got += result.lines;
        longOnes += static_cast<int>(result.tooLong.size());
        flow += result.flowControl;
    }
    QCOMPARE(got, lines);
    QCOMPARE(longOnes, tooLong);
    QCOMPARE(flow, flowControl);
}

void TestClientLine::garbageWithoutTerminatorIsToldOnceAndBounded()
{
    ClientLine line;
    int drops = 0;
    for (int i = 0; i < 1000; ++i)
        drops += static_cast<int>(line.Feed(QByteArray(100, 'z')).tooLong.size());
    QCOMPARE(drops, 1);
    QVERIFY(line.Pending() <= ClientLine::kMaxLine);
    // The "#" ends the bad line; what follows is read again.
    const ClientLine::Result result = line.Feed("#:GR#");
    QCOMPARE(result.lines, QList<QByteArray>{":GR#"});
}

void TestClientLine::judging_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("command"); // what reaches the queue, or the refusal reply
    const int mount = static_cast<int>(ClientDialect::Mount);
    const int lx = static_cast<int>(ClientDialect::Lx200);
    const int pass = ClientVerdict::Pass, refuse = ClientVerdict::Refuse, clear = ClientVerdict::Clear,
              precision = ClientVerdict::Precision;
    // The command set passes as it came.
    QTest::newRow("query") << QByteArray(":GR#") << mount << pass << QByteArray(":GR#");
    QTest::newRow("move") << QByteArray(":Mn#") << mount << pass << QByteArray(":Mn#");
    QTest::newRow("gain query") << QByteArray(":G\x10#") << mount << pass << QByteArray(":G\x10#");
    QTest::newRow("mount's RA") << QByteArray(":Sr 01:11:16.0#") << mount << pass << QByteArray(":Sr 01:11:16.0#");
    QTest::newRow("mount's Dec") << QByteArray(":Sd -05*07:09#") << mount << pass << QByteArray(":Sd -05*07:09#");
    QTest::newRow("mount's rate") << QByteArray(":RR -0.2500#") << mount << pass << QByteArray(":RR -0.2500#");
    QTest::newRow("mount's date") << QByteArray(":SC 12/15/26#") << mount << pass << QByteArray(":SC 12/15/26#");
    QTest::newRow("mount's latitude") << QByteArray(":St -0*30:00#") << mount << pass << QByteArray(":St -0*30:00#");
    QTest::newRow("mount's backlash") << QByteArray(":Bd 1*02:05#") << mount << pass << QByteArray(":Bd 1*02:05#");
    QTest::newRow(":U# reaches the mount") << QByteArray(":U#") << mount << pass << QByteArray(":U#");
    // A lone "#" is a clear in every dialect.
    QTest::newRow("clear") << QByteArray("#") << mount << clear << QByteArray();
    QTest::newRow("clear, generic") << QByteArray("#") << lx << clear << QByteArray();
    // Refused before the queue.
    QTest::newRow("XOFF") << QByteArray(":\x13#") << mount << refuse << QByteArray();
    QTest::newRow("XON") << QByteArray(":\x11#") << mount << refuse << QByteArray();
    QTest::newRow("CR inside") << QByteArray(":KA\r#") << mount << refuse << QByteArray();
    QTest::newRow("forged log line") << QByteArray(":X\n99.999: ERR: 'x'\n#") << mount << refuse << QByteArray();
    QTest::newRow("unknown") << QByteArray(":XY#") << mount << refuse << QByteArray();
    QTest::newRow("query with arguments") << QByteArray(":GR 1#") << mount << refuse << QByteArray();
    QTest::newRow("not a command") << QByteArray("x#") << mount << refuse << QByteArray();
    QTest::newRow("not ASCII") << QByteArray(":GR\xc3\xa9#") << mount << refuse << QByteArray();
    QTest::newRow("zero byte") << QByteArray(":G\0R#", 5) << mount << refuse << QByteArray();
    // A setting command in no shape the mount takes gets its refusal "0".
    QTest::newRow("RA minutes 60") << QByteArray(":Sr 01:60:00.0#") << mount << refuse << QByteArray("0");
    QTest::newRow("Dec beyond 90") << QByteArray(":Sd +90*00:01#") << mount << refuse << QByteArray("0");
    QTest::newRow("Dec garbage") << QByteArray(":Sd hello#") << mount << refuse << QByteArray("0");
    QTest::newRow("date month 13") << QByteArray(":SC 13/01/26#") << mount << refuse << QByteArray("0");
    QTest::newRow("rate letters") << QByteArray(":RR fast#") << mount << refuse << QByteArray();
    QTest::newRow("Az 360") << QByteArray(":Sz +360*00:00#") << mount << refuse << QByteArray("0");
    // 0xDF, the Meade degree sign, is "*" in every dialect.
    QTest::newRow("degree sign, mount") << QByteArray(":Sd +35\xdf" "46:03#") << mount << pass << QByteArray(":Sd +35*46:03#");
    QTest::newRow("degree sign, generic") << QByteArray(":Sd+35\xdf" "46:03#") << lx << pass << QByteArray(":Sd +35*46:03#");
    QTest::newRow("degree sign elsewhere") << QByteArray(":GR\xdf#") << lx << refuse << QByteArray();
    // The generic dialect's forms, rewritten to the mount's.
    QTest::newRow("Meade RA high") << QByteArray(":Sr01:11:16#") << lx << pass << QByteArray(":Sr 01:11:16.0#");
    QTest::newRow("Meade RA with blank") << QByteArray(":Sr 01:11:16#") << lx << pass << QByteArray(":Sr 01:11:16.0#");
    QTest::newRow("Meade RA low") << QByteArray(":Sr01:11.3#") << lx << pass << QByteArray(":Sr 01:11:18.0#");
    QTest::newRow("Meade Dec low") << QByteArray(":Sd-05*07#") << lx << pass << QByteArray(":Sd -05*07:00#");
    QTest::newRow("Meade Dec -00") << QByteArray(":Sd-00*00:30#") << lx << pass << QByteArray(":Sd -00*00:30#");
    QTest::newRow("Meade Dec +90") << QByteArray(":Sd+90*00:00#") << lx << pass << QByteArray(":Sd +90*00:00#");
    QTest::newRow("Meade Dec apostrophe") << QByteArray(":Sd+10*20'30#") << lx << pass << QByteArray(":Sd +10*20:30#");
    QTest::newRow("Meade Az") << QByteArray(":Sz180*30#") << lx << pass << QByteArray(":Sz +180*30:00#");
    QTest::newRow("Meade latitude") << QByteArray(":St-33*52#") << lx << pass << QByteArray(":St -33*52:00#");
    QTest::newRow("Meade longitude") << QByteArray(":Sg075*30#") << lx << pass << QByteArray(":Sg 75*30:00#");
    QTest::newRow("Meade local time") << QByteArray(":SL21:05:09#") << lx << pass << QByteArray(":SL 21:05:09.0#");
    QTest::newRow("Meade date") << QByteArray(":SC12/15/26#") << lx << pass << QByteArray(":SC 12/15/26#");
    QTest::newRow("Meade offset hours") << QByteArray(":SG-05.5#") << lx << pass << QByteArray(":SG -05:30.0#");
    QTest::newRow("offset with a tenth of a minute") << QByteArray(":SG-05:00.5#") << lx << pass << QByteArray(":SG -05:00.5#");
    QTest::newRow("mount's offset, generic") << QByteArray(":SG 05:30.0#") << lx << pass << QByteArray(":SG 05:30.0#");
    QTest::newRow("Meade Dec beyond 90") << QByteArray(":Sd+91*00#") << lx << refuse << QByteArray("0");
    QTest::newRow("Meade RA hour 24") << QByteArray(":Sr24:00:00#") << lx << refuse << QByteArray("0");
    // The generic dialect's precision toggle stays with the client.
    QTest::newRow(":U# is the client's") << QByteArray(":U#") << lx << precision << QByteArray();
}

void TestClientLine::judging()
{
    QFETCH(QByteArray, line);
    QFETCH(int, dialect);
    QFETCH(int, kind);
    QFETCH(QByteArray, command);
    const ClientVerdict verdict = JudgeClientLine(line, static_cast<ClientDialect>(dialect));
    QCOMPARE(static_cast<int>(verdict.kind), kind);
    if (kind == ClientVerdict::Pass)
        QCOMPARE(verdict.command, command);
    if (kind == ClientVerdict::Refuse) {
        QCOMPARE(verdict.refusal, command);
        QVERIFY(!verdict.why.isEmpty());
    }
}

void TestClientLine::replyTranslation_data()
{
    QTest::addColumn<int>("dialect");
    QTest::addColumn<bool>("high");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("client");
    const int mount = static_cast<int>(ClientDialect::Mount);
    const int lx = static_cast<int>(ClientDialect::Lx200);
    QTest::newRow("mount dialect as it came") << mount << true << QByteArray("GR") << QByteArray("12:34:56.7#") << QByteArray("12:34:56.7#");
    QTest::newRow("RA high") << lx << true << QByteArray("GR") << QByteArray("12:34:56.4#") << QByteArray("12:34:56#");
    QTest::newRow("RA high rounds up") << lx << true << QByteArray("GR") << QByteArray("12:34:56.5#") << QByteArray("12:34:57#");
    QTest::newRow("RA 59.95 s carried") << lx << true << QByteArray("GR") << QByteArray("12:59:59.9#") << QByteArray("13:00:00#");
    QTest::newRow("RA 23:59:59.95") << lx << true << QByteArray("GR") << QByteArray("23:59:59.9#") << QByteArray("00:00:00#");
    QTest::newRow("RA low") << lx << false << QByteArray("GR") << QByteArray("12:34:56.7#") << QByteArray("12:34.9#");
    QTest::newRow("RA low carried") << lx << false << QByteArray("GR") << QByteArray("23:59:57.0#") << QByteArray("00:00.0#");
    QTest::newRow("RA short form high") << lx << true << QByteArray("GR") << QByteArray("12:34.5#") << QByteArray("12:34:30#");
    QTest::newRow("LST high") << lx << true << QByteArray("GS") << QByteArray("01:00:00.0#") << QByteArray("01:00:00#");
    QTest::newRow("Dec high") << lx << true << QByteArray("GD") << QByteArray("+45*30:15#") << QByteArray("+45*30:15#");
    QTest::newRow("Dec low rounds") << lx << false << QByteArray("GD") << QByteArray("+45*30:30#") << QByteArray("+45*31#");
    QTest::newRow("Dec low carried") << lx << false << QByteArray("GD") << QByteArray("+10*59:45#") << QByteArray("+11*00#");
    QTest::newRow("Dec -00*00:30 high") << lx << true << QByteArray("GD") << QByteArray("-00*00:30#") << QByteArray("-00*00:30#");
    QTest::newRow("Dec -00*00:30 low") << lx << false << QByteArray("GD") << QByteArray("-00*00:30#") << QByteArray("-00*01#");
    QTest::newRow("Dec -00*00:20 low is zero") << lx << false << QByteArray("GD") << QByteArray("-00*00:20#") << QByteArray("+00*00#");
    QTest::newRow("Dec +90 low") << lx << false << QByteArray("GD") << QByteArray("+89*59:50#") << QByteArray("+90*00#");
    QTest::newRow("Dec -90 high") << lx << true << QByteArray("GD") << QByteArray("-90*00:00#") << QByteArray("-90*00:00#");
    QTest::newRow("Alt low") << lx << false << QByteArray("GA") << QByteArray("-05*07:09#") << QByteArray("-05*07#");
    QTest::newRow("Az high") << lx << true << QByteArray("GZ") << QByteArray("180*30:00#") << QByteArray("180*30:00#");
    QTest::newRow("Az low wraps") << lx << false << QByteArray("GZ") << QByteArray("359*59:45#") << QByteArray("000*00#");
    QTest::newRow("unreadable as it came") << lx << true << QByteArray("GR") << QByteArray("BAD#") << QByteArray("BAD#");
    QTest::newRow("other replies as they came") << lx << true << QByteArray("GC") << QByteArray("12/15/26#") << QByteArray("12/15/26#");
}

void TestClientLine::replyTranslation()
{
    QFETCH(int, dialect);
    QFETCH(bool, high);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, client);
    QCOMPARE(ClientReply(static_cast<ClientDialect>(dialect), high, code, reply), client);
}

QTEST_GUILESS_MAIN(TestClientLine)
#include "tst_clientline.moc"
