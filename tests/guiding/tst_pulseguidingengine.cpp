// The pulse guiding engine without any window: guide speeds, plans and their
// rounding, the page timer's tick with the once-a-second correction and the
// 600-second window, the pulse chains, "Off" at every stage of a start,
// offset-rate mode, the smooth correction and the timer lateness shown. Time
// is a virtual clock advanced by the test.

#include "GuidingFakes.h"

#include "guiding/PulseGuidingEngine.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

using Field = PulseGuideHost::Field;

class TestPulseGuidingEngine : public QObject {
    Q_OBJECT
private slots:
    void selectGuideRate_data();
    void selectGuideRate();
    void sendGuideRate_data();
    void sendGuideRate();
    void startPlans_data();
    void startPlans();
    void impossibleRate_data();
    void impossibleRate();
    void correction_data();
    void correction();

    void chainsStartOnTicksOneAndTwo();
    void chainArmsBeforeWriting();
    void zeroOnTimeChainNeverStarts();
    void tinyRateCorrectionGrowsOnTime();
    void manualMoveSuspendsWrites();
    void correctionHoldsCommandedRate();
    void secondsWindowResetsAt600();
    void timerWarnings_data();
    void timerWarnings();
    void failedArmEndsChainSilently();

    void offBeforeDelayedStart();
    void offRightAfterStart();
    void offWhileRunning();
    void restartWithNewRate();
    void noWriteAfterStopOnRealTimers();

    void offsetRateMode();

    void stepperKeepsMotionAndTimetable_data();
    void stepperKeepsMotionAndTimetable();
    void stepperCatchesUpLateTimerWithoutDrift();
    void stepperDropsTimetableAfterLongStall();
    void stepperTakesLateStopsOffTheNextPulses();
    void smoothKeepsEverySecond_data();
    void smoothKeepsEverySecond();
    void smoothIsTakenAtStart();
    void timerLatenessShownEverySecond();
};

// ---------------------------------------------------------------- speeds

void TestPulseGuidingEngine::selectGuideRate_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("max1X");
    QTest::addColumn<double>("expected");
    QTest::newRow("zero") << 0.0 << 0.8 << 0.25;
    QTest::newRow("at 0.25x threshold") << 0.2 << 0.8 << 0.25;
    QTest::newRow("just above 0.25x") << 0.2000001 << 0.8 << 0.5;
    QTest::newRow("negative uses magnitude") << -0.3 << 0.8 << 0.5;
    QTest::newRow("at 0.50x threshold") << 0.4 << 0.8 << 0.5;
    QTest::newRow("at 1x threshold") << 0.8 << 0.8 << 1.0;
    QTest::newRow("above 1x: 12x, whatever its threshold") << 50.0 << 0.8 << 12.0;
    QTest::newRow("1x threshold 0 (unreadable setting)") << 0.41 << 0.0 << 12.0;
}

void TestPulseGuidingEngine::selectGuideRate()
{
    QFETCH(double, x);
    QFETCH(double, max1X);
    QFETCH(double, expected);
    GuideSettings s;
    s.maxForRate1X = max1X;
    s.maxForRate12X = 0.0; // never consulted
    QCOMPARE(PulsePlan::SelectGuideRate(x, s), expected);
}

void TestPulseGuidingEngine::sendGuideRate_data()
{
    QTest::addColumn<double>("multiple");
    QTest::addColumn<QString>("command"); // empty: refused
    QTest::newRow("0.25") << 0.25 << ":RG0#";
    QTest::newRow("0.5") << 0.5 << ":RG1#";
    QTest::newRow("1") << 1.0 << ":RG2#";
    QTest::newRow("12") << 12.0 << ":RC0#";
    QTest::newRow("64") << 64.0 << ":RC1#";
    QTest::newRow("600") << 600.0 << ":RC2#";
    QTest::newRow("1200") << 1200.0 << ":RC3#";
    QTest::newRow("2") << 2.0 << "";
    QTest::newRow("nearly 0.5") << 0.5000001 << "";
}

void TestPulseGuidingEngine::sendGuideRate()
{
    QFETCH(double, multiple);
    QFETCH(QString, command);
    EngineRig rig;
    const bool sent = rig.engine.SendGuideRate(multiple);
    QCOMPARE(sent, !command.isEmpty());
    if (sent) {
        QCOMPARE(rig.Commands(), QStringList{QStringLiteral("queue ") + command});
        QVERIFY(rig.host.messages.isEmpty());
    } else {
        QVERIFY(rig.Commands().isEmpty());
        QCOMPARE(rig.host.messages, QStringList{QStringLiteral("Invalid Guide Rate!")});
    }
}

// ---------------------------------------------------------------- plans

