// The rate measuring tool without a window: readings into movements and
// rates, the live display's formats, the wrap across 0 h, the fresh start
// of each axis, and the results dialog with its inversion settings and
// "Use" buttons.

#include "guiding/DriftMeasure.h"
#include "guiding/MeasureResultDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {

RaValue Ra(int h, int m, int s, int d) { return {h, m, s, d}; }
// South is a flag of its own because 0 degrees cannot carry a sign: -00*30:00 is Dec(0, 30, 0,
// true).
DecValue Dec(int g, int m, int s, bool south = false) { return {g, m, s, south}; }

QString Field(const QDialog& dialog, const char* name)
{
    auto* field = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    // A field that is not found yields a text with its name, so the comparison fails with a
    // readable message and not on a null pointer.
    return field ? field->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

class TestDriftMeasure : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest calls this before every test function and data row, so inversion settings stored by
    // one do not reach the next. initTestCase has set the store's names by then.
    void init() { QSettings().clear(); }

    void raWrap_data();
    void raWrap();
    void decFromReplies_data();
    void decFromReplies();
    void liveDisplay();
    void liveRateWhileGuiding();
    void eachAxisStartsFresh();
    void notArmedTakesNothing();
    void timeIsTheClocks();
    void resultsDialog_data();
    void resultsDialog();
    void inversionStoredAndShown();
    void useButtons_data();
    void useButtons();
};

void TestDriftMeasure::timeIsTheClocks()
{
    // Before, time was the count of the page's 100 ms timer ticks: a busy
    // window that skipped ticks measured too short a time and too fast a
    // drift.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
    // The clock is a function that captures now by reference, so adding to now moves the tool's
    // time.
    DriftMeasure drift([&now] { return now; });
    drift.Arm();
    now += std::chrono::milliseconds(1000);
    QVERIFY(!drift.OnRaNow(RaValue{10, 0, 0, 0}, false)); // the start reading, at 10 ticks
    QVERIFY(!drift.OnDecNow(DecValue{20, 0, 0, false}, false));
    // 1000 + 9040 ms are 10040 ms, which give 100 whole ticks of 100 ms; the start reading came at
    // tick 10, which leaves 90.
    now += std::chrono::milliseconds(9040); // however few timer ticks came
    QVERIFY(drift.OnRaNow(RaValue{10, 0, 1, 5}, false));
    QVERIFY(drift.OnDecNow(DecValue{20, 0, 30, false}, false));
    QCOMPARE(drift.ClockTicks(), 100u);
    const DriftMeasure::Result result = drift.Stop();
    QCOMPARE(result.raTicks, 90);
    // RA movement counts tenths of a second of time: 1 s and 5 tenths are 15. Dec movement counts
    // arc seconds.
    QCOMPARE(result.raMovement, 15);
    QCOMPARE(result.decTicks, 90);
    QCOMPARE(result.decMovement, 30L);
    // 1.5 s of time (22.5") in 9 s; 30" in 9 s.
    QCOMPARE(MeasuredRaRate(result.raMovement, result.raTicks, false), 2.5);
    QVERIFY(qAbs(MeasuredDecRate(result.decMovement, result.decTicks, false) - 30.0 / 9.0) < 1e-9);
    // Armed again, the clock starts again.
    drift.Arm();
    QCOMPARE(drift.ClockTicks(), 0u);
}

void TestDriftMeasure::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
}

void TestDriftMeasure::raWrap_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("wrapped");
    QTest::newRow("small") << 200 << 200;
    // A day is 864000 tenths of a second. 200 - 864000 is -863800, and adding a day gives 200
    // back.
    QTest::newRow("across 0 h forward") << 200 - 864000 << 200;
    QTest::newRow("across 0 h backward") << 864000 - 200 << -200;
    QTest::newRow("two hours, not wrapped") << 72000 << 72000;
    QTest::newRow("just over two hours") << 72001 << 72001;
    // The limit is 22 h, 792000 tenths: exactly that much stays as it is, and one tenth more
    // wraps, -792001 + 864000 = 71999.
    QTest::newRow("22 h back is 2 h forward, not wrapped") << -792000 << -792000;
    QTest::newRow("less than 2 h forward across 0 h wraps") << -792001 << 71999;
}

