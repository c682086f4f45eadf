// Motion the program commands shows up in the positions the virtual mount
// reads back: timed guide moves, offset rates, go-to, sync, park and unpark,
// tracking rates; and the motion summary adds it up by kind.

#include "SimHarness.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <memory>

using namespace simtest;

namespace {

// Callers may pass a sum that runs past midnight: 863000 + 18000 = 881000 wraps to 17000, sent as
// 00:28:20.0.
QByteArray RaCommand(int tenths)
{
    // The remainder of a negative number is negative, so a day is added and the remainder taken
    // again: -10 becomes 863990, which is 23:59:59.0.
    tenths = ((tenths % 864000) + 864000) % 864000;
    const int s = tenths / 10;
    return QString::asprintf(":Sr %02d:%02d:%02d.%d#", s / 3600, s / 60 % 60, s % 60, tenths % 10).toLatin1();
}

// The sign is written apart from the degrees, since -1800 has 0 whole degrees and would otherwise
// lose its minus; it becomes "-00*30:00". Two digits are a minimum width, so an azimuth of 183
// degrees comes out as "+183*00:00". With a two-letter code the angle starts at index 4, which
// callers use to cut it out.
QByteArray AngleCommand(const char* code, int arcsec)
{
    const int a = std::abs(arcsec);
    return QString::asprintf(":%s %c%02d*%02d:%02d#", code, arcsec < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60).toLatin1();
}

// A missing or non-numeric entry reads as 0.0, so where a test expects 0.0 the warning is what
// tells the two apart.
double Value(const QHash<QString, QString>& summary, const char* key)
{
    bool ok = false;
    const double value = summary.value(QString::fromLatin1(key)).toDouble(&ok);
    if (!ok)
        qWarning("summary has no %s", key);
    return value;
}

} // namespace

// Motion is judged from position replies, as fine as their last digit, and in most detail from the
// summary, which allows much smaller errors. For guide moves, offset rates and tracking rates the
// duration is the gap between two CMD lines of the record, so delays on the test's side do not
// enter the expected value.
class TestSimMotion : public QObject {
    Q_OBJECT

private slots:
    void timedGuideMove_data();
    void timedGuideMove();
    void offsetRateDriftsDec();
    void gotoRaDecEndsAtTarget();
    void speedShortensGoTos();
    void gotoAltAzThenParkStopsThere();
    void parkedMountStandsStillOnTheGround();
    void syncSetsPosition();
    void syncedPositionReadsBack_data();
    void syncedPositionReadsBack();
    void trackingRates_data();
    void trackingRates();
    void swapCommandsReverseDirections();
    // Ends the shared mount after the last test function; harmless when no row ever created it.
    void cleanupTestCase() { m_shared.reset(); }

private:
    // Null until the first row of syncedPositionReadsBack runs. The other tests each start a mount
    // of their own, so their summaries count from zero.
    std::unique_ptr<SimProcess> m_shared;
};

void TestSimMotion::timedGuideMove_data()
{
    QTest::addColumn<QByteArray>("rate");
    QTest::addColumn<QByteArray>("move");
    QTest::addColumn<QByteArray>("stop");
    QTest::addColumn<double>("arcsecPerSecond"); // signed, in the axis' reading
    QTest::newRow("north 1x") << QByteArray(":RG2#") << QByteArray(":Mn#") << QByteArray(":Qn#") << 15.0;
    QTest::newRow("south 0.5x") << QByteArray(":RG1#") << QByteArray(":Ms#") << QByteArray(":Qs#") << -7.5;
    QTest::newRow("east 1x") << QByteArray(":RG2#") << QByteArray(":Me#") << QByteArray(":Qe#") << 15.0;
    // Stops a westward move with the east stop command: either one has to end motion on that axis.
    QTest::newRow("west 0.25x, stopped by :Qe#") << QByteArray(":RG0#") << QByteArray(":Mw#") << QByteArray(":Qe#") << -3.75;
}