void TestPulseGuidingEngine::startPlans_data()
{
    QTest::addColumn<double>("ra");
    QTest::addColumn<double>("dec");
    QTest::addColumn<double>("max1X");
    QTest::addColumn<int>("maxPulses");
    QTest::addColumn<bool>("pierEast");
    QTest::addColumn<QString>("speedCommand");
    QTest::addColumn<QString>("speedText");
    // n, on, off, move command for RA and Dec
    QTest::addColumn<QList<int>>("raPlan");
    QTest::addColumn<QString>("raMove");
    QTest::addColumn<QList<int>>("decPlan");
    QTest::addColumn<QString>("decMove");

    QTest::newRow("worked example") << 0.5 << -0.2 << 0.8 << 5 << false << ":RG0#" << "0.25 x"
                                    << QList<int>{5, 27, 173} << ":Me#" << QList<int>{5, 11, 189} << ":Ms#";
    QTest::newRow("RA 0.1: n falls to 2") << 0.1 << 0.0 << 0.8 << 5 << false << ":RG0#" << "0.25 x"
                                          << QList<int>{2, 13, 487} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("RA 12 Dec 3: 1x") << 12.0 << 3.0 << 0.8 << 5 << false << ":RG2#" << "1.00 x"
                                     << QList<int>{5, 160, 40} << ":Me#" << QList<int>{5, 40, 160} << ":Mn#";
    QTest::newRow("both zero") << 0.0 << 0.0 << 0.8 << 5 << false << ":RG0#" << "0.25 x"
                               << QList<int>{1, 0, 1000} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("RA 0.001") << 0.001 << 0.0 << 0.8 << 5 << false << ":RG0#" << "0.25 x"
                              << QList<int>{1, 0, 1000} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("1x threshold 0.5: 12x") << 12.0 << 0.0 << 0.5 << 5 << false << ":RC0#" << "12.00 x"
                                           << QList<int>{5, 13, 187} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("max pulses 1") << 0.5 << 0.0 << 0.8 << 1 << false << ":RG0#" << "0.25 x"
                                  << QList<int>{1, 133, 867} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("max pulses 10") << 12.0 << -12.0 << 0.8 << 10 << false << ":RG2#" << "1.00 x"
                                   << QList<int>{10, 80, 20} << ":Me#" << QList<int>{10, 80, 20} << ":Ms#";
    QTest::newRow("pier east, Dec +1") << 0.0 << 1.0 << 0.8 << 5 << true << ":RG0#" << "0.25 x"
                                       << QList<int>{1, 0, 1000} << ":Me#" << QList<int>{5, 53, 147} << ":Ms#";
    QTest::newRow("pier east, Dec -1") << 0.0 << -1.0 << 0.8 << 5 << true << ":RG0#" << "0.25 x"
                                       << QList<int>{1, 0, 1000} << ":Me#" << QList<int>{5, 53, 147} << ":Mn#";
    QTest::newRow("pier west, Dec +1") << 0.0 << 1.0 << 0.8 << 5 << false << ":RG0#" << "0.25 x"
                                       << QList<int>{1, 0, 1000} << ":Me#" << QList<int>{5, 53, 147} << ":Mn#";
    QTest::newRow("RA -3: west, 0.25x at the threshold") << -3.0 << 0.0 << 0.8 << 5 << false << ":RG0#"
                                                         << "0.25 x" << QList<int>{5, 160, 40} << ":Mw#"
                                                         << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("RA 3.5: 0.5x") << 3.5 << 0.0 << 0.8 << 5 << false << ":RG1#" << "0.50 x"
                                  << QList<int>{5, 93, 107} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("RA 6.01: just past 0.5x") << 6.01 << 0.0 << 0.8 << 5 << false << ":RG2#" << "1.00 x"
                                             << QList<int>{5, 80, 120} << ":Me#" << QList<int>{1, 0, 1000} << ":Mn#";
    QTest::newRow("the faster axis sets the speed") << 0.5 << 8.0 << 0.8 << 5 << false << ":RG2#" << "1.00 x"
                                                    << QList<int>{3, 11, 322} << ":Me#" << QList<int>{5, 107, 93}
                                                    << ":Mn#";
}

void TestPulseGuidingEngine::startPlans()
{
    QFETCH(double, ra);
    QFETCH(double, dec);
    QFETCH(double, max1X);
    QFETCH(int, maxPulses);
    QFETCH(bool, pierEast);
    QFETCH(QString, speedCommand);
    QFETCH(QString, speedText);
    QFETCH(QList<int>, raPlan);
    QFETCH(QString, raMove);
    QFETCH(QList<int>, decPlan);
    QFETCH(QString, decMove);

    EngineRig rig;
    GuideSettings& s = rig.engine.Settings();
    s.raRate = ra;
    s.decRate = dec;
    s.maxForRate1X = max1X;
    s.maxPulsesPerSec = maxPulses;
    rig.host.pierSideEast = pierEast;
    rig.engine.StartPulseGuiding();

    QCOMPARE(rig.Commands(), QStringList{QStringLiteral("queue ") + speedCommand});
    QCOMPARE(rig.host.Text(Field::GuideRate), speedText);
    using A = PulseGuidingEngine::Axis;
    QCOMPARE((QList<int>{rig.engine.PulsesPerSecond(A::Ra), rig.engine.OnMs(A::Ra), rig.engine.OffMs(A::Ra)}), raPlan);
    QCOMPARE((QList<int>{rig.engine.PulsesPerSecond(A::Dec), rig.engine.OnMs(A::Dec), rig.engine.OffMs(A::Dec)}),
             decPlan);
    QCOMPARE(QString::fromLatin1(rig.engine.MoveCommand(A::Ra)), raMove);
    QCOMPARE(QString::fromLatin1(rig.engine.MoveCommand(A::Dec)), decMove);
    QCOMPARE(rig.host.Text(Field::RaOn), QStringLiteral("%1  mSecs").arg(raPlan[1]));
    QCOMPARE(rig.host.Text(Field::RaOff), QStringLiteral("%1  mSecs").arg(raPlan[2]));
    QCOMPARE(rig.host.Text(Field::DecOn), QStringLiteral("%1  mSecs").arg(decPlan[1]));
    QCOMPARE(rig.host.Text(Field::DecOff), QStringLiteral("%1  mSecs").arg(decPlan[2]));
    QCOMPARE(rig.host.Text(Field::Time), QStringLiteral("0 Secs"));
    QVERIFY(rig.host.messages.isEmpty());
    QVERIFY(rig.host.pageTimerRunning);
    QVERIFY(rig.engine.IsRestartRequested());
    QVERIFY(!rig.engine.IsPulseRunning());
    QVERIFY(rig.host.driftArmed);
    QCOMPARE(rig.timers.periodsHeld, 1);
}

void TestPulseGuidingEngine::impossibleRate_data()
{
    QTest::addColumn<double>("ra");
    QTest::addColumn<double>("dec");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("raShown");
    QTest::newRow("RA 4.0 at 0.25x") << 4.0 << 0.0
                                     << "Error: Impossible to track in RA... 1066 milliseconds per second required\n"
                                     << false;
    QTest::newRow("Dec 4.0 at 0.25x") << 1.0 << 4.0
                                      << "Error: Impossible to track in Dec... 1066 milliseconds per second required\n"
                                      << true;
}