void TestDriftMeasure::raWrap()
{
    QFETCH(int, delta);
    QFETCH(int, wrapped);
    QCOMPARE(DriftMeasure::WrapRaDelta(delta), wrapped);
}

void TestDriftMeasure::decFromReplies_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("south");
    QTest::addColumn<int>("arcsec");
    QTest::newRow("+10*00:30") << 10 << 0 << 30 << false << 36030;
    QTest::newRow("-00*30:00") << 0 << 30 << 0 << true << -1800;
    // Degrees and flag are both negative here, yet the sign is applied once and to the whole: -(10
    // * 3600 + 30) = -36030. Adding the 30 to -36000 would give -35970.
    QTest::newRow("-10*00:30") << -10 << 0 << 30 << true << -36030;
    QTest::newRow("+90") << 90 << 0 << 0 << false << 324000;
}

void TestDriftMeasure::decFromReplies()
{
    QFETCH(int, degrees);
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QFETCH(bool, south);
    QFETCH(int, arcsec);
    QCOMPARE(DriftMeasure::DecArcSeconds(Dec(degrees, minutes, seconds, south)), arcsec);
}

void TestDriftMeasure::liveDisplay()
{
    DriftMeasure drift;
    drift.Arm();
    QVERIFY(!drift.OnRa(Ra(23, 59, 50, 0), 0, false));
    QVERIFY(!drift.OnDec(Dec(10, 0, 0), 0, false));
    // From 863900 tenths to 100 is -863800, wrapped to 200. A tenth of a second of time is 1.5",
    // which makes 300.0". With the last argument false the text is the movement, and the ticks do
    // not enter it.
    QCOMPARE(drift.OnRa(Ra(0, 0, 10, 0), 150, false), QStringLiteral("300.0 \""));
    QCOMPARE(drift.OnDec(Dec(10, 0, 30), 300, false), QStringLiteral("30 \""));
    const DriftMeasure::Result r = drift.Stop();
    QCOMPARE(r.raMovement, 200);
    QCOMPARE(r.raTicks, 150);
    QCOMPARE(r.decMovement, 30L);
    QCOMPARE(r.decTicks, 300);
    QVERIFY(!drift.IsArmed());
}

void TestDriftMeasure::liveRateWhileGuiding()
{
    // The rate is over the whole time since the start.
    DriftMeasure drift;
    drift.Arm();
    QVERIFY(!drift.OnRa(Ra(5, 0, 0, 0), 5, true));
    QVERIFY(!drift.OnDec(Dec(-20, 0, 0, true), 6, true));
    // The live rate divides by the whole tick count handed in, not by the ticks since the axis's
    // first reading: 15" in 100 ticks (10 s) is 1.50000, although RA started at tick 5. Stop()
    // does subtract the start tick.
    QCOMPARE(drift.OnRa(Ra(5, 0, 1, 0), 100, true), QStringLiteral("1.50000 \"/S"));
    QCOMPARE(drift.OnDec(Dec(-20, 0, 5, true), 100, true), QStringLiteral("-0.50000 \"/S"));
    // Zero ticks since the start: no division by zero.
    drift.Arm();
    QVERIFY(!drift.OnRa(Ra(5, 0, 0, 0), 0, true));
    QCOMPARE(drift.OnRa(Ra(5, 0, 1, 0), 0, true), QStringLiteral("0.00000 \"/S"));
}

