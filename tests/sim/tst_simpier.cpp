// The virtual mount as a German equatorial: its side of pier follows the
// mechanics. A go-to across the meridian flips it (and the meridian delay,
// a clock set ahead, moves that point east); tracking past the meridian
// keeps it and goes counterweight up, until --collide-after jams the mount
// against the pier; a Dec move over a pole changes the side and turns the
// declination back.

#include "SimHarness.h"

#include <QDateTime>
#include <QTest>

#include <cmath>

using namespace simtest;

namespace {

constexpr int kTenthsPerHour = 36000;
constexpr int kTenthsPerDay = 24 * kTenthsPerHour;

QByteArray RaCommand(int tenths)
{
    tenths = ((tenths % kTenthsPerDay) + kTenthsPerDay) % kTenthsPerDay;
    const int s = tenths / 10;
    return QString::asprintf(":Sr %02d:%02d:%02d.%d#", s / 3600, s / 60 % 60, s % 60, tenths % 10).toLatin1();
}

QByteArray DecCommand(int degrees)
{
    return QString::asprintf(":Sd %c%02d*00:00#", degrees < 0 ? '-' : '+', std::abs(degrees)).toLatin1();
}

// The mount's own hour angle, tenths of a second of time, west positive.
std::optional<int> HourAngle(SimClient& client)
{
    const auto ra = TenthsFromTime(client.Query(":GR#"));
    const auto lst = TenthsFromTime(client.Query(":GS#"));
    if (!ra || !lst)
        return std::nullopt;
    return WrapTenths(*lst - *ra);
}

// Sets the target and goes there; true once the go-to has ended at it.
bool GoTo(SimClient& client, const QByteArray& raCommand, int decDegrees)
{
    if (client.Query(raCommand) != "1" || client.Query(DecCommand(decDegrees)) != "1")
        return false;
    if (client.Query(":MS#") != "0")
        return false;
    const QByteArray ra = raCommand.mid(4, 10) + '#';
    return QTest::qWaitFor([&] { return client.Query(":GR#") == ra; }, 10000);
}

bool Sync(SimClient& client, const QByteArray& raCommand, int decDegrees)
{
    return client.Query(raCommand) == "1" && client.Query(DecCommand(decDegrees)) == "1"
           && client.Query(":CM#").endsWith('#');
}

// The mount's clock set ahead by seconds, as the meridian delay sets it: the
// date, then the time of day, of the shifted local time.
bool SetClockAhead(SimClient& client, int seconds)
{
    const QByteArray date = client.Query(":GC#");
    const QByteArray time = client.Query(":GL#");
    const QDateTime now(QDate::fromString(QString::fromLatin1(date.left(8)), QStringLiteral("MM/dd/yy")).addYears(100),
                        QTime::fromString(QString::fromLatin1(time.left(8)), QStringLiteral("hh:mm:ss")));
    if (!now.isValid())
        return false;
    const QDateTime ahead = now.addSecs(seconds);
    return client.Query(":SC " + ahead.toString(QStringLiteral("MM/dd/yy")).toLatin1() + '#').endsWith('#')
           && client.Query(":SL " + ahead.toString(QStringLiteral("hh:mm:ss")).toLatin1() + ".0#") == "1";
}

} // namespace

class TestSimPier : public QObject {
    Q_OBJECT

private slots:
    void goToAcrossTheMeridianFlipsTheSide_data();
    void goToAcrossTheMeridianFlipsTheSide();
    void trackingPastTheMeridianKeepsTheSide_data();
    void trackingPastTheMeridianKeepsTheSide();
    void decMoveOverThePole_data();
    void decMoveOverThePole();
    void counterweightUpIsCountedFromTheNearerMeridian_data();
    void counterweightUpIsCountedFromTheNearerMeridian();
    void collideAfterIsChecked();
};

