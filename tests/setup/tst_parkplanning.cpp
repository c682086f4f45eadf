// The Park/Rate page's rules without a window: park positions and latitude
// rules, the park watch, the slew east and the countdown.

#include "link/MountCommands.h"
#include "mount/DelayedStopCountdown.h"
#include "mount/ParkMonitor.h"
#include "mount/ParkPositions.h"
#include "mount/SlewEastPhase.h"

#include <QTest>

using namespace std::chrono_literals;
// QTest keeps every table cell as a metatype value, so this declaration is what lets addColumn and
// QFETCH carry an optional latitude.
Q_DECLARE_METATYPE(std::optional<Latitude>)

namespace {

// Returns the optional rather than a plain Latitude because QTest compares a cell's type with its
// column's type at run time. Streaming a bare Latitude into such a column would fail the row.
std::optional<Latitude> Lat(bool north, int d, int m, int s)
{
    return Latitude{north, d, m, s};
}

// The tests compare finished command bytes instead of numbers, so one check covers both the
// arithmetic and the padding, sign and separators the mount receives.
QByteArray AltText(const DmsValue& v) { return CommandText::TargetAlt(v.degrees, v.minutes, v.seconds); }
QByteArray AzText(const DmsValue& v) { return CommandText::TargetAz(v.degrees, v.minutes, v.seconds); }

// A clock the test moves by hand.
struct ManualClock {
    // Begins far from the clock's epoch, so a default-constructed time point can't pass for the
    // present. Time moves only when a test adds to it.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    DelayedStopCountdown::Clock Function()
    {
        // The returned function keeps a pointer to this object. The ManualClock must therefore
        // stay where it is and outlive the phase or countdown using it, which is why the tests
        // declare it first.
        return [this] { return now; };
    }
};

} // namespace

// QTest runs the private slots in order and calls a slot once per row when a function of the same
// name with _data exists. A new table test needs both declarations here, spelled alike. No state
// is shared: each test builds the objects it drives.
class TestParkPlanning : public QObject {
    Q_OBJECT
private slots:
    void siteLatitude_data();
    void siteLatitude();
    void latitudePlusTenSeconds_data();
    void latitudePlusTenSeconds();
    void parkTarget_data();
    void parkTarget();
    void mountLooksParked();

    void monitorSettlesAfterFourEqualReadings();
    void monitorRestartsAnAxisOnAChange();

    void slewEast_data();
    void slewEast();
    void slewEastCommands();

    void countdownFromOneMinute();
    void countdownFirstTicks_data();
    void countdownFirstTicks();
    void countdownLateTickShowsTheClock();
    void countdownStopKeepsTheRemainder();
};

// ---------------------------------------------------------------- positions

void TestParkPlanning::siteLatitude_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<Latitude>>("expected");
    QTest::newRow("north") << QByteArray("+45*30:15") << Lat(true, 45, 30, 15);
    QTest::newRow("south") << QByteArray("-33*52:00") << Lat(false, 33, 52, 0);
    // The degrees read as zero here, and an integer zero has no sign. The hemisphere has to come
    // from the minus character itself, or a site half a degree south would count as northern.
    QTest::newRow("minus zero is south") << QByteArray("-00*30:00") << Lat(false, 0, 30, 0);
    QTest::newRow("no sign") << QByteArray("45*00:00") << Lat(true, 45, 0, 0);
    // Exactly 90 degrees is accepted, while the 91 in the next row gives no latitude at all rather
    // than a clamped one.
    QTest::newRow("pole") << QByteArray("-90*00:00") << Lat(false, 90, 0, 0);
    QTest::newRow("beyond the pole") << QByteArray("+91*00:00") << std::optional<Latitude>();
    QTest::newRow("minutes 60") << QByteArray("+45*60:00") << std::optional<Latitude>();
    QTest::newRow("seconds 60") << QByteArray("+45*00:60") << std::optional<Latitude>();
    // All three numbers are required. A reply without seconds isn't completed with zero.
    QTest::newRow("two numbers") << QByteArray("+45*30") << std::optional<Latitude>();
    QTest::newRow("garbage") << QByteArray("#1x") << std::optional<Latitude>();
}