void TestPulseGuidingEngine::impossibleRate()
{
    QFETCH(double, ra);
    QFETCH(double, dec);
    QFETCH(QString, message);
    QFETCH(bool, raShown);
    EngineRig rig;
    rig.engine.Settings().raRate = ra;
    rig.engine.Settings().decRate = dec;
    rig.engine.Settings().maxForRate025X = 0.3;
    rig.engine.StartPulseGuiding();

    QCOMPARE(rig.host.messages, QStringList{message});
    // The guide speed has gone out; nothing else happens.
    QCOMPARE(rig.Commands(), QStringList{QStringLiteral("queue :RG0#")});
    QCOMPARE(rig.host.Text(Field::RaOn).isEmpty(), !raShown);
    QVERIFY(rig.host.Text(Field::DecOn).isEmpty());
    QVERIFY(!rig.host.pageTimerRunning);
    QVERIFY(!rig.engine.IsRestartRequested());
    QCOMPARE(rig.timers.periodsHeld, 0);
    rig.RunSeconds(3);
    QVERIFY(!rig.engine.IsPulseRunning());
    QCOMPARE(rig.Commands().size(), 1);
}

// ---------------------------------------------------------------- correction

void TestPulseGuidingEngine::correction_data()
{
    QTest::addColumn<double>("requested");
    QTest::addColumn<int>("totalOn");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("multiple");
    QTest::addColumn<int>("pps");
    QTest::addColumn<int>("on");
    QTest::addColumn<int>("off");
    QTest::addColumn<double>("commanded");
    QTest::addColumn<int>("newOn");
    QTest::addColumn<int>("newOff");

    // 108 ms over 1 s at 0.25x is 0.405"/s; 0.095 short -> k = 76 (fifteen
    // times the exact 5.07 ms).
    QTest::newRow("short: lengthen") << 0.5 << 108 << 1 << 0.25 << 5 << 27 << 173 << 0.405 << 103 << 97;
    QTest::newRow("on target") << 0.5 << 400 << 3 << 0.25 << 5 << 27 << 173 << 0.5 << 27 << 173;
    QTest::newRow("negative rate uses magnitude") << -0.5 << 400 << 3 << 0.25 << 5 << 27 << 173 << 0.5 << 27 << 173;
    QTest::newRow("long: shorten") << 0.5 << 500 << 3 << 0.25 << 5 << 27 << 173 << 0.625 << 0 << 200;
    QTest::newRow("on below zero: 0 and 1000/n") << 0.1 << 1000 << 1 << 0.25 << 3 << 13 << 320 << 3.75 << 0 << 333;
    QTest::newRow("off below zero: 1000/n and 0") << 3.0 << 0 << 1 << 0.25 << 5 << 160 << 40 << 0.0 << 200 << 0;
    QTest::newRow("tiny rate: k = 4") << 0.001 << 0 << 1 << 0.25 << 1 << 0 << 1000 << 0.0 << 4 << 996;
    // k = (0.5 - commanded) * 1000 / 0.25 / 12, rounded half away from zero:
    // 2.5 -> 3, -2.49 -> -2 (not floor), -2.92 -> -3 (not truncation).
    QTest::newRow("k 2.5") << 0.5 << 394 << 3 << 0.25 << 12 << 20 << 60 << 0.4925 << 23 << 57;
    QTest::newRow("k -2.49") << 0.5 << 406 << 3 << 0.25 << 12 << 20 << 60 << 0.5075 << 18 << 62;
    QTest::newRow("k -2.92") << 0.5 << 407 << 3 << 0.25 << 12 << 20 << 60 << 0.50875 << 17 << 63;
}

void TestPulseGuidingEngine::correction()
{
    QFETCH(double, requested);
    QFETCH(int, totalOn);
    QFETCH(int, seconds);
    QFETCH(double, multiple);
    QFETCH(int, pps);
    QFETCH(int, on);
    QFETCH(int, off);
    QFETCH(double, commanded);
    QFETCH(int, newOn);
    QFETCH(int, newOff);
    const PulsePlan::Correction c = PulsePlan::CorrectAxis(requested, static_cast<std::uint32_t>(totalOn),
                                                           static_cast<std::uint32_t>(seconds), multiple, pps, on, off);
    QVERIFY2(qAbs(c.commandedRate - commanded) < 1e-12, qPrintable(QString::number(c.commandedRate, 'g', 17)));
    QCOMPARE(c.onMs, newOn);
    QCOMPARE(c.offMs, newOff);
}

// ---------------------------------------------------------------- tick and chains

namespace {

// Worked example, started: RA 0.5 (on 27, off 173), Dec -0.2 (on 11, off 189).
void StartWorkedExample(EngineRig& rig)
{
    rig.engine.Settings().raRate = 0.5;
    rig.engine.Settings().decRate = -0.2;
    rig.engine.StartPulseGuiding();
}

} // namespace

void TestPulseGuidingEngine::chainsStartOnTicksOneAndTwo()
{
    EngineRig rig;
    StartWorkedExample(rig);
    const qsizetype mark = rig.log.size();

    rig.RunTicks(1); // t = 0: the restart request is consumed
    QVERIFY(rig.engine.IsPulseRunning());
    QVERIFY(!rig.engine.IsRestartRequested());
    QCOMPARE(rig.host.Text(Field::Time), QStringLiteral("0 Secs"));
    QVERIFY(rig.Commands(mark).isEmpty());

    rig.RunTicks(1); // tick 1: the RA chain
    QCOMPARE(rig.Since(mark), (QStringList{"arm RA 27", "raw :Me#"}));
    rig.RunTicks(1); // tick 2: the Dec chain
    QCOMPARE(rig.Since(mark).mid(4), (QStringList{"arm Dec 11", "raw :Ms#"}));
    QCOMPARE(rig.timers.DueIn("Dec"), 11);
}

void TestPulseGuidingEngine::chainArmsBeforeWriting()
{
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunTicks(2);
    const qsizetype mark = rig.log.size();
    // 27 ms after the RA move: stop phase, then 173 ms later the next move.
    rig.timers.AdvanceTo(rig.timers.now + 27);
    rig.timers.AdvanceTo(rig.timers.now + 173);
    QCOMPARE(rig.Since(mark), (QStringList{"arm RA 173", "raw :Qe#", "arm RA 27", "raw :Me#"}));
    QCOMPARE(rig.engine.PhaseCount(PulseGuidingEngine::Ra), 2u);
    QCOMPARE(rig.engine.TotalOnMs(PulseGuidingEngine::Ra), 27u);
}