void TestSimMotion::timedGuideMove()
{
    QFETCH(QByteArray, rate);
    QFETCH(QByteArray, move);
    QFETCH(QByteArray, stop);
    QFETCH(double, arcsecPerSecond);
    const bool ra = move == ":Me#" || move == ":Mw#";
    const QByteArray query = ra ? ":GR#" : ":GD#";
    auto read = [&](SimClient& client) -> std::optional<double> {
        const QByteArray reply = client.Query(query);
        if (ra) {
            const auto tenths = TenthsFromTime(reply);
            // A day of 864000 tenths is 360 degrees or 1296000 arc-seconds, so one tenth is 1.5
            // arc-seconds.
            return tenths ? std::optional<double>(*tenths * 1.5) : std::nullopt;
        }
        const auto arcsec = ArcsecFromAngle(reply);
        return arcsec ? std::optional<double>(*arcsec) : std::nullopt;
    };

    SimProcess sim({QStringLiteral("--pier-side"), QStringLiteral("west")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QVERIFY(client.Write(rate));
    const auto before = read(client);
    QVERIFY(before);
    QElapsedTimer timer;
    QVERIFY(client.Write(move));
    timer.start();
    WaitUntilElapsed(timer, 2000);
    QVERIFY(client.Write(stop));
    const auto after = read(client);
    QVERIFY(after);

    // The interval the mount saw, from its own record.
    const QList<double> starts = sim.CommandTimes(move);
    const QList<double> stops = sim.CommandTimes(stop);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(stops.size(), 1);
    const double seconds = stops.first() - starts.first();
    // About two seconds apart; exactly how far is the machine's load (a busy
    // machine hands the virtual mount the move or the stop late), so the
    // motion is held to the interval the mount saw.
    QVERIFY2(seconds > 1.0, qPrintable(QString::number(seconds)));
    // Right ascension goes back to tenths to be wrapped, in case the move crossed midnight: from
    // 863995 to 15 is -863980, which wraps to 20 tenths, or 30 arc-seconds. Declination has no
    // such jump.
    const double moved = ra ? WrapTenths(static_cast<int>(std::lround((*after - *before) / 1.5))) * 1.5 : *after - *before;
    const double resolution = ra ? 1.5 : 1.0; // one tenth of a second of time, one arc-second
    QVERIFY2(std::abs(moved - arcsecPerSecond * seconds) <= resolution,
             qPrintable(QStringLiteral("moved %1 in %2 s").arg(moved).arg(seconds)));
    // Checks against a fixed 30 arc-seconds, with no recorded time in the expected value, but only
    // when the interval was close to 2 s. Being 0.05 s off shifts the result by 0.75 arc-seconds
    // at most, which is inside either resolution.
    if (std::abs(arcsecPerSecond) == 15.0 && std::abs(seconds - 2.0) < 0.05)
        QVERIFY2(std::abs(std::abs(moved) - 30.0) <= resolution, qPrintable(QString::number(moved)));

    const QHash<QString, QString> summary = sim.Stop();
    const char* axis = ra ? "ra" : "dec";
    // The summary is not rounded to the reply's last digit, so the limit is far tighter: at 15
    // arc-seconds per second, 0.01 is less than a millisecond of motion.
    QVERIFY(std::abs(Value(summary, qPrintable(QStringLiteral("%1_guide_arcsec").arg(axis))) - arcsecPerSecond * seconds) < 0.01);
    QCOMPARE(summary.value(QStringLiteral("%1_guide_moves").arg(axis)), QStringLiteral("1"));
    QVERIFY(std::abs(Value(summary, qPrintable(QStringLiteral("%1_guide_seconds").arg(axis))) - seconds) < 1e-4);
}

void TestSimMotion::offsetRateDriftsDec()
{
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto before = ArcsecFromAngle(client.Query(":GD#"));
    const auto raBefore = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(before && raBefore);
    QElapsedTimer timer;
    QVERIFY(client.Write(":RD +0.1000#")); // 1.5"/s
    timer.start();
    // Ten seconds give about 15 arc-seconds of drift, well above the 1 arc-second step of a
    // declination reply.
    WaitUntilElapsed(timer, 10000);
    QVERIFY(client.Write(":RD +0.0000#"));
    const auto after = ArcsecFromAngle(client.Query(":GD#"));
    const auto raAfter = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(after && raAfter);
    const double seconds = sim.CommandTimes(":RD +0.0000#").value(0) - sim.CommandTimes(":RD +0.1000#").value(0);
    QVERIFY(seconds >= 10.0);
    QVERIFY2(std::abs((*after - *before) - 1.5 * seconds) <= 1.0, qPrintable(QString::number(*after - *before)));
    // The fixed figure of 15 arc-seconds is waived when the mount saw more than 10.2 s between the
    // commands; the check before it, scaled by time, still applies.
    QVERIFY2(std::abs((*after - *before) - 15.0) <= 1.0 || seconds > 10.2, qPrintable(QString::number(*after - *before)));
    QCOMPARE(*raAfter, *raBefore); // the other axis keeps tracking

    const QHash<QString, QString> summary = sim.Stop();
    QVERIFY(std::abs(Value(summary, "dec_offset_arcsec") - 1.5 * seconds) < 0.01);
    // Drift from an offset rate has its own summary entry and must not be counted as guiding as
    // well.
    QCOMPARE(Value(summary, "dec_guide_arcsec"), 0.0);
}

void TestSimMotion::gotoRaDecEndsAtTarget()
{
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto ra = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(ra);
    // Half an hour east and 4 degrees south at 1200x (5 degrees a second).
    const QByteArray targetRa = RaCommand(*ra + 18000).mid(4, 10) + '#';
    // Sent with Write because no reply is expected. The next Query would otherwise read that reply
    // in place of its own "1".
    QVERIFY(client.Write(":RS2#"));
    QCOMPARE(client.Query(RaCommand(*ra + 18000)), QByteArray("1"));
    QCOMPARE(client.Query(AngleCommand("Sd", 26 * 3600)), QByteArray("1"));
    QCOMPARE(client.Query(":MS#"), QByteArray("0"));
    // No message marks the end of a go-to, so the position is polled. At 5 degrees a second
    // declination needs 0.8 s for its 4 degrees and right ascension 1.5 s for its 7.5.
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":GD#"), QByteArray("+26*00:00#"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":GR#"), targetRa, 5000);

    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("gotos")), QStringLiteral("1"));
    // 18000 tenths * 1.5 = 27000 arc-seconds. Declination went south, so its total is negative and
    // the 4 degrees are added to bring it to zero.
    QVERIFY(std::abs(Value(summary, "ra_slew_arcsec") - 27000.0) < 1.0);
    QVERIFY(std::abs(Value(summary, "dec_slew_arcsec") + 4 * 3600.0) < 1.0);
}