void TestDriftMeasure::eachAxisStartsFresh()
{
    // Before, the axes shared the two start slots: with the first Dec reply
    // lost, two RA readings filled both, and Dec was measured from an
    // earlier run's start.
    DriftMeasure drift;
    drift.Arm();
    // The first run leaves both axes with a start and an end, Dec with 300" of movement, which
    // would show up in the next run if Arm() kept them.
    drift.OnRa(Ra(1, 0, 0, 0), 0, false);
    drift.OnDec(Dec(10, 0, 0), 0, false);
    drift.OnRa(Ra(1, 0, 1, 0), 50, false);
    drift.OnDec(Dec(10, 5, 0), 50, false);
    drift.Stop();

    drift.Arm();                          // the next run; its first Dec reply is lost
    QVERIFY(!drift.OnRa(Ra(2, 0, 0, 0), 3, false));
    QVERIFY(drift.OnRa(Ra(2, 0, 2, 0), 13, false));
    DriftMeasure::Result r = drift.Stop();
    QCOMPARE(r.raMovement, 20);
    QCOMPARE(r.raTicks, 10);
    QCOMPARE(r.decMovement, 0L);          // not 300" from the earlier run
    QCOMPARE(r.decTicks, 0);
    QCOMPARE(MeasuredDecRate(r.decMovement, r.decTicks, false), 0.0);

    // Dec's first reading of a run is its start, whenever it comes.
    drift.Arm();
    drift.OnRa(Ra(2, 0, 0, 0), 0, false);
    drift.OnRa(Ra(2, 0, 1, 0), 10, false);
    // RA already has two readings, but this is still Dec's start; the movement is 7" over the 10
    // ticks from 20 to 30.
    QVERIFY(!drift.OnDec(Dec(30, 0, 0), 20, false));
    QCOMPARE(drift.OnDec(Dec(30, 0, 7), 30, false), QStringLiteral("7 \""));
    r = drift.Stop();
    QCOMPARE(r.decMovement, 7L);
    QCOMPARE(r.decTicks, 10);

    // The connection going forgets everything.
    drift.Arm();
    drift.OnRa(Ra(3, 0, 0, 0), 0, false);
    drift.Reset();
    QVERIFY(!drift.IsArmed());
    QVERIFY(!drift.OnRa(Ra(3, 0, 1, 0), 10, false));
    // Stop() may be called without a run being armed and gives zero ticks, since the reading after
    // Reset() was not taken.
    r = drift.Stop();
    QCOMPARE(r.raTicks, 0);
}

void TestDriftMeasure::notArmedTakesNothing()
{
    DriftMeasure drift;
    QVERIFY(!drift.OnRa(Ra(1, 0, 0, 0), 0, false));
    QVERIFY(!drift.OnDec(Dec(1, 0, 0), 0, false));
    drift.Arm();
    drift.OnRa(Ra(1, 0, 0, 0), 0, false);
    drift.Disarm();
    // Disarm() ends the run even with a start already taken: the reading that would have been the
    // second is ignored.
    QVERIFY(!drift.OnRa(Ra(1, 0, 9, 0), 10, false));
}

void TestDriftMeasure::resultsDialog_data()
{
    QTest::addColumn<int>("raMove");
    QTest::addColumn<int>("raTicks");
    QTest::addColumn<int>("decMove");
    QTest::addColumn<int>("decTicks");
    QTest::addColumn<int>("invertDec");
    QTest::addColumn<QStringList>("fields"); // raMovement raTime raRate decMovement decTime decRate
    // 20 tenths are 30.0", 100 ticks are 10.0 s, so the rate is 3; RA is inverted by default,
    // which makes it -3.
    QTest::newRow("RA 20 tenths / 100 ticks, default inversion")
        << 20 << 100 << 0 << 0 << 0
        << QStringList{"30.0", "10.0", "-3.00000", "0", "0.0", "0.00000"};
    QTest::newRow("Dec 30\" / 300 ticks")
        << 0 << 0 << 30 << 300 << 0 << QStringList{"0.0", "0.0", "0.00000", "30", "30.0", "1.00000"};
    QTest::newRow("Dec 30\" / 300 ticks, inverted")
        << 0 << 0 << 30 << 300 << 1 << QStringList{"0.0", "0.0", "0.00000", "30", "30.0", "-1.00000"};
    // 300.0" in 15 s is 20, turned negative by RA's default; Dec is not inverted by default, so
    // -12" in 15 s stays -0.8.
    QTest::newRow("across 0 h") << 200 << 150 << -12 << 150 << 0
                                << QStringList{"300.0", "15.0", "-20.00000", "-12", "15.0", "-0.80000"};
}