void TestPulseGuidingEngine::zeroOnTimeChainNeverStarts()
{
    // Both rates 0: no chain starts; the correction leaves the times alone.
    EngineRig rig;
    rig.engine.StartPulseGuiding();
    const qsizetype mark = rig.log.size();
    rig.RunTicks(51);
    QVERIFY(rig.Commands(mark).isEmpty());
    QCOMPARE(rig.timers.PendingCount(), 0u);
    QCOMPARE(rig.host.Text(Field::RaOn), QStringLiteral("0  mSecs"));
    QCOMPARE(rig.host.Text(Field::RaOff), QStringLiteral("1000  mSecs"));
    QCOMPARE(rig.host.Text(Field::DecOff), QStringLiteral("1000  mSecs"));
    QCOMPARE(rig.host.Text(Field::RaCommanded), QStringLiteral("0.00000"));
    QCOMPARE(rig.host.Text(Field::RaPulses), QStringLiteral("0  (0.00/sec)"));
    QCOMPARE(rig.host.Text(Field::Time), QStringLiteral("5 Secs"));
}

void TestPulseGuidingEngine::tinyRateCorrectionGrowsOnTime()
{
    // RA 0.001: the chain never starts, yet each second adds 4 ms to the
    // shown on time while nothing moves.
    EngineRig rig;
    rig.engine.Settings().raRate = 0.001;
    rig.engine.StartPulseGuiding();
    rig.RunTicks(1);
    QStringList on, off;
    for (int i = 0; i < 3; ++i) {
        rig.RunSeconds(1);
        on << rig.host.Text(Field::RaOn);
        off << rig.host.Text(Field::RaOff);
    }
    QCOMPARE(on, (QStringList{"4  mSecs", "8  mSecs", "12  mSecs"}));
    QCOMPARE(off, (QStringList{"996  mSecs", "992  mSecs", "988  mSecs"}));
    QCOMPARE(rig.output.rawPulseWrites, 0);
}

void TestPulseGuidingEngine::manualMoveSuspendsWrites()
{
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunTicks(3);
    const int before = rig.output.rawPulseWrites;
    rig.output.manualMove = true;
    const std::uint32_t phases = rig.engine.PhaseCount(PulseGuidingEngine::Ra);
    rig.timers.AdvanceTo(rig.timers.now + 2000);
    QCOMPARE(rig.output.rawPulseWrites, before);
    QVERIFY(rig.engine.PhaseCount(PulseGuidingEngine::Ra) >= phases + 18); // timing goes on
    QVERIFY(rig.engine.TotalOnMs(PulseGuidingEngine::Ra) >= 9 * 27u);      // totals grow
    rig.output.manualMove = false;
    rig.timers.AdvanceTo(rig.timers.now + 400);
    QVERIFY(rig.output.rawPulseWrites > before);
}

void TestPulseGuidingEngine::correctionHoldsCommandedRate()
{
    // The plan's whole milliseconds miss the rate (27 ms for 26.67); the
    // correction dithers the on time so that the motion commanded since the
    // start closes in on the request: within 2.5% from the first minute on,
    // within 1.2% after five minutes (on the virtual clock the commanded
    // motion is exactly the motion planned).
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunTicks(1);
    rig.RunSeconds(59);
    double worstEarly = 0.0, worstLate = 0.0;
    int minOn = 1000, maxOn = 0;
    for (int second = 60; second < 600; ++second) {
        rig.RunSeconds(1);
        const double ra = rig.host.Text(Field::RaCommanded).toDouble();
        const double dec = rig.host.Text(Field::DecCommanded).toDouble();
        const double error = qMax(qAbs(ra - 0.5) / 0.5, qAbs(dec + 0.2) / 0.2);
        (second < 300 ? worstEarly : worstLate) = qMax(second < 300 ? worstEarly : worstLate, error);
        minOn = qMin(minOn, rig.engine.OnMs(PulseGuidingEngine::Ra));
        maxOn = qMax(maxOn, rig.engine.OnMs(PulseGuidingEngine::Ra));
    }
    QVERIFY2(worstEarly < 0.025, qPrintable(QString::number(worstEarly)));
    QVERIFY2(worstLate < 0.012, qPrintable(QString::number(worstLate)));
    QVERIFY(minOn <= 26 && maxOn >= 27); // it does dither
    QVERIFY(rig.host.Text(Field::DecCommanded).startsWith(QLatin1Char('-')));
    QCOMPARE(rig.host.Text(Field::Time), QStringLiteral("599 Secs"));
    // Two phases per pulse, five pulses a second, less the chain's late start.
    const QString pulses = rig.host.Text(Field::RaPulses);
    QVERIFY2(pulses.endsWith(QLatin1String("(5.00/sec)")), qPrintable(pulses));
}

void TestPulseGuidingEngine::secondsWindowResetsAt600()
{
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunTicks(1);
    rig.RunSeconds(599);
    QCOMPARE(rig.engine.SecondsCounter(), 599u);
    QVERIFY(rig.engine.TotalOnMs(PulseGuidingEngine::Ra) > 0);
    rig.RunSeconds(1);
    // The 600th second's tick: totals and seconds back to 0.
    QCOMPARE(rig.engine.SecondsCounter(), 0u);
    QCOMPARE(rig.engine.TotalOnMs(PulseGuidingEngine::Ra), 0u);
    QCOMPARE(rig.engine.TotalOnMs(PulseGuidingEngine::Dec), 0u);
    // The next second averages over the new window only.
    rig.RunSeconds(1);
    QCOMPARE(rig.engine.SecondsCounter(), 1u);
    const std::uint32_t total = rig.engine.TotalOnMs(PulseGuidingEngine::Ra);
    QVERIFY(total > 0);
    QCOMPARE(rig.host.Text(Field::RaCommanded), QString::asprintf("%.5f", total * 0.25 * 0.015 / 1));
    // Phase counts run on; the per-second figure stays meaningful.
    QVERIFY2(rig.host.Text(Field::RaPulses).endsWith(QLatin1String("(5.00/sec)")),
             qPrintable(rig.host.Text(Field::RaPulses)));
}