void TestSimPier::goToAcrossTheMeridianFlipsTheSide_data()
{
    QTest::addColumn<double>("delayHours");     // the mount's clock ahead of the sky
    QTest::addColumn<double>("targetHours");    // the target's hour angle on the sky
    QTest::addColumn<QByteArray>("side");
    QTest::newRow("staying east of the meridian") << 0.0 << -1.0 << QByteArray("West#");
    QTest::newRow("across the meridian") << 0.0 << 1.0 << QByteArray("East#");
    QTest::newRow("just west of it") << 0.0 << 0.05 << QByteArray("East#");
    // A delay of 1.5 hours moves the flip point 1.5 hours east: a target an
    // hour east of the meridian is already taken from the other side.
    QTest::newRow("delay 1.5 h, an hour east") << 1.5 << -1.0 << QByteArray("East#");
    QTest::newRow("delay 1.5 h, two hours east") << 1.5 << -2.0 << QByteArray("West#");
    QTest::newRow("delay -1 h, half an hour west") << -1.0 << 0.5 << QByteArray("West#");
}

void TestSimPier::goToAcrossTheMeridianFlipsTheSide()
{
    QFETCH(double, delayHours);
    QFETCH(double, targetHours);
    QFETCH(QByteArray, side);
    SimProcess sim({QStringLiteral("--speed"), QStringLiteral("50")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    // It starts two hours east of the meridian, counterweight down.
    QCOMPARE(client.Query(":pS#"), QByteArray("West#"));
    const auto skyLst = TenthsFromTime(client.Query(":GS#"));
    QVERIFY(skyLst);
    int ahead = 0; // tenths the mount's sidereal time runs ahead of the sky's
    if (delayHours != 0.0) {
        QVERIFY(SetClockAhead(client, static_cast<int>(delayHours * 3600)));
        const auto mountLst = TenthsFromTime(client.Query(":GS#"));
        QVERIFY(mountLst);
        ahead = WrapTenths(*mountLst - *skyLst);
        QVERIFY2(std::abs(ahead - delayHours * kTenthsPerHour * 1.0027379) < 20, qPrintable(QString::number(ahead)));
        // Setting the clock does not turn the axes: the hour angle stays.
        const auto hourAngle = HourAngle(client);
        QVERIFY(hourAngle);
        QVERIFY2(std::abs(*hourAngle + 2 * kTenthsPerHour) < 100, qPrintable(QString::number(*hourAngle)));
        // A star half an hour east of the meridian, centred and synced on.
        const auto lst = TenthsFromTime(client.Query(":GS#"));
        QVERIFY(lst);
        QVERIFY(Sync(client, RaCommand(*lst - ahead + kTenthsPerHour / 2), 20));
        QCOMPARE(client.Query(":pS#"), QByteArray("West#"));
    }
    const auto lst = TenthsFromTime(client.Query(":GS#"));
    QVERIFY(lst);
    const int targetRa = *lst - ahead - static_cast<int>(targetHours * kTenthsPerHour);
    QVERIFY(GoTo(client, RaCommand(targetRa), 20));
    QCOMPARE(client.Query(":pS#"), side);
    QCOMPARE(sim.Stop().value(QStringLiteral("pier_side")), side == "East#" ? QStringLiteral("east") : QStringLiteral("west"));
}

void TestSimPier::trackingPastTheMeridianKeepsTheSide_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("jams");
    QTest::newRow("nothing in the way") << QStringList() << false;
    // 0.001 h is 3.6 s of hour angle past the meridian.
    QTest::newRow("pier 0.001 h past the meridian") << QStringList{QStringLiteral("--collide-after"), QStringLiteral("0.001")} << true;
}

void TestSimPier::trackingPastTheMeridianKeepsTheSide()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, jams);
    SimProcess sim(arguments + QStringList{QStringLiteral("--speed"), QStringLiteral("50")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    // A second of time east of the meridian, then sidereal tracking carries
    // it west across the meridian: the side stays, counterweight now up.
    const auto lst = TenthsFromTime(client.Query(":GS#"));
    QVERIFY(lst);
    QVERIFY(GoTo(client, RaCommand(*lst + 10), 20));
    QCOMPARE(client.Query(":pS#"), QByteArray("West#"));
    QTRY_VERIFY_WITH_TIMEOUT(HourAngle(client).value_or(0) >= 30, 15000);
    QCOMPARE(client.Query(":pS#"), QByteArray("West#"));

    if (!jams) {
        QTRY_VERIFY_WITH_TIMEOUT(HourAngle(client).value_or(0) >= 50, 15000);
        QCOMPARE(client.Query(":pS#"), QByteArray("West#"));
        const QHash<QString, QString> summary = sim.Stop();
        QCOMPARE(summary.value(QStringLiteral("jammed")), QStringLiteral("0"));
        QCOMPARE(summary.value(QStringLiteral("pier_side")), QStringLiteral("west"));
        return;
    }
    // At 3.6 s past it meets the pier and stands there: the sky moves on
    // (the right ascension, steady while it tracked, grows), the hour angle
    // stays, and neither a move nor a go-to turns an axis.
    QTRY_VERIFY_WITH_TIMEOUT(HourAngle(client).value_or(0) >= 35, 15000);
    const auto tracked = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(tracked);
    QTRY_VERIFY_WITH_TIMEOUT(WrapTenths(TenthsFromTime(client.Query(":GR#")).value_or(*tracked) - *tracked) >= 5, 15000);
    const QByteArray dec = client.Query(":GD#");
    const auto stuckRa = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(stuckRa);
    QVERIFY(client.Write(":RC3#:Ms#:Mw#"));
    QCOMPARE(client.Query(RaCommand(*stuckRa - kTenthsPerHour)), QByteArray("1"));
    QCOMPARE(client.Query(":MS#"), QByteArray("0"));
    QTRY_VERIFY_WITH_TIMEOUT(WrapTenths(TenthsFromTime(client.Query(":GR#")).value_or(*stuckRa) - *stuckRa) >= 20,
                             15000);
    const auto hourAngle = HourAngle(client);
    QVERIFY(hourAngle);
    QVERIFY2(std::abs(*hourAngle - 36) <= 2, qPrintable(QString::number(*hourAngle)));
    QCOMPARE(client.Query(":GD#"), dec);
    QCOMPARE(client.Query(":pS#"), QByteArray("West#"));
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("jammed")), QStringLiteral("1"));
    QCOMPARE(summary.value(QStringLiteral("dec_center_arcsec")).toDouble(), 0.0);
    QCOMPARE(summary.value(QStringLiteral("ra_center_arcsec")).toDouble(), 0.0);
    QCOMPARE(summary.value(QStringLiteral("gotos")), QStringLiteral("1"));
}

