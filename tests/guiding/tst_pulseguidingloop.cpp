// Closed loop: the whole program guides the virtual mount at RA +0.5"/s and
// Dec -0.2"/s for 120 s, and the mount's own motion summary is compared
// with the motion the engine commanded and with the rates asked for.
//
// What the program decides is held tightly: the motion the engine commanded
// (the sum of the pulse lengths it planned) must come within 2.5 % of the
// request. The engine's once-a-second correction closes in on the request
// slowly: on ideal timing the motion commanded since the start still swings
// about +-1.5 % around the request near 120 s (-0.9 % RA and -0.6 % Dec at
// the stop) and stays within 2.5 % after the first minute.
//
// What the pseudo-terminal and the scheduler add is held loosely: the mount
// must have moved the commanded way by between half and one and a half times
// what was commanded (pulses that never arrived, or moved the wrong axis or
// way, fail); how close it came is the machine's load (an 11 ms pulse carried
// late by a busy machine moves the mount more or less: 12.7 % off in Dec with
// two busy processes beside six suites). Both figures are printed; bench_pulse_edges and bench_pulse_correction measure
// the timing at the mount closely (quiet machine: -0.02 % RA, -0.12 % Dec).

#include "SimGuidingRig.h"

#include <QLabel>
#include <QTest>

class TestPulseGuidingLoop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("MARROWTIDE_SIM"))
            QSKIP("MARROWTIDE_SIM is not set");
    }
    void guideFor120Seconds();
};

void TestPulseGuidingLoop::guideFor120Seconds()
{
    constexpr double kRaRate = 0.5;   // arc-seconds per second
    constexpr double kDecRate = -0.2;
    constexpr std::uint32_t kTicks = 1200; // 120 s of the page timer

    SimGuidingRig rig({QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--pier-side"),
                       QStringLiteral("west")});
    QVERIFY(rig.Ready());
    rig.SetRates(QString::number(kRaRate), QString::number(kDecRate));
    rig.guider->OnGuidingOn();
    PulseGuidingEngine& engine = rig.guider->Engine();
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->IsPulseRunning(), SimGuidingRig::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(engine.TickCount >= kTicks, 200000);
    // Stop between pulses (both chains in their off phase: an odd count of
    // phases), so that no pulse is cut short or left running.
    QTRY_VERIFY_WITH_TIMEOUT(engine.PhaseCount(PulseGuidingEngine::Ra) % 2 == 1
                                 && engine.PhaseCount(PulseGuidingEngine::Dec) % 2 == 1,
                             SimGuidingRig::kWaitMs);
    const double commandedRa = engine.TotalOnMs(PulseGuidingEngine::Ra) * engine.GuideRateMultiple * 0.015;
    const double commandedDec = -(engine.TotalOnMs(PulseGuidingEngine::Dec) * engine.GuideRateMultiple * 0.015);
    // The engine's own clock: the page timer's ticks since the start.
    const double engineSeconds = double(engine.TickCount) / PulseGuidingEngine::kTicksPerSecond;
    const QString shownRa = rig.guider->findChild<QLabel*>(QStringLiteral("raCommanded"))->text();
    const QString shownDec = rig.guider->findChild<QLabel*>(QStringLiteral("decCommanded"))->text();
    rig.guider->OnGuidingOff();
    QVERIFY(rig.WaitForCommand(":Q#"));
    const QHash<QString, QString> summary = rig.sim.Stop();

    const int firstRa = rig.IndexOf(":Me#");
    const int firstDec = rig.IndexOf(":Ms#");
    const int reset = rig.IndexOf(":RG2#", firstRa);
    QVERIFY(firstRa >= 0 && firstDec >= 0 && reset > firstRa);
    const QList<SimGuidingRig::Command> all = rig.Commands();
    const double raSeconds = all[reset].time - all[firstRa].time;
    const double decSeconds = all[reset].time - all[firstDec].time;
    const double raMoved = summary.value(QStringLiteral("ra_guide_arcsec")).toDouble();
    const double decMoved = summary.value(QStringLiteral("dec_guide_arcsec")).toDouble();
    const double raWanted = kRaRate * raSeconds;
    const double decWanted = kDecRate * decSeconds;

    qInfo("RA : moved %.3f\" in %.3f s = %.5f\"/s; asked %.3f\" (%+.2f %%); engine commanded %.3f\" "
          "(mount %+.2f %% of it); shown %s",
          raMoved, raSeconds, raMoved / raSeconds, raWanted, 100 * (raMoved / raWanted - 1), commandedRa,
          100 * (raMoved / commandedRa - 1), qPrintable(shownRa));
    qInfo("Dec: moved %.3f\" in %.3f s = %.5f\"/s; asked %.3f\" (%+.2f %%); engine commanded %.3f\" "
          "(mount %+.2f %% of it); shown %s",
          decMoved, decSeconds, decMoved / decSeconds, decWanted, 100 * (decMoved / decWanted - 1), commandedDec,
          100 * (decMoved / commandedDec - 1), qPrintable(shownDec));

    const double raPlanned = commandedRa / (kRaRate * engineSeconds) - 1;
    const double decPlanned = commandedDec / (kDecRate * engineSeconds) - 1;
    qInfo("engine: commanded %+.2f %% RA, %+.2f %% Dec of the request over its own %.1f s", 100 * raPlanned,
          100 * decPlanned, engineSeconds);

    // The engine's plan against the request, on the engine's clock.
    QVERIFY2(qAbs(raPlanned) < 0.025, qPrintable(QString::number(raPlanned)));
    QVERIFY2(qAbs(decPlanned) < 0.025, qPrintable(QString::number(decPlanned)));
    // The mount followed the pulses it was sent, the way they were sent.
    QVERIFY2(qAbs(raMoved / commandedRa - 1) < 0.5, qPrintable(QString::number(raMoved / commandedRa - 1)));
    QVERIFY2(qAbs(decMoved / commandedDec - 1) < 0.5, qPrintable(QString::number(decMoved / commandedDec - 1)));
}

QTEST_MAIN(TestPulseGuidingLoop)
#include "tst_pulseguidingloop.moc"