void TestPulseGuidingEngine::timerWarnings_data()
{
    QTest::addColumn<bool>("capsFail");
    QTest::addColumn<unsigned>("minPeriod");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("periodsHeld");
    QTest::newRow("1 ms") << false << 1u << QStringList{} << 1;
    QTest::newRow("coarse") << false << 10u
                            << QStringList{"WARNING: Multimedia timer minimum period is not 1 msec (is 10 msecs).\n"
                                           "Your system may not be able to accurately pulse guide."}
                            << 1;
    QTest::newRow("no info") << true << 1u
                             << QStringList{"WARNING: Failed to get Multimedia timer info.\n"
                                            "Your system may not be able to accurately pulse guide."}
                             << 0;
}

void TestPulseGuidingEngine::timerWarnings()
{
    QFETCH(bool, capsFail);
    QFETCH(unsigned, minPeriod);
    QFETCH(QStringList, messages);
    QFETCH(int, periodsHeld);
    EngineRig rig;
    rig.timers.capsFail = capsFail;
    rig.timers.caps.minPeriodMs = minPeriod;
    StartWorkedExample(rig);
    QCOMPARE(rig.host.messages, messages);
    QCOMPARE(rig.timers.periodsHeld, periodsHeld);
    QCOMPARE(rig.engine.CapsValid(), !capsFail);
    // Guiding goes on after the warnings.
    rig.RunTicks(2);
    QVERIFY(rig.engine.IsPulseRunning());
    QVERIFY(rig.log.contains(QStringLiteral("raw :Me#")));
    rig.engine.StopPulseTimers();
    QCOMPARE(rig.timers.periodsHeld, 0);
}

void TestPulseGuidingEngine::failedArmEndsChainSilently()
{
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunTicks(2);
    rig.timers.failArm = true;
    rig.timers.AdvanceTo(rig.timers.now + 27); // stop phase: arming fails
    QCOMPARE(rig.timers.DueIn("RA"), -1);
    const int writes = rig.output.rawPulseWrites;
    rig.timers.failArm = false;
    rig.RunSeconds(2); // RA stays silent; the Dec chain goes on
    QVERIFY(rig.engine.PhaseCount(PulseGuidingEngine::Ra) == 1u);
    QVERIFY(rig.output.rawPulseWrites > writes);
    QVERIFY(rig.host.messages.isEmpty());
}

// ---------------------------------------------------------------- Off

void TestPulseGuidingEngine::offBeforeDelayedStart()
{
    EngineRig rig;
    rig.engine.Settings().raRate = 0.5;
    rig.engine.RequestStart();
    QVERIFY(rig.host.startPending);
    QCOMPARE(rig.host.Text(Field::RaOn), QString());
    rig.engine.GuidingOff();
    QVERIFY(!rig.host.startPending);
    QCOMPARE(rig.host.cancels, 1);
    QCOMPARE(rig.Commands(), (QStringList{"queue :Q#", "raw :RG2#"}));
    QCOMPARE(rig.timers.periodsHeld, 0);
}

void TestPulseGuidingEngine::offRightAfterStart()
{
    // "Off" within 100 ms after the start: no chain runs, and later page
    // timer ticks (the measuring tool's) never set PulseRunning.
    EngineRig rig;
    StartWorkedExample(rig);
    rig.engine.GuidingOff();
    QVERIFY(!rig.host.pageTimerRunning);
    QVERIFY(!rig.host.driftArmed);
    QCOMPARE(rig.timers.periodsHeld, 0);
    const qsizetype mark = rig.log.size();
    rig.engine.TickCount = 0;
    rig.RunSeconds(3);
    QVERIFY(!rig.engine.IsPulseRunning());
    QVERIFY(rig.Commands(mark).isEmpty());
}

void TestPulseGuidingEngine::offWhileRunning()
{
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunSeconds(3);
    rig.timers.AdvanceTo(rig.timers.now + 13); // in the middle of the pulses
    QVERIFY(rig.timers.PendingCount() == 2);
    const qsizetype mark = rig.log.size();
    rig.engine.GuidingOff();
    QCOMPARE(rig.timers.PendingCount(), 0u);
    QCOMPARE(rig.Commands(mark), (QStringList{"queue :Q#", "raw :RG2#"}));
    QVERIFY(rig.Since(mark).indexOf(QStringLiteral("end 1")) < rig.Since(mark).indexOf(QStringLiteral("queue :Q#")));
    rig.RunSeconds(2);
    QCOMPARE(rig.Commands(mark).size(), 2);
    // The last plan stays.
    QVERIFY(rig.engine.OnMs(PulseGuidingEngine::Ra) > 0);
}

void TestPulseGuidingEngine::restartWithNewRate()
{
    // A rate changed while running: stop, then the delayed start again; the
    // page timer keeps ticking and the new plan takes over.
    EngineRig rig;
    StartWorkedExample(rig);
    rig.RunSeconds(2);
    rig.engine.Settings().raRate = 1.0;
    rig.engine.StopPulseTimers();
    rig.engine.RequestStart();
    QVERIFY(rig.host.startPending);
    QVERIFY(!rig.engine.IsPulseRunning());
    const qsizetype mark = rig.log.size();
    rig.RunTicks(7);
    QVERIFY(rig.Commands(mark).isEmpty());
    rig.engine.StartPulseGuiding();
    rig.RunTicks(2);
    QCOMPARE(rig.engine.OnMs(PulseGuidingEngine::Ra), 53);
    QVERIFY(rig.Since(mark).contains(QStringLiteral("arm RA 53")));
    QCOMPARE(rig.timers.periodsHeld, 1);
}