void TestParkPlanning::siteLatitude()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<Latitude>, expected);
    const std::optional<Latitude> got = ParseSiteLatitude(reply);
    // QCOMPARE leaves the function on a mismatch, so the reads through got below are reached only
    // if both optionals agree on holding a value.
    QCOMPARE(got.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(got->north, expected->north);
        QCOMPARE(got->degrees, expected->degrees);
        QCOMPARE(got->minutes, expected->minutes);
        QCOMPARE(got->seconds, expected->seconds);
    }
}

void TestParkPlanning::latitudePlusTenSeconds_data()
{
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("s");
    QTest::addColumn<QByteArray>("alt");
    QTest::newRow("plain") << 45 << 30 << 0 << QByteArray(":Sa +45*30:10#");
    // 55 s + 10 s = 65 s leaves 5 s and carries a minute; 59 + 1 = 60 minutes leaves 0 and carries
    // a degree, giving 46*00:05.
    QTest::newRow("carry into minutes and degrees") << 45 << 59 << 55 << QByteArray(":Sa +46*00:05#");
    QTest::newRow("carry to exactly 90") << 89 << 59 << 50 << QByteArray(":Sa +90*00:00#");
    // The plain sum would be 90*00:05, which is no altitude, so the result is cut to 90*00:00. The
    // row above reaches the same text by exact addition.
    QTest::newRow("beyond 90 held at 90") << 89 << 59 << 55 << QByteArray(":Sa +90*00:00#");
    QTest::newRow("at the pole") << 90 << 0 << 0 << QByteArray(":Sa +90*00:00#");
    QTest::newRow("equator") << 0 << 0 << 0 << QByteArray(":Sa +00*00:10#");
}

void TestParkPlanning::latitudePlusTenSeconds()
{
    QFETCH(int, d);
    QFETCH(int, m);
    QFETCH(int, s);
    QFETCH(QByteArray, alt);
    // The altitude must be the same for both hemispheres: only the size of the latitude counts,
    // and the sign is always plus.
    for (bool north : {true, false})
        QCOMPARE(AltText(LatitudePlusTenSeconds(Latitude{north, d, m, s})), alt);
}

// Each row gives the position index, what is known of the latitude, the user's own Alt/Az and the
// two expected commands. Positions 1 to 3 lie ten arcseconds off a round direction, and the side
// of that offset depends on the hemisphere.
void TestParkPlanning::parkTarget_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<std::optional<Latitude>>("latitude");
    QTest::addColumn<int>("userAlt");
    QTest::addColumn<int>("userAz");
    QTest::addColumn<QByteArray>("alt"); // empty: no target
    QTest::addColumn<QByteArray>("az");
    const auto north = Lat(true, 45, 0, 0);
    const auto south = Lat(false, 33, 52, 0);
    const std::optional<Latitude> unknown;
    QTest::newRow("current position") << 0 << north << 0 << 0 << QByteArray() << QByteArray();
    QTest::newRow("1 north") << 1 << north << 0 << 0 << QByteArray(":Sa +00*00:10#") << QByteArray(":Sz +359*59:50#");
    // In the north, positions 1 and 3 share azimuth 359*59:50. In the south they fall on different
    // sides of 180: 180*00:10 here, 179*59:50 for position 3. One can't be derived from the other
    // by turning half a circle.
    QTest::newRow("1 south") << 1 << south << 0 << 0 << QByteArray(":Sa +00*00:10#") << QByteArray(":Sz +180*00:10#");
    QTest::newRow("2 north") << 2 << north << 0 << 0 << QByteArray(":Sa +00*00:10#") << QByteArray(":Sz +90*00:10#");
    QTest::newRow("2 south") << 2 << south << 0 << 0 << QByteArray(":Sa +00*00:10#") << QByteArray(":Sz +89*59:50#");
    // The latitude is one that carries, 45*59:55 + 10 s = 46*00:05, so this row also shows that
    // position 3 takes its altitude from the same sum as latitudePlusTenSeconds.
    QTest::newRow("3 north") << 3 << Lat(true, 45, 59, 55) << 0 << 0 << QByteArray(":Sa +46*00:05#")
                             << QByteArray(":Sz +359*59:50#");
    QTest::newRow("3 south") << 3 << south << 0 << 0 << QByteArray(":Sa +33*52:10#") << QByteArray(":Sz +179*59:50#");
    QTest::newRow("4 user") << 4 << north << 30 << 200 << QByteArray(":Sa +30*00:00#") << QByteArray(":Sz +200*00:00#");
    // Position 4 uses the user's whole degrees alone, so an unknown latitude must not block it as
    // it blocks positions 1 to 3.
    QTest::newRow("4 needs no latitude") << 4 << unknown << 90 << 0 << QByteArray(":Sa +90*00:00#")
                                         << QByteArray(":Sz +00*00:00#");
    // Before, 360 went out as ":Sz +360*00:00#", an azimuth the mount need not take.
    QTest::newRow("4 azimuth 360 is 0") << 4 << south << 10 << 360 << QByteArray(":Sa +10*00:00#")
                                        << QByteArray(":Sz +00*00:00#");
    // Before, an unknown hemisphere counted as north: a southern mount went 180 degrees off.
    QTest::newRow("1 hemisphere unknown") << 1 << unknown << 0 << 0 << QByteArray() << QByteArray();
    QTest::newRow("2 hemisphere unknown") << 2 << unknown << 0 << 0 << QByteArray() << QByteArray();
    QTest::newRow("3 latitude unknown") << 3 << unknown << 0 << 0 << QByteArray() << QByteArray();
    // An index beyond the known positions gives no target even though the latitude is known.
    QTest::newRow("index out of range") << 5 << north << 0 << 0 << QByteArray() << QByteArray();
}