void TestSimPier::decMoveOverThePole_data()
{
    QTest::addColumn<int>("startDec");
    QTest::addColumn<QByteArray>("towards");
    QTest::addColumn<QByteArray>("away");
    QTest::newRow("north pole") << 89 << QByteArray(":Mn#") << QByteArray(":Ms#");
    QTest::newRow("south pole") << -89 << QByteArray(":Ms#") << QByteArray(":Mn#");
}

void TestSimPier::decMoveOverThePole()
{
    QFETCH(int, startDec);
    QFETCH(QByteArray, towards);
    QFETCH(QByteArray, away);
    const int pole = startDec > 0 ? 90 * 3600 : -90 * 3600;
    auto fromPole = [&](SimClient& c) -> std::optional<int> { // arc-seconds from the pole
        const auto dec = ArcsecFromAngle(c.Query(":GD#"));
        return dec ? std::optional<int>(std::abs(pole - *dec)) : std::nullopt;
    };
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto lst = TenthsFromTime(client.Query(":GS#"));
    QVERIFY(lst);
    QVERIFY(Sync(client, RaCommand(*lst + 2 * kTenthsPerHour), startDec)); // two hours east
    QCOMPARE(client.Query(":pS#"), QByteArray("West#"));

    // At 600x (2.5 degrees a second) over the pole and on: the side changes,
    // the hour angle turns by 12 hours, and the declination comes back down.
    QVERIFY(client.Write(":RC2#" + towards));
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":pS#"), QByteArray("East#"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(fromPole(client).value_or(0) >= 3600, 5000);
    QVERIFY(client.Write(":Q#"));
    const auto hourAngle = HourAngle(client);
    QVERIFY(hourAngle);
    QVERIFY2(std::abs(*hourAngle - 10 * kTenthsPerHour) < 600, qPrintable(QString::number(*hourAngle)));

    // A new move "towards" the pole goes towards it again from this side,
    // and over it back to the west side.
    const auto before = fromPole(client);
    QVERIFY(before);
    QVERIFY(client.Write(":RC1#" + towards));
    QTRY_VERIFY_WITH_TIMEOUT(fromPole(client).value_or(*before) < *before - 60, 5000);
    QVERIFY(client.Write(":Q#:RC2#" + towards));
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":pS#"), QByteArray("West#"), 5000);
    QVERIFY(client.Write(":Q#"));
    QVERIFY(client.Write(":RC1#" + away));
    const auto last = fromPole(client);
    QVERIFY(last);
    QTRY_VERIFY_WITH_TIMEOUT(fromPole(client).value_or(*last) > *last + 60, 5000);
    QVERIFY(client.Write(":Q#"));
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("pier_side")), QStringLiteral("west"));
    // Motion and sync add up to the change, the turns over the pole included.
    for (const char* axis : {"ra", "dec"}) {
        auto value = [&](const char* key) { return summary.value(QStringLiteral("%1_%2").arg(QLatin1String(axis), QLatin1String(key))).toDouble(); };
        QVERIFY2(std::abs(value("motion_arcsec") + value("sync_arcsec") - value("change_arcsec")) < 1.0, axis);
    }
}

