// Pulse guiding against the virtual mount, read from the mount's own record
// of the commands it parsed: the guide speed and then the two alternating
// pulse trains with their planned lengths, the stop commands of "Off" with
// nothing after them, and the offset rates of firmware "F" and later.

#include "SimGuidingRig.h"

#include <QTest>

namespace {

// The first pulses' lengths as the mount received them include how late a
// busy machine carries each command through the pseudo-terminal: they are
// printed, not held. What the engine planned is held exactly;
// bench_pulse_edges measures the lengths at the mount closely.

// The move and stop commands of one axis: their times, and whether the
// first `count` of them alternate, beginning with a move. (Later, the
// correction may shorten a phase to nothing, and a phase of 0 ms writes no
// command.)
struct Train {
    QList<double> moves;
    QList<double> stops;
    QByteArray order; // "MSMS..."
    bool AlternatesFor(int count) const
    {
        if (order.size() < count)
            return false;
        for (int i = 0; i < count; ++i) {
            if (order[i] != (i % 2 ? 'S' : 'M'))
                return false;
        }
        return true;
    }
};

Train TrainOf(const QList<SimGuidingRig::Command>& commands, const QByteArray& move, const QByteArray& stop)
{
    Train t;
    for (const SimGuidingRig::Command& c : commands) {
        if (c.text == move) {
            t.moves.append(c.time);
            t.order.append('M');
        } else if (c.text == stop) {
            t.stops.append(c.time);
            t.order.append('S');
        }
    }
    return t;
}

} // namespace

class TestPulseGuidingSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("MARROWTIDE_SIM"))
            QSKIP("MARROWTIDE_SIM is not set");
    }
    void pulseModeByteLog();
    void offsetRateByteLog();
    void watchdogEndsGuidingOnASilentMount();
};

void TestPulseGuidingSim::pulseModeByteLog()
{
    SimGuidingRig rig({QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--pier-side"),
                       QStringLiteral("west")});
    QVERIFY(rig.Ready());
    QVERIFY(!rig.guider->Engine().OffsetRateMode);
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    rig.guider->OnGuidingOn();
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->IsPulseRunning(), SimGuidingRig::kWaitMs);
    // The plan before the first correction (about a second after the
    // start): RA 27 ms on / 173 off, Dec 11 / 189, five pulses a second.
    const PulseGuidingEngine& engine = rig.guider->Engine();
    QCOMPARE(engine.OnMs(PulseGuidingEngine::Ra), 27);
    QCOMPARE(engine.OffMs(PulseGuidingEngine::Ra), 173);
    QCOMPARE(engine.OnMs(PulseGuidingEngine::Dec), 11);
    QCOMPARE(engine.OffMs(PulseGuidingEngine::Dec), 189);
    QTRY_VERIFY_WITH_TIMEOUT(engine.TickCount >= 35, SimGuidingRig::kWaitMs);
    rig.guider->OnGuidingOff();
    QVERIFY(rig.WaitForCommand(":RG2#"));
    QVERIFY(rig.WaitForCommand(":Q#"));
    QVERIFY(rig.WaitPolls(2, rig.IndexOf(":Q#")));
    rig.sim.Stop();

    const QList<SimGuidingRig::Command> all = rig.Commands();
    const int speed = rig.IndexOf(":RG0#");
    const int firstMove = rig.IndexOf(":Me#");
    QVERIFY(speed >= 0);
    QVERIFY(firstMove > speed);
    QCOMPARE(rig.IndexOf(":Mw#"), -1);
    QCOMPARE(rig.IndexOf(":Mn#"), -1); // negative Dec, west of the pier: south

    const Train ra = TrainOf(all, ":Me#", ":Qe#");
    const Train dec = TrainOf(all, ":Ms#", ":Qn#");
    QVERIFY2(ra.AlternatesFor(7), ra.order.constData());
    QVERIFY2(dec.AlternatesFor(7), dec.order.constData());
    QVERIFY2(ra.moves.size() >= 4, ra.order.constData());
    QVERIFY2(dec.moves.size() >= 4, dec.order.constData());
    // The Dec chain starts a tick (100 ms) after the RA chain.
    const double chainGapMs = (dec.moves[0] - ra.moves[0]) * 1000;
    qInfo("Dec chain %.1f ms after the RA chain", chainGapMs);
    QVERIFY2(chainGapMs > 0, qPrintable(QString::number(chainGapMs)));
    for (int i = 0; i < 3; ++i) {
        qInfo("pulse %d at the mount: RA %.1f/%.1f Dec %.1f/%.1f ms (planned 27/173, 11/189)", i,
              (ra.stops[i] - ra.moves[i]) * 1000, (ra.moves[i + 1] - ra.stops[i]) * 1000,
              (dec.stops[i] - dec.moves[i]) * 1000, (dec.moves[i + 1] - dec.stops[i]) * 1000);
    }
    // The chains run on a timetable of their own: three pulses take 600 ms
    // at the mount unless the line carried the first or the last one late,
    // which only the machine's load decides (seen: 1,338 ms at a load of 12).
    // Printed; the benchmarks measure it closely.
    const double raThreeMs = (ra.moves[3] - ra.moves[0]) * 1000;
    const double decThreeMs = (dec.moves[3] - dec.moves[0]) * 1000;
    qInfo("three pulses at the mount: RA %.1f ms, Dec %.1f ms (timetable 600)", raThreeMs, decThreeMs);
    // "Off": nothing of the chains after the speed is reset.
    const int reset = rig.IndexOf(":RG2#", firstMove);
    const int stopAll = rig.IndexOf(":Q#", firstMove);
    QVERIFY(reset > firstMove && stopAll > firstMove);
    for (int i = qMin(reset, stopAll); i < all.size(); ++i)
        QVERIFY2(!IsPulseCommand(all[i].text), all[i].text.constData());
}