void TestSimMotion::speedShortensGoTos()
{
    // --speed 20: eleven hours east and from +30 to -10 degrees, which takes
    // 33 s at 1200x, ends in under 2 s, covering the same ground.
    SimProcess sim({QStringLiteral("--speed"), QStringLiteral("20")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto ra = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(ra);
    QCOMPARE(client.Query(":GD#"), QByteArray("+30*00:00#"));
    // An hour is 36000 tenths, and the sum wraps at a day: from 20h, 720000 + 396000 leaves
    // 252000, which is 7h. Eleven hours is less than half a turn, so east is also the shorter way.
    const int target = (*ra + 11 * 36000) % (24 * 36000);
    QVERIFY(client.Write(":RS2#"));
    QCOMPARE(client.Query(RaCommand(target)), QByteArray("1"));
    QCOMPARE(client.Query(AngleCommand("Sd", -10 * 3600)), QByteArray("1"));
    QCOMPARE(client.Query(":MS#"), QByteArray("0"));
    // The limit lies well below the 33 s needed at normal speed, so a mount that ignored the
    // option would fail here. Declination has only 40 degrees to cover against 165, so one read is
    // enough for it afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":GR#"), RaCommand(target).mid(4, 10) + '#', 15000);
    QCOMPARE(client.Query(":GD#"), QByteArray("-10*00:00#"));

    const QHash<QString, QString> summary = sim.Stop();
    // The distance must be the full 11 * 15 * 3600 = 594000 arc-seconds: the option shortens the
    // time, not the way.
    QVERIFY(std::abs(Value(summary, "ra_slew_arcsec") - 11 * 15 * 3600.0) < 1.0);
    QVERIFY(std::abs(Value(summary, "dec_slew_arcsec") + 40 * 3600.0) < 1.0);
}

void TestSimMotion::gotoAltAzThenParkStopsThere()
{
    // The park sequence: a go-to to an altitude and azimuth, then :KA# while it runs.
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    // A few degrees from where it points, in whole degrees.
    const auto alt = ArcsecFromAngle(client.Query(":GA#"));
    const auto az = ArcsecFromAngle(client.Query(":GZ#"));
    QVERIFY(alt && az);
    // Integer division drops minutes and seconds: 161000 arc-seconds is 44 whole degrees, so the
    // target is 42 degrees, or 151200.
    const int targetAlt = (*alt / 3600 - 2) * 3600;
    const int targetAz = (*az / 3600 + 3) * 3600;
    QCOMPARE(client.Query(AngleCommand("Sa", targetAlt)), QByteArray("1"));
    QCOMPARE(client.Query(AngleCommand("Sz", targetAz)), QByteArray("1"));
    QCOMPARE(client.Query(":MS#"), QByteArray("0"));
    QVERIFY(client.Write(":KA#"));
    const QByteArray altReply = AngleCommand("Sa", targetAlt).mid(4);
    // Parking must let the running go-to finish and then hold still. A mount that stopped at once
    // would never show this altitude.
    QTRY_COMPARE_WITH_TIMEOUT(client.Query(":GA#"), altReply, 10000);
    // Azimuth replies have three digits and no sign, unlike what AngleCommand writes, so the
    // expected text is built here.
    QCOMPARE(client.Query(":GZ#"), QString::asprintf("%03d*00:00#", targetAz / 3600).toLatin1());
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("parked")), QStringLiteral("1"));
    QCOMPARE(summary.value(QStringLiteral("parks")), QStringLiteral("1"));
}

