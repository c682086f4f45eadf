// Cutting what a sharing client writes into commands, and dropping what no
// mount should see.

#include "share/ClientLine.h"

#include <QTest>

// Feeds byte pieces to a ClientLine and checks the commands it returns and how many pieces of
// input it reports as dropped. The data rows drive one shared check that sums the results over
// successive feeds. A separate test floods a single object without ever sending "#", then checks
// that it recovers.
class TestClientLine : public QObject {
    Q_OBJECT
private slots:
    void cutting_data();
    void cutting();
    void garbageWithoutTerminatorIsToldOnceAndBounded();
};

void TestClientLine::cutting_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<int>("dropped");
    const QByteArray longest = ':' + QByteArray(61, 'x') + '#'; // 63 bytes
    const QByteArray tooLong = ':' + QByteArray(62, 'x') + '#'; // 64 bytes
    // The third "#" has no ":" before it, yet it comes out as a command of its own and is not
    // counted as dropped.
    QTest::newRow("back to back") << QList<QByteArray>{":GR#:GD##"} << QList<QByteArray>{":GR#", ":GD#", "#"} << 0;
    QTest::newRow("split across reads") << QList<QByteArray>{":G", "R", "#"} << QList<QByteArray>{":GR#"} << 0;
    QTest::newRow("line breaks between") << QList<QByteArray>{":GR#\r\n :GD#\n"} << QList<QByteArray>{":GR#", ":GD#"} << 0;
    QTest::newRow("63 bytes pass") << QList<QByteArray>{longest} << QList<QByteArray>{longest} << 0;
    QTest::newRow("64 bytes dropped, next kept") << QList<QByteArray>{tooLong + ":GR#"} << QList<QByteArray>{":GR#"} << 1;
    QTest::newRow("not ASCII") << QList<QByteArray>{":GR\xc3\xa9#:GD#"} << QList<QByteArray>{":GD#"} << 1;
    // The explicit length 5 keeps the bytes after the zero; without it the literal would end at
    // ":G".
    QTest::newRow("zero byte") << QList<QByteArray>{QByteArray(":G\0R#", 5) + ":GD#"} << QList<QByteArray>{":GD#"} << 1;
    QTest::newRow("not a command") << QList<QByteArray>{"hello#:GR#"} << QList<QByteArray>{":GR#"} << 1;
    QTest::newRow("incomplete kept") << QList<QByteArray>{":GR"} << QList<QByteArray>{} << 0;
}

void TestClientLine::cutting()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(int, dropped);
    ClientLine line;
    QList<QByteArray> got;
    int drops = 0;
    for (const QByteArray& piece : pieces) {
        // One ClientLine takes every piece, so ":G", "R", "#" can join into ":GR#".
        const ClientLine::Result result = line.Feed(piece);
        got += result.commands;
        drops += static_cast<int>(result.dropped.size());
    }
    QCOMPARE(got, commands);
    QCOMPARE(drops, dropped);
}

void TestClientLine::garbageWithoutTerminatorIsToldOnceAndBounded()
{
    ClientLine line;
    int drops = 0;
    // 100,000 bytes in all, yet only one drop may be reported across the 1000 calls.
    for (int i = 0; i < 1000; ++i)
        drops += static_cast<int>(line.Feed(QByteArray(100, 'z')).dropped.size());
    QCOMPARE(drops, 1);
    QVERIFY(line.Pending() <= ClientLine::kMaxLine);
    // The "#" ends the bad line; what follows is read again.
    const ClientLine::Result result = line.Feed("#:GR#");
    // The leading "#" closes the garbage, so unlike in the "back to back" row it is not returned
    // as a command.
    QCOMPARE(result.commands, QList<QByteArray>{":GR#"});
}

QTEST_GUILESS_MAIN(TestClientLine)
#include "tst_clientline.moc"