void TestParkPlanning::parkTarget()
{
    QFETCH(int, position);
    QFETCH(std::optional<Latitude>, latitude);
    QFETCH(int, userAlt);
    QFETCH(int, userAz);
    QFETCH(QByteArray, alt);
    QFETCH(QByteArray, az);
    const std::optional<AltAzTarget> target = ParkTarget(position, latitude, userAlt, userAz);
    // The empty alt cell stands for "no target". The azimuth cell is looked at only when a target
    // exists.
    QCOMPARE(target.has_value(), !alt.isEmpty());
    if (target) {
        QCOMPARE(AltText(target->alt), alt);
        QCOMPARE(AzText(target->az), az);
    }
}

// Starts from an empty status and fills in one value at a time. Both coordinates must be known,
// the declination must be exactly at either pole and every RA field must be zero; the last two
// checks miss by one unit each.
void TestParkPlanning::mountLooksParked()
{
    MountStatus status;
    QVERIFY(!MountLooksParked(status)); // nothing known
    status.dec = DecValue{90, 0, 0, false};
    QVERIFY(!MountLooksParked(status)); // RA unknown
    status.ra = RaValue{0, 0, 0, 0};
    QVERIFY(MountLooksParked(status));
    status.dec = DecValue{-90, 0, 0, true};
    QVERIFY(MountLooksParked(status));
    status.ra = RaValue{0, 0, 0, 1};
    QVERIFY(!MountLooksParked(status));
    status.ra = RaValue{0, 0, 0, 0};
    status.dec = DecValue{89, 59, 59, false};
    QVERIFY(!MountLooksParked(status));
}

// ---------------------------------------------------------------- park watch

void TestParkPlanning::monitorSettlesAfterFourEqualReadings()
{
    ParkMonitor monitor;
    // Readings that arrive before Start must neither count nor change the watch.
    QCOMPARE(monitor.OnAzimuth({10, 0, 0}), ParkMonitor::Step::Ignored);
    monitor.Start();
    const DmsValue az{359, 59, 50};
    const DmsValue alt{0, 0, 10};
    // After four rounds each axis has shown the same value four times, yet the round's last
    // reading still returns Watching. The next reading, on whichever axis it comes, reports
    // Settled.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(monitor.OnAzimuth(az), ParkMonitor::Step::Watching);
        QCOMPARE(monitor.OnAltitude(alt), ParkMonitor::Step::Watching);
    }
    QVERIFY(monitor.Active());
    QCOMPARE(monitor.OnAzimuth(az), ParkMonitor::Step::Settled);
    // Settling also ends the watch, so the caller gets Settled once and later readings are ignored
    // without a separate stop.
    QVERIFY(!monitor.Active());
    QCOMPARE(monitor.OnAltitude(alt), ParkMonitor::Step::Ignored);
}