void TestSimMotion::parkedMountStandsStillOnTheGround()
{
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QVERIFY(client.Write(":KA#"));
    const QByteArray alt = client.Query(":GA#");
    const QByteArray az = client.Query(":GZ#");
    const auto ra = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(ra);
    QElapsedTimer timer;
    timer.start();
    // Moves are refused while parked.
    QVERIFY(client.Write(":RC3#:Mn#:Me#"));
    WaitUntilElapsed(timer, 1500);
    QVERIFY(client.Write(":Q#"));
    QCOMPARE(client.Query(":GA#"), alt);
    QCOMPARE(client.Query(":GZ#"), az);
    // The sky turns under it: right ascension grows with sidereal time.
    const auto raParked = TenthsFromTime(client.Query(":GR#"));
    // In 1.5 s the sky turns by slightly more than 15 tenths. Only a lower limit is checked, since
    // a slow machine can only add to it, and the wrap covers a start just before midnight.
    QVERIFY(raParked && WrapTenths(*raParked - *ra) >= 15);

    // Unparked it tracks: right ascension stands still.
    QVERIFY(client.Write(":PO#"));
    const QByteArray raTracking = client.Query(":GR#");
    timer.restart();
    WaitUntilElapsed(timer, 1200);
    QCOMPARE(client.Query(":GR#"), raTracking);
    const QHash<QString, QString> summary = sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("unparks")), QStringLiteral("1"));
    QCOMPARE(summary.value(QStringLiteral("parked")), QStringLiteral("0"));
    // The refused :Mn# must leave no trace in the summary either.
    QCOMPARE(Value(summary, "dec_center_arcsec"), 0.0);
}

