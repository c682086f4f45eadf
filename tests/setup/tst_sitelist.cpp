// The site list behind the Site page, and the readers of the mount's site
// replies.

#include "setup/SiteList.h"

#include <QtTest>

namespace {

// Two calls with the same arguments give equal records, which changedOnlyByRealChanges relies on.
// Fields not set here keep the defaults of SiteRecord.
SiteRecord Named(const QString& name, char ew = 'W', int lonDegrees = 120)
{
    SiteRecord r;
    r.name = name;
    r.longitudeLetter = ew;
    r.longitudeDegrees = lonDegrees;
    r.latitudeDegrees = 45;
    return r;
}

QStringList Names(const SiteList& list)
{
    QStringList names;
    for (const SiteRecord& s : list.Sites())
        names << s.name;
    return names;
}

} // namespace

// Works purely in memory, without files or a mount. The first tests load a SiteList and check its
// order, its row lookup and its changed flag after each edit. The reply tests feed text to the two
// readers row by row and compare the hemisphere and the three numbers, or expect no result.
class TestSiteList : public QObject {
    Q_OBJECT
private slots:
    void sortedIgnoringCase();
    void saveFindsRowIgnoringCase();
    void changedOnlyByRealChanges();
    void columnText();
    void longitudeReply_data();
    void longitudeReply();
    void latitudeReply_data();
    void latitudeReply();
};

void TestSiteList::sortedIgnoringCase()
{
    SiteList list;
    // A plain comparison of character codes would put "beta" after "Zeta", since capitals come
    // first.
    list.Load({Named("Zeta"), Named("beta"), Named("Alpha")}, {});
    QCOMPARE(Names(list), (QStringList{"Alpha", "beta", "Zeta"}));
    // Save returns the row where the site ends up: alpha2 goes between Alpha and beta, row 1, and
    // Gamma then follows those three, row 3.
    QCOMPARE(list.Save(Named("alpha2")), 1);
    QCOMPARE(list.Save(Named("Gamma")), 3);
    QCOMPARE(Names(list), (QStringList{"Alpha", "alpha2", "beta", "Gamma", "Zeta"}));
}

void TestSiteList::saveFindsRowIgnoringCase()
{
    SiteList list;
    list.Load({Named("Backyard")}, {});
    QCOMPARE(list.Find("BACKYARD"), 0);
    // Only whole names match; the start of a name gives -1.
    QCOMPARE(list.Find("Back"), -1);
    QCOMPARE(list.Save(Named("backyard", 'E', 10)), 0);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Sites()[0].name, QStringLiteral("Backyard")); // keeps its own letter case
    QCOMPARE(list.Sites()[0].longitudeLetter, 'E');
    QCOMPARE(list.Sites()[0].longitudeDegrees, 10);
}

void TestSiteList::changedOnlyByRealChanges()
{
    SiteList list;
    list.Load({Named("Backyard")}, {"bad line"});
    QVERIFY(!list.Changed());
    // The name differs only in letter case and the coordinates are equal, so there is nothing new
    // to write.
    list.Save(Named("backyard")); // the same values
    QVERIFY(!list.Changed());
    // Row 5 does not exist in a list of one, and the call must leave list and flag alone.
    list.Remove(5);
    QVERIFY(!list.Changed());
    list.Save(Named("Backyard", 'E'));
    QVERIFY(list.Changed());
    // Clears the flag, so that the next check can only pass because of the removal.
    list.MarkSaved();
    list.Remove(0);
    QVERIFY(list.Changed());
    QCOMPARE(list.BadLines(), QList<QByteArray>{"bad line"});
}

void TestSiteList::columnText()
{
    QCOMPARE(CoordinateColumnText('W', 120, 0, 0), QStringLiteral("W 120 00 00"));
    // Degrees stay unpadded, while minutes and seconds get two digits.
    QCOMPARE(CoordinateColumnText('S', 5, 7, 59), QStringLiteral("S 5 07 59"));
}