void TestParkPlanning::monitorRestartsAnAxisOnAChange()
{
    ParkMonitor monitor;
    monitor.Start();
    const DmsValue alt{0, 0, 10};
    // Brings the altitude to four equal readings first, so from here on only the azimuth holds the
    // watch open.
    for (int i = 0; i < 4; ++i)
        monitor.OnAltitude(alt);
    // Azimuth: three equal readings, one change, then four equal ones.
    for (int i = 0; i < 3; ++i)
        monitor.OnAzimuth({100, 0, 0});
    // One arcsecond is a change. It drops the three earlier readings and itself counts as the
    // first of the new value; the loop adds the second and third.
    monitor.OnAzimuth({100, 0, 1});
    for (int i = 0; i < 2; ++i) {
        monitor.OnAzimuth({100, 0, 1});
        QCOMPARE(monitor.OnAltitude(alt), ParkMonitor::Step::Watching);
    }
    QCOMPARE(monitor.OnAzimuth({100, 0, 1}), ParkMonitor::Step::Watching); // seen four times: steady
    // The altitude kept its own count while the azimuth started over, so this reading finds both
    // axes steady.
    QCOMPARE(monitor.OnAltitude(alt), ParkMonitor::Step::Settled);
}

// ---------------------------------------------------------------- slew east

void TestParkPlanning::slewEast_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<QList<int>>("readings"); // minutes of RA, one per reading
    QTest::addColumn<int>("secondsApart");    // between readings, by the phase's clock
    // S started, M moving, R reversed, F finished, X stopped (still west
    // after the turn), T stopped (ran too long)
    QTest::addColumn<QString>("actions");
    QTest::addColumn<double>("lastSlewed");
    // Packs a clock reading into minutes of the day; slewEast() splits it again with / 60 and %
    // 60.
    auto at = [](int h, int m) { return h * 60 + m; };
    // 23:50 to 1:50 is exactly 2 h and still counts as moving: the goal must be passed, not just
    // met. At 1:51 the distance is 2 h 1 min = 2.0167 h. A plain subtraction across 0h would give
    // a large negative distance.
    QTest::newRow("2 h across 0h") << 2 << QList<int>{at(23, 50), at(0, 10), at(1, 50), at(1, 51)} << 1
                                   << QStringLiteral("SMMF") << 2.0167;
    // 9:30 is half an hour west of the start, so the goal grows to 2.5 h and is measured from
    // 9:30. 11:30 is 2 h from there, still short; 12:01 is 2.5167 h and ends the slew.
    QTest::newRow("reversal adds the lost distance")
        << 2 << QList<int>{at(10, 0), at(9, 30), at(9, 40), at(11, 30), at(12, 1)} << 1 << QStringLiteral("SRMMF")
        << 2.5167;
    // Before, 11 hours after a reversal of an hour never ended: the goal grew
    // past 12 hours, which a distance folded into -12..12 never exceeds.
    QTest::newRow("11 h after a reversal of 1 h")
        << 11
        << QList<int>{at(0, 0), at(23, 0), at(2, 0), at(5, 0), at(8, 0), at(11, 0), at(11, 1)} << 1
        << QStringLiteral("SRMMMMF") << 12.0167;
    // Before, a mount driven west by something else (a held button) turned
    // round at every reading and slewed on for ever.
    QTest::newRow("still west after the turn")
        << 1 << QList<int>{at(10, 0), at(9, 50), at(9, 45), at(9, 30)} << 1 << QStringLiteral("SRMX") << -0.25;
    // 9:45 is still west of the turn at 9:50, and one such reading is allowed. Distance then runs
    // from 9:45, so 11:01 gives 1 h 16 min = 1.2667 h.
    QTest::newRow("the reading after the turn settles")
        << 1 << QList<int>{at(10, 0), at(9, 50), at(9, 45), at(9, 55), at(11, 1)} << 1 << QStringLiteral("SRMMF")
        << 1.2667;
    // 1 h needs 6 s at the centring rate, plus 60 s: 66 s.
    QTest::newRow("too slow") << 1 << QList<int>{at(10, 0), at(10, 1), at(10, 2), at(10, 3)} << 30
                              << QStringLiteral("SMMT") << 0.05;
    // The third reading comes at 2 x 33 = 66 s, right on the limit, and is past 1 h, so the slew
    // finishes instead of timing out.
    QTest::newRow("slow but in time") << 1 << QList<int>{at(10, 0), at(10, 30), at(11, 1)} << 33
                                      << QStringLiteral("SMF") << 1.0167;
}