void TestSimMotion::syncSetsPosition()
{
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":Sr 05:34:31.0#"), QByteArray("1"));
    QCOMPARE(client.Query(":Sd -00*30:00#"), QByteArray("1"));
    QVERIFY(client.Query(":CMR#").endsWith('#'));
    QCOMPARE(client.Query(":GR#"), QByteArray("05:34:31.0#"));
    QCOMPARE(client.Query(":GD#"), QByteArray("-00*30:00#"));

    // On the meridian at Dec 0 from latitude 45 N: altitude 45, azimuth 180 (south).
    QCOMPARE(client.Query(":St +45*00:00#"), QByteArray("1"));
    QElapsedTimer sinceLst;
    sinceLst.start();
    const auto lst = TenthsFromTime(client.Query(":GS#"));
    QVERIFY(lst);
    QCOMPARE(client.Query(RaCommand(*lst)), QByteArray("1"));
    QCOMPARE(client.Query(":Sd +00*00:00#"), QByteArray("1"));
    QVERIFY(client.Query(":CM#").endsWith('#'));
    const auto alt = ArcsecFromAngle(client.Query(":GA#"));
    const auto az = ArcsecFromAngle(client.Query(":GZ#"));
    QVERIFY(alt && az);
    // The exchanges take line time (about 0.12 s at 9600 baud), and the sky
    // turns on meanwhile: on the meridian the azimuth moves about 21" per
    // second of it, the altitude hardly.
    const double seconds = sinceLst.elapsed() / 1000.0;
    QVERIFY2(std::abs(*alt - 45 * 3600) <= 2, qPrintable(QString::number(*alt)));
    QVERIFY2(std::abs(*az - 180 * 3600) <= 3 + 22 * seconds, qPrintable(QStringLiteral("%1 after %2 s").arg(*az).arg(seconds)));

    // A sync on an altitude and azimuth (as unparking from a park position does).
    QCOMPARE(client.Query(":Sa +00*00:10#"), QByteArray("1"));
    QCOMPARE(client.Query(":Sz +359*59:50#"), QByteArray("1"));
    QVERIFY(client.Query(":CM#").endsWith('#'));
    QElapsedTimer sinceSync;
    sinceSync.start();
    const auto syncedAlt = ArcsecFromAngle(client.Query(":GA#"));
    const auto syncedAz = ArcsecFromAngle(client.Query(":GZ#"));
    // The mount tracks on: the sky turns at most 15"/s under it, however
    // long a busy machine takes between the sync and the reads (before, the
    // reads were compared exactly and a second's delay failed them).
    const double turned = 15.0 * sinceSync.elapsed() / 1000.0 + 1.0;
    QVERIFY(syncedAlt && syncedAz);
    QVERIFY2(std::abs(*syncedAlt - 10) <= turned, qPrintable(QString::number(*syncedAlt)));
    const double azOff = std::remainder(*syncedAz - (360.0 * 3600 - 10), 360.0 * 3600); // across north
    QVERIFY2(std::abs(azOff) <= turned, qPrintable(QString::number(*syncedAz)));
    QCOMPARE(sim.Stop().value(QStringLiteral("syncs")), QStringLiteral("3"));
}

void TestSimMotion::syncedPositionReadsBack_data()
{
    QTest::addColumn<QByteArray>("ra");
    QTest::addColumn<QByteArray>("dec");
    // Rounding up anywhere on the way would show here as 24:00:00.0 or +90*00:00.
    QTest::newRow("last tenth of the day") << QByteArray("23:59:59.9") << QByteArray("+89*59:59");
    QTest::newRow("zero") << QByteArray("00:00:00.0") << QByteArray("+00*00:00");
    QTest::newRow("just south") << QByteArray("12:00:00.0") << QByteArray("-00*00:01");
    QTest::newRow("south pole") << QByteArray("06:30:30.5") << QByteArray("-90*00:00");
    QTest::newRow("north pole") << QByteArray("18:00:59.9") << QByteArray("+90*00:00");
}