void TestPulseGuidingEngine::noWriteAfterStopOnRealTimers()
{
    // Before: a callback that had passed its running check could write a
    // move after "Off" had queued ":Q#", leaving the mount moving.
    struct TimedOutput final : PulseGuideOutput {
        std::atomic<bool> stopped{false};
        std::atomic<int> writesAfterStop{0};
        std::atomic<int> writes{0};
        void QueueCommand(const QByteArray&) override {}
        void SendRaRate(double) override {}
        void SendDecRate(double) override {}
        void WriteRaw(const char*, int length) override
        {
            if (length != 4)
                return;
            writes.fetch_add(1);
            if (stopped.load())
                writesAfterStop.fetch_add(1);
        }
        bool ManualMoveActive() const override { return false; }
    };
    EventLog log;
    RecordingHost host(log);
    TimedOutput output;
    PrecisePulseTimerService timers;
    PulseGuidingEngine engine(timers, output, host);
    engine.Settings().raRate = 12.0; // 1x: 160/40 ms
    engine.Settings().decRate = 12.0;
    engine.Settings().maxPulsesPerSec = 10; // 80/20 ms
    std::mt19937 random(7);
    for (int round = 0; round < 30; ++round) {
        output.stopped = false;
        engine.StartPulseGuiding();
        engine.Tick();
        engine.Tick();
        engine.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 40000));
        engine.StopPulseTimers();
        output.stopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    QVERIFY(output.writes.load() >= 60);
    QCOMPARE(output.writesAfterStop.load(), 0);
}

// ---------------------------------------------------------------- offset rates

void TestPulseGuidingEngine::offsetRateMode()
{
    EngineRig rig;
    rig.engine.OffsetRateMode = true;
    rig.engine.Settings().raRate = 0.5;
    rig.engine.Settings().decRate = -0.2;
    rig.engine.RequestStart();
    QCOMPARE(rig.Commands(), (QStringList{"queue :RD -0.0133#", "queue :RR +0.0333#"}));
    QVERIFY(!rig.host.startPending);
    QCOMPARE(rig.host.Text(Field::RaCommanded), QStringLiteral("0.50000"));
    QCOMPARE(rig.host.Text(Field::DecCommanded), QStringLiteral("-0.20000"));
    for (Field f : {Field::RaOn, Field::RaOff, Field::RaPulses, Field::DecOn, Field::DecOff, Field::DecPulses})
        QCOMPARE(rig.host.Text(f), QStringLiteral("N/A"));
    QCOMPARE(rig.timers.PendingCount(), 0u);

    // A changed rate while on: only its own command.
    rig.engine.Settings().decRate = 1.5;
    qsizetype mark = rig.log.size();
    rig.engine.SendOffsetRate(PulseGuidingEngine::Dec);
    QCOMPARE(rig.Commands(mark), QStringList{"queue :RD +0.1000#"});
    QCOMPARE(rig.host.Text(Field::DecCommanded), QStringLiteral("1.50000"));

    mark = rig.log.size();
    rig.engine.GuidingOff();
    QCOMPARE(rig.Commands(mark),
             (QStringList{"queue :Q#", "raw :RG2#", "queue :RD +0.0000#", "queue :RR +0.0000#"}));
    QCOMPARE(rig.host.Text(Field::RaCommanded), QString());
    QCOMPARE(rig.host.Text(Field::RaOn), QString());
}

// ---------------------------------------------------------------- smooth correction

void TestPulseGuidingEngine::stepperKeepsMotionAndTimetable_data()
{
    QTest::addColumn<double>("motionPerSecond");
    QTest::addColumn<int>("pulses");
    QTest::newRow("worked example RA: 133.33 ms in 5") << 0.5 * PulsePlan::kMsPerArcSecAt1X / 0.25 << 5;
    QTest::newRow("worked example Dec: 53.33 ms in 5") << 0.2 * PulsePlan::kMsPerArcSecAt1X / 0.25 << 5;
    QTest::newRow("RA 0.1: 26.67 ms in 2") << 0.1 * PulsePlan::kMsPerArcSecAt1X / 0.25 << 2;
    QTest::newRow("period 333.33 ms") << 100.0 << 3;
    QTest::newRow("0.001\"/s: 0.27 ms in 1") << 0.001 * PulsePlan::kMsPerArcSecAt1X / 0.25 << 1;
    QTest::newRow("12\"/s at 1x: 800 ms in 5") << 12.0 * PulsePlan::kMsPerArcSecAt1X << 5;
    QTest::newRow("max pulses 1: 133.33 ms in 1") << 0.5 * PulsePlan::kMsPerArcSecAt1X / 0.25 << 1;
    QTest::newRow("7 pulses of 14.29 ms") << 100.0 << 7;
    QTest::newRow("motion fills the period") << 1000.0 << 5;
}

void TestPulseGuidingEngine::stepperKeepsMotionAndTimetable()
{
    // Timers exactly on time: every run of n pulses moves within 1 ms of the
    // motion per second, the commanded total stays within half a
    // millisecond of the exact total, and the pulses start on the 1000/n
    // timetable to the millisecond, for days' worth of pulses.
    QFETCH(double, motionPerSecond);
    QFETCH(int, pulses);
    PulsePlan::PulseStepper stepper(motionPerSecond, pulses);
    const double period = 1000.0 / pulses;
    const double perPulse = motionPerSecond / pulses;
    std::vector<double> motion;
    long long startMs = 0;
    double worstAhead = 0.0, worstWindow = 0.0, worstStart = 0.0;
    const int count = 200000;
    for (int k = 0; k < count; ++k) {
        worstStart = qMax(worstStart, qAbs(double(startMs) - k * period));
        const PulsePlan::PulseStepper::Pulse p = stepper.Next(double(startMs));
        QVERIFY(p.onMs >= 0);
        QVERIFY(p.offMs > 0 || p.onMs > 0);
        const int onDelay = qMax(p.onMs, 1);
        const int offDelay = qMax(p.offMs, 1);
        // An off time of 0 leaves the mount moving through the 1 ms wait.
        motion.push_back(p.offMs == 0 ? p.onMs + 1 : p.onMs);
        startMs += onDelay + offDelay;
        worstAhead = qMax(worstAhead, qAbs(stepper.MotionAheadMs()));
        if (k + 1 >= pulses) {
            double window = 0.0;
            for (int j = k + 1 - pulses; j <= k; ++j)
                window += motion[std::size_t(j)];
            worstWindow = qMax(worstWindow, qAbs(window - motionPerSecond));
        }
    }
    double total = 0.0;
    for (double m : motion)
        total += m;
    QVERIFY2(qAbs(total - count * perPulse) < 1.0, qPrintable(QString::number(total - count * perPulse)));
    QVERIFY2(worstAhead <= 0.5 + 1e-9, qPrintable(QString::number(worstAhead)));
    QVERIFY2(worstWindow <= 1.0 + 1e-9, qPrintable(QString::number(worstWindow)));
    QVERIFY2(worstStart <= 1.0, qPrintable(QString::number(worstStart)));
}