void TestParkPlanning::slewEast()
{
    QFETCH(int, hours);
    QFETCH(QList<int>, readings);
    QFETCH(int, secondsApart);
    QFETCH(QString, actions);
    QFETCH(double, lastSlewed);
    ManualClock clock;
    SlewEastPhase phase(clock.Function());
    // A reading before Arm must do nothing, since RA readings keep coming whether or not a slew is
    // wanted.
    QCOMPARE(phase.OnRightAscension(1, 0).action, SlewEastPhase::Action::None);
    phase.Arm(hours);
    QVERIFY(phase.Armed());
    QString seen;
    SlewEastPhase::Step step;
    for (int minutes : readings) {
        step = phase.OnRightAscension(minutes / 60, minutes % 60);
        // Advancing after the reading puts the first one at 0 s and the nth at (n - 1) x
        // secondsApart.
        clock.now += std::chrono::seconds(secondsApart);
        switch (step.action) {
        case SlewEastPhase::Action::Started: seen += 'S'; break;
        case SlewEastPhase::Action::Moving: seen += 'M'; break;
        case SlewEastPhase::Action::Reversed: seen += 'R'; break;
        case SlewEastPhase::Action::Finished: seen += 'F'; break;
        case SlewEastPhase::Action::Runaway: seen += 'X'; break;
        case SlewEastPhase::Action::TimedOut: seen += 'T'; break;
        case SlewEastPhase::Action::None: seen += '-'; break;
        }
    }
    QCOMPARE(seen, actions);
    // The distance from the start, or after a reversal from where it turned.
    QVERIFY2(qAbs(step.slewedHours - lastSlewed) < 0.001, qPrintable(QString::number(step.slewedHours)));
    QVERIFY(!phase.Active());
    QVERIFY(!phase.Armed());
    // Every end stops the mount and gives the centring rate back.
    QCOMPARE(step.commands, (QList<QByteArray>{":Q#", ":Q#", ":RC1#"}));
}

void TestParkPlanning::slewEastCommands()
{
    SlewEastPhase phase;
    phase.Arm(2);
    // The first reading after Arm fixes the start and begins the motion. The rate goes out before
    // the move so that the move runs at that rate.
    QCOMPARE(phase.OnRightAscension(10, 0).commands, (QList<QByteArray>{":RC2#", ":Me#"}));
    const SlewEastPhase::Step moving = phase.OnRightAscension(10, 20);
    QVERIFY(moving.commands.isEmpty());
    QVERIFY(qAbs(moving.slewedHours - 1.0 / 3.0) < 1e-9);
    // RA fell from 10:00 to 9:50, so the first direction was the wrong one. Motion is stopped
    // before the opposite direction is started.
    QCOMPARE(phase.OnRightAscension(9, 50).commands, (QList<QByteArray>{":Q#", ":Mw#"}));
    // The 2 h asked for plus the 10 minutes lost before the turn.
    QVERIFY(qAbs(phase.RemainingHours() - (2.0 + 1.0 / 6.0)) < 1e-9);
    QCOMPARE(phase.OnRightAscension(12, 30).commands, (QList<QByteArray>{":Q#", ":Q#", ":RC1#"}));
    phase.Arm(3);
    phase.Cancel();
    // Cancelling an armed phase before its first reading leaves nothing behind: the next reading
    // must not start the slew.
    QCOMPARE(phase.OnRightAscension(10, 0).action, SlewEastPhase::Action::None);
}