void TestSimMotion::syncedPositionReadsBack()
{
    QFETCH(QByteArray, ra);
    QFETCH(QByteArray, dec);
    // Each row sets both coordinates before its sync, so no row depends on where the one before
    // left the mount.
    if (!m_shared) // one mount for all rows
        m_shared = std::make_unique<SimProcess>();
    SimProcess& sim = *m_shared;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    QCOMPARE(client.Query(":Sr " + ra + '#'), QByteArray("1"));
    QCOMPARE(client.Query(":Sd " + dec + '#'), QByteArray("1"));
    QVERIFY(client.Query(":CM#").endsWith('#'));
    QCOMPARE(client.Query(":GR#"), ra + '#');
    QCOMPARE(client.Query(":GD#"), dec + '#');
    client.Close();
    QTRY_VERIFY_WITH_TIMEOUT(sim.Record().last().kind == "CLOSE", 3000); // ready for the next row's client
}

void TestSimMotion::trackingRates_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<double>("drift"); // arc-seconds of RA per second
    QTest::newRow("sidereal") << QByteArray(":RT2#") << 0.0;
    // Drift is the sky's rate less the tracking rate. A mount that tracks slower than the sky
    // falls behind it, and its right ascension grows: 0.041 arc-seconds a second here, 0.356 for
    // the lunar rate.
    QTest::newRow("solar") << QByteArray(":RT1#") << 15.04106864 - 15.0;
    QTest::newRow("lunar") << QByteArray(":RT0#") << 15.04106864 - 14.685;
    QTest::newRow("zero") << QByteArray(":RT9#") << 15.04106864;
}

void TestSimMotion::trackingRates()
{
    QFETCH(QByteArray, command);
    QFETCH(double, drift);
    SimProcess sim;
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto before = TenthsFromTime(client.Query(":GR#"));
    QElapsedTimer timer;
    QVERIFY(client.Write(command));
    timer.start();
    WaitUntilElapsed(timer, 1000);
    const QByteArray sidereal = command == ":RT2#" ? QByteArray(":RT2#:Q#") : QByteArray(":RT2#");
    QVERIFY(client.Write(sidereal));
    const auto after = TenthsFromTime(client.Query(":GR#"));
    QVERIFY(before && after);
    // In the sidereal row both ends of the interval are :RT2# lines, so the first and the last are
    // taken; in the other rows each command occurs once.
    const double seconds = sim.CommandTimes(":RT2#").last() - sim.CommandTimes(command).first();
    QVERIFY(std::abs(WrapTenths(*after - *before) * 1.5 - drift * seconds) <= 1.5);
    const QHash<QString, QString> summary = sim.Stop();
    // One second of solar drift is about 0.04 arc-seconds, far below the 1.5 of a right ascension
    // reply, so this summary check is the one that can tell it from none.
    QVERIFY(std::abs(Value(summary, "ra_tracking_arcsec") - drift * seconds) < 0.01);
}

void TestSimMotion::swapCommandsReverseDirections()
{
    SimProcess sim({QStringLiteral("--pier-side"), QStringLiteral("west")});
    QVERIFY(sim.IsServing());
    SimClient client;
    QVERIFY(client.Open(sim.Device()));
    const auto before = ArcsecFromAngle(client.Query(":GD#"));
    QVERIFY(before);
    // After ":NS#" the mount's north goes south.
    QVERIFY(client.Write(":NS#:RC1#:Mn#"));
    // An unreadable reply counts as no movement, so polling goes on. The 60 arc-seconds southward
    // are far more than the last digit of a reply.
    QTRY_VERIFY_WITH_TIMEOUT(ArcsecFromAngle(client.Query(":GD#")).value_or(*before) < *before - 60, 3000);
    QVERIFY(client.Write(":Q#"));
    // Only the sign is checked, because the length of the move depends on when polling noticed it.
    QCOMPARE(sim.Stop().value(QStringLiteral("dec_center_arcsec")).toDouble() < 0.0, true);
}

QTEST_GUILESS_MAIN(TestSimMotion)
#include "tst_simmotion.moc"