void TestDriftMeasure::resultsDialog()
{
    QFETCH(int, raMove);
    QFETCH(int, raTicks);
    QFETCH(int, decMove);
    QFETCH(int, decTicks);
    QFETCH(int, invertDec);
    QFETCH(QStringList, fields);
    // Stored before the dialog is built, so that it starts with this choice. The RA key stays
    // unset, which leaves RA at its default.
    QSettings().setValue(QStringLiteral("Settings/MeasureInvertDec"), invertDec);
    // The result's order is Dec ticks, Dec movement, RA ticks, RA movement, the reverse of the
    // table's columns. All four are plain numbers, so a mix-up would compile.
    CMeasureResultDialog dialog({decTicks, decMove, raTicks, raMove});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Marrowtide - Measured Rates Results"));
    const QStringList shown{Field(dialog, "raMovement"), Field(dialog, "raTime"),   Field(dialog, "raRate"),
                            Field(dialog, "decMovement"), Field(dialog, "decTime"), Field(dialog, "decRate")};
    QCOMPARE(shown, fields);
}

void TestDriftMeasure::inversionStoredAndShown()
{
    CMeasureResultDialog dialog({300, 30, 100, 20});
    auto* invertRa = dialog.findChild<QCheckBox*>(QStringLiteral("invertRa"));
    auto* invertDec = dialog.findChild<QCheckBox*>(QStringLiteral("invertDec"));
    QVERIFY(invertRa && invertDec);
    QVERIFY(invertRa->isChecked());
    QVERIFY(!invertDec->isChecked());
    // click() acts as a user's click does; the choice is stored and the rate shown anew at once,
    // with the dialog still open.
    invertRa->click();
    invertDec->click();
    QCOMPARE(QSettings().value(QStringLiteral("Settings/MeasureInvertRA")).toInt(), 0);
    QCOMPARE(QSettings().value(QStringLiteral("Settings/MeasureInvertDec")).toInt(), 1);
    QCOMPARE(Field(dialog, "raRate"), QStringLiteral("3.00000"));
    QCOMPARE(Field(dialog, "decRate"), QStringLiteral("-1.00000"));
    // Movements are shown as measured.
    QCOMPARE(Field(dialog, "raMovement"), QStringLiteral("30.0"));
    QCOMPARE(Field(dialog, "decMovement"), QStringLiteral("30"));
    // A second dialog on the same result takes the stored choice and so starts with RA not
    // inverted.
    CMeasureResultDialog again({300, 30, 100, 20});
    QCOMPARE(Field(again, "raRate"), QStringLiteral("3.00000"));
}

void TestDriftMeasure::useButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("useRa");
    QTest::addColumn<bool>("useDec");
    QTest::newRow("Use Both Rates") << "useBoth" << true << true << true;
    QTest::newRow("Use RA Rate") << "useRa" << true << true << false;
    QTest::newRow("Use Dec Rate") << "useDec" << true << false << true;
    QTest::newRow("Cancel") << "cancel" << false << false << false;
}

void TestDriftMeasure::useButtons()
{
    QFETCH(QString, button);
    QFETCH(bool, accepted);
    QFETCH(bool, useRa);
    QFETCH(bool, useDec);
    CMeasureResultDialog dialog({300, 30, 100, 20});
    // show() does not block as exec() would, so the click can follow, and the result stays
    // readable after the dialog has closed.
    dialog.show();
    dialog.findChild<QPushButton*>(button)->click();
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(dialog.Rates().useRa, useRa);
    QCOMPARE(dialog.Rates().useDec, useDec);
    // The rates handed back are the ones shown.
    QCOMPARE(dialog.Rates().raRate, -3.0);
    // The rates are the same after Cancel, so a caller has to go by the result or the two flags
    // before using them.
    QCOMPARE(dialog.Rates().decRate, 1.0);
}

QTEST_MAIN(TestDriftMeasure)
#include "tst_driftmeasure.moc"