// How far the counterweight is up is the turn of the RA axis past level,
// counted from whichever meridian it crossed: a Dec move over the pole
// leaves the axis (and the counterweight) where it was, and tracking under
// the pole lifts it from level, not from 12 hours up. Neither meets a pier
// set an hour past the meridian.
void TestSimPier::counterweightUpIsCountedFromTheNearerMeridian_data()
{
    QTest::addColumn<bool>("overThePole");
    QTest::newRow("half an hour up, then over the pole") << true;
    QTest::newRow("tracked under the pole") << false;
}

void TestSimPier::counterweightUpIsCountedFromTheNearerMeridian()
{
    QFETCH(bool, overThePole);
    SimProcess sim({QStringLiteral("--collide-after"), QStringLiteral("1"), QStringLiteral("--speed"), QStringLiteral("50")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto lst = TenthsFromTime(client.Query(":GS#"));
    QVERIFY(lst);
    if (overThePole) {
        // West of the pier, half an hour past the meridian: counterweight up.
        QVERIFY(Sync(client, RaCommand(*lst - kTenthsPerHour / 2), 89));
        QCOMPARE(client.Query(":pS#"), QByteArray("West#"));
        QVERIFY(client.Write(":RC2#:Mn#"));
        QTRY_COMPARE_WITH_TIMEOUT(client.Query(":pS#"), QByteArray("East#"), 5000);
        QVERIFY(client.Write(":Q#"));
    } else {
        // Two seconds of time short of the lower meridian, east of the pier
        // (counterweight down), then tracking carries it under the pole.
        QVERIFY(GoTo(client, RaCommand(*lst - 12 * kTenthsPerHour + 20), 70));
        QCOMPARE(client.Query(":pS#"), QByteArray("East#"));
        QTRY_VERIFY_WITH_TIMEOUT(HourAngle(client).value_or(0) < 0, 15000);
    }
    const auto ra = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(ra);
    QTest::qWait(2500);
    // Still tracking: the right ascension stands.
    QCOMPARE(TenthsFromTime(client.Query(":GR#")), ra);
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("jammed")), QStringLiteral("0"));
    QCOMPARE(summary.value(QStringLiteral("pier_side")), QStringLiteral("east"));
}

// The option's bounds.
void TestSimPier::collideAfterIsChecked()
{
    for (const char* bad : {"-1", "6.5", "12", "soon"}) {
        SimProcess refused({QStringLiteral("--collide-after"), QString::fromLatin1(bad)});
        QVERIFY(!refused.IsServing());
        QVERIFY(refused.Process().state() == QProcess::NotRunning || refused.Process().waitForFinished(3000));
        QCOMPARE(refused.Process().exitCode(), 2);
    }
}

QTEST_GUILESS_MAIN(TestSimPier)
#include "tst_simpier.moc"