void TestSiteList::longitudeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("good");
    QTest::addColumn<bool>("east");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    // A minus sign means east; longitudes without a sign count westwards.
    QTest::newRow("-075*30:00 east") << QByteArray("-075*30:00") << true << true << 75 << 30 << 0;
    QTest::newRow("075*30:00 west") << QByteArray("075*30:00") << true << false << 75 << 30 << 0;
    // Past 180 the other way round is shorter: 360 minus 285 30 leaves 74 30 east. Exactly 180
    // stays west.
    QTest::newRow("285*30:00 is 74 30 E") << QByteArray("285*30:00") << true << true << 74 << 30 << 0;
    QTest::newRow("180*30:00 is 179 30 E") << QByteArray("180*30:00") << true << true << 179 << 30 << 0;
    QTest::newRow("180*00:00 west") << QByteArray("180*00:00") << true << false << 180 << 0 << 0;
    QTest::newRow("359*59:59 is 0 0 1 E") << QByteArray("359*59:59") << true << true << 0 << 0 << 1;
    // The sign must be taken from the text, because the number -0 is just 0 and would lose the
    // east.
    QTest::newRow("-00*30:00 east") << QByteArray("-00*30:00") << true << true << 0 << 30 << 0;
    QTest::newRow("000*00:00 west") << QByteArray("000*00:00") << true << false << 0 << 0 << 0;
    // 200 degrees east is 360 - 200 = 160 west.
    QTest::newRow("-200*00:00 is 160 W") << QByteArray("-200*00:00") << true << false << 160 << 0 << 0;
    QTest::newRow("blanks") << QByteArray(" 075* 30: 00") << true << false << 75 << 30 << 0;
    // A full circle is refused, not turned into 0.
    QTest::newRow("360*00:00 bad") << QByteArray("360*00:00") << false << false << 0 << 0 << 0;
    QTest::newRow("minutes 60 bad") << QByteArray("075*60:00") << false << false << 0 << 0 << 0;
    QTest::newRow("no seconds") << QByteArray("075*30") << false << false << 0 << 0 << 0;
    QTest::newRow("garbage") << QByteArray("abc") << false << false << 0 << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << false << 0 << 0 << 0;
}

void TestSiteList::longitudeReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, good);
    const auto reading = ReadLongitudeReply(reply);
    QCOMPARE(reading.has_value(), good);
    // A refused reply has no value to compare, so the other columns are not looked at.
    if (!good)
        return;
    QFETCH(bool, east);
    QFETCH(int, degrees);
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE(*reading, (LongitudeReading{east, degrees, minutes, seconds}));
}

void TestSiteList::latitudeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("good");
    QTest::addColumn<bool>("south");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    // Here minus means south, and again it has to survive zero degrees.
    QTest::newRow("-00*30:00 south") << QByteArray("-00*30:00") << true << true << 0 << 30 << 0;
    QTest::newRow("+45*30:15 north") << QByteArray("+45*30:15") << true << false << 45 << 30 << 15;
    QTest::newRow("-33*52:00 south") << QByteArray("-33*52:00") << true << true << 33 << 52 << 0;
    // The pole itself is valid; the next row goes beyond it.
    QTest::newRow("90*00:00") << QByteArray("90*00:00") << true << false << 90 << 0 << 0;
    QTest::newRow("-91*00:00 bad") << QByteArray("-91*00:00") << false << false << 0 << 0 << 0;
    QTest::newRow("seconds 60 bad") << QByteArray("45*00:60") << false << false << 0 << 0 << 0;
    QTest::newRow("garbage") << QByteArray("#") << false << false << 0 << 0 << 0;
}

void TestSiteList::latitudeReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, good);
    const auto reading = ReadLatitudeReply(reply);
    QCOMPARE(reading.has_value(), good);
    if (!good)
        return;
    QFETCH(bool, south);
    QFETCH(int, degrees);
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QCOMPARE(*reading, (LatitudeReading{south, degrees, minutes, seconds}));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSiteList)
#include "tst_sitelist.moc"