void TestPulseGuidingSim::offsetRateByteLog()
{
    SimGuidingRig rig({QStringLiteral("--firmware"), QStringLiteral("G")});
    QVERIFY(rig.Ready());
    QVERIFY(rig.guider->Engine().OffsetRateMode);
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    rig.guider->OnGuidingOn();
    QVERIFY(rig.WaitForCommand(":RR +0.0333#"));
    const int dec = rig.IndexOf(":RD -0.0133#");
    QVERIFY(dec >= 0 && dec < rig.IndexOf(":RR +0.0333#"));
    QVERIFY(rig.WaitPolls(2, dec));
    rig.guider->OnGuidingOff();
    QVERIFY(rig.WaitForCommand(":RR +0.0000#", dec));
    const QHash<QString, QString> summary = rig.sim.Stop();

    const QList<SimGuidingRig::Command> all = rig.Commands();
    QList<QByteArray> off;
    for (int i = rig.IndexOf(":RR +0.0333#") + 1; i < all.size(); ++i) {
        if (all[i].text == ":RG2#" || all[i].text == ":Q#" || all[i].text.startsWith(":RD")
            || all[i].text.startsWith(":RR"))
            off << all[i].text;
    }
    QCOMPARE(off, (QList<QByteArray>{":RG2#", ":Q#", ":RD +0.0000#", ":RR +0.0000#"}));
    for (const SimGuidingRig::Command& c : all)
        QVERIFY2(!IsPulseCommand(c.text) && !c.text.startsWith(":RG0"), c.text.constData());
    // The mount drifted east and south while the rates were on.
    QVERIFY2(summary.value(QStringLiteral("ra_offset_arcsec")).toDouble() > 0,
             qPrintable(summary.value(QStringLiteral("ra_offset_arcsec"))));
    QVERIFY2(summary.value(QStringLiteral("dec_offset_arcsec")).toDouble() < 0,
             qPrintable(summary.value(QStringLiteral("dec_offset_arcsec"))));
}

// Regression: when the mount fell silent while pulse guiding, the busy
// check refused the watchdog's disconnect: polling stopped for good, the
// chains kept writing to a silent line and the window stayed "connected".
void TestPulseGuidingSim::watchdogEndsGuidingOnASilentMount()
{
    SimGuidingRig rig({QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--silent-after"),
                       QStringLiteral("6")});
    QVERIFY(rig.Ready());
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    rig.guider->OnGuidingOn();
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->IsPulseRunning(), SimGuidingRig::kWaitMs);
    QVERIFY(rig.WaitForCommand(":Qn#"));

    // Silent from the sixth second; the twelfth silent second disconnects.
    const QString message = QStringLiteral("Warning: Mount is not responding... Disconnecting");
    QTRY_VERIFY_WITH_TIMEOUT(rig.boxes.Texts().contains(message), 30000);
    QCOMPARE(rig.boxes.Texts(), QStringList{message});
    QVERIFY(!rig.sheet().IsConnected());
    QCOMPARE(rig.sheet().Tabs()->count(), 1);
    QCOMPARE(rig.sheet().Tabs()->tabText(0), QStringLiteral("Connect"));
    QVERIFY(!rig.guider->IsPulseRunning());
    QVERIFY(!rig.guider->IsGuidingOn());
    QVERIFY(!rig.app->link().IsPortOpen());

    // The record: pulses up to the end, then the stop commands, then nothing
    // of the chains.
    QTRY_VERIFY_WITH_TIMEOUT(rig.IndexOf(":RG2#", rig.IndexOf(":Q#")) >= 0, 5000);
    const QList<SimGuidingRig::Command> commands = rig.Commands();
    int stopAll = -1;
    for (int i = 0; i < commands.size(); ++i) {
        if (commands[i].text == ":Q#")
            stopAll = i;
    }
    QVERIFY(stopAll > 0);
    QVERIFY(rig.IndexOf(":RG2#", stopAll) > stopAll);
    bool pulsedBefore = false;
    for (int i = 0; i < stopAll; ++i)
        pulsedBefore |= IsPulseCommand(commands[i].text);
    QVERIFY(pulsedBefore);
    for (int i = stopAll; i < commands.size(); ++i)
        QVERIFY2(!IsPulseCommand(commands[i].text), commands[i].text.constData());
}

QTEST_MAIN(TestPulseGuidingSim)
#include "tst_pulseguidingsim.moc"