void TestPulseGuidingEngine::stepperCatchesUpLateTimerWithoutDrift()
{
    // Every one-shot up to 3 ms late: the pulses still start on the
    // timetable (each off time absorbs the lateness), so after an hour the
    // train has not fallen behind, and the motion stays on the exact total.
    PulsePlan::PulseStepper stepper(133.333333, 5);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0.0, 3.0);
    double startMs = 0.0;
    double worstBehind = 0.0;
    const int count = 5 * 3600;
    for (int k = 0; k < count; ++k) {
        worstBehind = qMax(worstBehind, startMs - k * 200.0);
        const PulsePlan::PulseStepper::Pulse p = stepper.Next(startMs);
        startMs += qMax(p.onMs, 1) + late(random) + qMax(p.offMs, 1) + late(random);
        QVERIFY(qAbs(stepper.MotionAheadMs()) <= 0.5 + 1e-9);
    }
    QVERIFY2(worstBehind < 7.0, qPrintable(QString::number(worstBehind)));
}

void TestPulseGuidingEngine::stepperDropsTimetableAfterLongStall()
{
    // A machine that stalls for five seconds: the train starts afresh rather
    // than cramming 25 missed pulses back to back into the mount.
    PulsePlan::PulseStepper stepper(133.333333, 5);
    double startMs = 0.0;
    for (int k = 0; k < 10; ++k) {
        const PulsePlan::PulseStepper::Pulse p = stepper.Next(startMs);
        startMs += p.onMs + p.offMs;
    }
    startMs += 5000.0;
    for (int k = 0; k < 10; ++k) {
        const PulsePlan::PulseStepper::Pulse p = stepper.Next(startMs);
        QVERIFY2(p.onMs + p.offMs >= 199, qPrintable(QString::number(p.onMs + p.offMs)));
        startMs += p.onMs + p.offMs;
    }
    QVERIFY(qAbs(stepper.MotionAheadMs()) <= 0.5 + 1e-9);
}

void TestPulseGuidingEngine::stepperTakesLateStopsOffTheNextPulses()
{
    // Stops that come up to 3 ms late move the mount that much further; the
    // next pulse is shortened by it, so the motion really made stays within
    // half a millisecond of the exact total after every pulse planned, for
    // an hour of pulses (without the measurement it would run ahead by
    // 1.5 ms a pulse, 27 s in the hour).
    PulsePlan::PulseStepper stepper(133.333333, 5);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> late(0.0, 3.0);
    double made = 0.0, startMs = 0.0;
    const int count = 5 * 3600;
    for (int k = 0; k < count; ++k) {
        const PulsePlan::PulseStepper::Pulse p = stepper.Next(startMs);
        QVERIFY(qAbs(made + p.onMs - (k + 1) * 133.333333 / 5) <= 0.5 + 1e-6);
        const double extra = late(random);
        made += p.onMs + extra;
        stepper.NoteMotionError(extra);
        startMs += p.onMs + extra + p.offMs;
    }
    QVERIFY2(qAbs(made - count * 133.333333 / 5) <= 3.5, qPrintable(QString::number(made - count * 133.333333 / 5)));
}

namespace {

// The engine on the virtual clock with the time of every pulse write.
struct TimedRig {
    struct TimedOutput final : PulseGuideOutput {
        explicit TimedOutput(const FakeTimers& timers) : clock(timers) {}
        void QueueCommand(const QByteArray&) override {}
        void SendRaRate(double) override {}
        void SendDecRate(double) override {}
        void WriteRaw(const char* text, int length) override
        {
            if (length == 4)
                writes.push_back({clock.now, QByteArray(text, length)});
        }
        bool ManualMoveActive() const override { return false; }
        struct Write {
            std::uint64_t atMs;
            QByteArray command;
        };
        const FakeTimers& clock;
        std::vector<Write> writes;
    };

    EventLog log;
    FakeTimers timers{log};
    TimedOutput output{timers};
    RecordingHost host{log};
    PulseGuidingEngine engine{timers, output, host};

    void RunTicks(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            timers.AdvanceTo(timers.now + PulseGuidingEngine::kPageTimerPeriodMs);
            engine.Tick();
        }
    }

    // The moves of one axis as [start, end) intervals on the virtual clock.
    std::vector<std::pair<double, double>> Moves(bool ra) const
    {
        std::vector<std::pair<double, double>> moves;
        double movingSince = -1.0;
        for (const TimedOutput::Write& w : output.writes) {
            const bool isRa = w.command == ":Me#" || w.command == ":Mw#" || w.command == ":Qe#";
            if (isRa != ra)
                continue;
            const bool stop = w.command.startsWith(":Q");
            if (!stop && movingSince < 0)
                movingSince = double(w.atMs);
            else if (stop && movingSince >= 0) {
                moves.push_back({movingSince, double(w.atMs)});
                movingSince = -1.0;
            }
        }
        return moves;
    }
};

// Milliseconds of motion within [from, to).
double MotionWithin(const std::vector<std::pair<double, double>>& moves, double from, double to)
{
    double sum = 0.0;
    for (const auto& [start, end] : moves)
        sum += qMax(0.0, qMin(end, to) - qMax(start, from));
    return sum;
}

} // namespace