// ---------------------------------------------------------------- countdown

void TestParkPlanning::countdownFromOneMinute()
{
    ManualClock clock;
    DelayedStopCountdown countdown(clock.Function());
    countdown.Start({0, 1, 0});
    // Odd ticks run 3 ms late in total and even ones are exact. After the first, 58.997 s are left
    // and must read 0:00:59, so a remainder just under a full second may not drop to the one
    // below.
    for (int tick = 1; tick < 60; ++tick) {
        // Timer ticks a little early or late, alternately.
        clock.now += tick % 2 ? 1003ms : 997ms;
        const DelayedStopCountdown::Tick t = countdown.OnTick();
        QVERIFY2(!t.reachedZero, qPrintable(QString::number(tick)));
        QCOMPARE(t.remaining, (CountdownTime{0, 0, 60 - tick}));
    }
    clock.now += 1003ms;
    const DelayedStopCountdown::Tick last = countdown.OnTick();
    QVERIFY(last.reachedZero);
    QCOMPARE(last.remaining, (CountdownTime{0, 0, 0}));
    QVERIFY(!countdown.Running());
    // A countdown that ran out leaves zero as its remainder, not the time it was started with.
    QCOMPARE(countdown.Stop(), (CountdownTime{0, 0, 0}));
}

void TestParkPlanning::countdownFirstTicks_data()
{
    QTest::addColumn<int>("startSeconds");
    QTest::addColumn<int>("afterFirstTick");
    QTest::addColumn<bool>("reachedZero");
    QTest::newRow("1:00:00") << 3600 << 3599 << false;
    // Starting from zero doesn't act inside Start. The first tick reports it, the same path as any
    // other countdown.
    QTest::newRow("0:00:00 acts at the first tick") << 0 << 0 << true;
    QTest::newRow("0:00:01") << 1 << 0 << true;
    // 18:59:59 is the longest time the page's fields accept.
    QTest::newRow("18:59:59") << 18 * 3600 + 59 * 60 + 59 << 18 * 3600 + 59 * 60 + 58 << false;
}

void TestParkPlanning::countdownFirstTicks()
{
    QFETCH(int, startSeconds);
    QFETCH(int, afterFirstTick);
    QFETCH(bool, reachedZero);
    ManualClock clock;
    DelayedStopCountdown countdown(clock.Function());
    countdown.Start(CountdownTime::FromSeconds(startSeconds));
    clock.now += 1s;
    const DelayedStopCountdown::Tick t = countdown.OnTick();
    QCOMPARE(t.reachedZero, reachedZero);
    QCOMPARE(t.remaining, CountdownTime::FromSeconds(afterFirstTick));
}

void TestParkPlanning::countdownLateTickShowsTheClock()
{
    // Before, the countdown counted ticks: a program held up for 30 s showed
    // 0:00:59 and acted 30 s late.
    ManualClock clock;
    DelayedStopCountdown countdown(clock.Function());
    countdown.Start({0, 1, 0});
    clock.now += 30s;
    QCOMPARE(countdown.OnTick().remaining, (CountdownTime{0, 0, 30}));
    // 75 s have now passed of a 60 s countdown. Overshooting counts as reaching zero instead of
    // giving a negative remainder.
    clock.now += 45s;
    QVERIFY(countdown.OnTick().reachedZero);
}

void TestParkPlanning::countdownStopKeepsTheRemainder()
{
    ManualClock clock;
    DelayedStopCountdown countdown(clock.Function());
    countdown.Start({1, 0, 0});
    // 3600 s - 61.2 s = 3538.8 s, shown as 3539 s = 0:58:59.
    clock.now += 61s + 200ms;
    QCOMPARE(countdown.OnTick().remaining, (CountdownTime{0, 58, 59}));
    QCOMPARE(countdown.Stop(), (CountdownTime{0, 58, 59}));
    QVERIFY(!countdown.Running());
    // A timer event that arrives after Stop must not report zero, because the page would then stop
    // or park the mount.
    QVERIFY(!countdown.OnTick().reachedZero);
}

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestParkPlanning)
#include "tst_parkplanning.moc"