void TestPulseGuidingEngine::smoothKeepsEverySecond_data()
{
    QTest::addColumn<double>("ra");
    QTest::addColumn<double>("dec");
    QTest::addColumn<int>("maxPulses");
    QTest::newRow("worked example") << 0.5 << -0.2 << 5;
    QTest::newRow("0.001\"/s") << 0.001 << 0.0 << 5;
    QTest::newRow("12\"/s at 1x") << 12.0 << 3.0 << 5;
    QTest::newRow("maximum pulses 1") << 0.5 << -0.2 << 1;
}

void TestPulseGuidingEngine::smoothKeepsEverySecond()
{
    // Ten minutes on the virtual clock, as the mount would see the writes:
    // every second of each chain moves within 1 ms of the plan, and at every
    // pulse boundary the motion since the chain's start is within 1 ms of the
    // exact motion for that time. The display keeps its fields and formats.
    QFETCH(double, ra);
    QFETCH(double, dec);
    QFETCH(int, maxPulses);
    TimedRig rig;
    GuideSettings& s = rig.engine.Settings();
    s.raRate = ra;
    s.decRate = dec;
    s.maxPulsesPerSec = maxPulses;
    s.correction = PulseCorrection::Smooth;
    rig.engine.StartPulseGuiding();
    const int seconds = 600;
    rig.RunTicks(seconds * PulseGuidingEngine::kTicksPerSecond + 1);

    for (const bool isRa : {true, false}) {
        const PulseGuidingEngine::Axis axis = isRa ? PulseGuidingEngine::Ra : PulseGuidingEngine::Dec;
        const double motion = rig.engine.MotionPerSecond(axis);
        const double period = 1000.0 / rig.engine.PulsesPerSecond(axis);
        const double chainStart = isRa ? 200.0 : 300.0; // ticks 1 and 2
        const auto moves = rig.Moves(isRa);
        if (motion == 0.0) {
            QVERIFY(moves.empty());
            continue;
        }
        QVERIFY(!moves.empty());
        // The first pulse may have an on time of 0 (nothing written).
        QCOMPARE(std::fmod(moves.front().first - chainStart, period), 0.0);
        double worstSecond = 0.0, worstTotal = 0.0;
        for (int k = 0; k + 1 < seconds; ++k) {
            const double from = chainStart + 1000.0 * k;
            worstSecond = qMax(worstSecond, qAbs(MotionWithin(moves, from, from + 1000.0) - motion));
        }
        for (double at = chainStart; at < chainStart + 1000.0 * (seconds - 1); at += period)
            worstTotal = qMax(worstTotal, qAbs(MotionWithin(moves, chainStart, at) - (at - chainStart) / 1000.0 * motion));
        const QByteArray what = QByteArray(isRa ? "RA" : "Dec") + " second " + QByteArray::number(worstSecond)
                                + " total " + QByteArray::number(worstTotal);
        QVERIFY2(worstSecond <= 1.0 + 1e-9, what.constData());
        QVERIFY2(worstTotal < 1.0, what.constData());
    }
    QCOMPARE(rig.host.Text(Field::Time), QStringLiteral("600 Secs"));
    QVERIFY(rig.host.Text(Field::RaOn).endsWith(QLatin1String("  mSecs")));
    QVERIFY2(rig.host.Text(Field::RaPulses).endsWith(QLatin1String("/sec)")), qPrintable(rig.host.Text(Field::RaPulses)));
}

void TestPulseGuidingEngine::smoothIsTakenAtStart()
{
    // The correction chosen while guiding runs waits for the next start: the
    // smooth chain is not pushed about by the once-a-second correction
    // (which would lengthen a 27 ms pulse by tens of ms in the first
    // seconds), and the pulse plan stays with its whole milliseconds.
    EngineRig rig;
    rig.engine.Settings().correction = PulseCorrection::Smooth;
    StartWorkedExample(rig);
    rig.engine.Settings().correction = PulseCorrection::OnceASecond;
    rig.RunTicks(1);
    int minOn = 1000, maxOn = 0;
    for (int i = 0; i < 50; ++i) {
        rig.RunTicks(1);
        minOn = qMin(minOn, rig.engine.OnMs(PulseGuidingEngine::Ra));
        maxOn = qMax(maxOn, rig.engine.OnMs(PulseGuidingEngine::Ra));
    }
    QCOMPARE(minOn, 26);
    QCOMPARE(maxOn, 27);
    // A new start takes the new choice: after its first second the
    // correction has moved the on time away from the plan's whole
    // milliseconds.
    rig.engine.StopPulseTimers();
    StartWorkedExample(rig);
    rig.RunTicks(1);
    rig.RunTicks(10);
    const int on = rig.engine.OnMs(PulseGuidingEngine::Ra);
    QVERIFY2(on < 26 || on > 27, qPrintable(QString::number(on)));
}

void TestPulseGuidingEngine::timerLatenessShownEverySecond()
{
    EngineRig rig;
    rig.timers.lateness = {2400, 0.046, 1.234};
    StartWorkedExample(rig);
    rig.RunTicks(1);
    QCOMPARE(rig.host.Text(Field::TimerLateness), QString()); // the tick that starts the run
    rig.RunSeconds(1);
    QCOMPARE(rig.host.Text(Field::TimerLateness), QStringLiteral("median 0.05, worst 1.23 ms"));
    rig.timers.lateness = {};
    rig.RunSeconds(1);
    QCOMPARE(rig.host.Text(Field::TimerLateness), QStringLiteral("no pulses"));
    // "On" clears it with the other status fields; offset-rate mode has none.
    rig.engine.GuidingOff();
    rig.engine.RequestStart();
    QCOMPARE(rig.host.Text(Field::TimerLateness), QString());
    rig.engine.GuidingOff();
    rig.engine.OffsetRateMode = true;
    rig.engine.RequestStart();
    QCOMPARE(rig.host.Text(Field::TimerLateness), QStringLiteral("N/A"));
}

QTEST_GUILESS_MAIN(TestPulseGuidingEngine)
#include "tst_pulseguidingengine.moc"
