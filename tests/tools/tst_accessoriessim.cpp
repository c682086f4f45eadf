// The focuser and backlash test 1 against the virtual mount: the bytes on
// the line from its record, in order, with the times printed as figures.

#include "AppRig.h"
#include "NamedChild.h"
#include "SimHarness.h"

#include "tools/BacklashTestDialog.h"
#include "tools/FocusButton.h"
#include "tools/PemPage.h"
#include "tools/TpointPage.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

using simtest::RecordLine;
using simtest::SimProcess;

// Operates the program's focuser buttons and backlash dialog as a user would, then compares the
// commands that reached a simulator process with the expected sequence. Each run gets a new
// program and simulator from START_SIM_PEM. A case notes the length of the command record before
// it acts and afterwards looks only at the lines added since. The record can lag behind the
// program, so the cases wait for the closing command before they compare. Measured times are
// printed and not asserted.
constexpr int kWaitMs = 5000;

// The program on a freshly started virtual mount, the PEM/Other page shown.
struct SimPemRig {
    // If the simulator isn't serving, the constructor stops early and pem stays null;
    // START_SIM_PEM checks both flags before a case uses it.
    SimPemRig() : sim(QStringList{})
    {
        started = sim.IsServing();
        if (!started)
            return;
        // The override must be in place before OnConnect, so that the connection goes to the
        // simulator.
        SetDeviceOverride(1, sim.Device());
        rig.page().OnConnect();
        // A running poll timer is taken as the sign that connecting has finished.
        connected = QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); },
                                    kWaitMs);
        pem = rig.sheet().Page<CPemDialog>();
        rig.sheet().Tabs()->setCurrentWidget(pem);
    }
    // CMD lines from index from on whose bytes satisfy keep.
    QList<RecordLine> CommandsSince(qsizetype from, const std::function<bool(const QByteArray&)>& keep) const
    {
        QList<RecordLine> lines;
        // The index counts all CMD lines, so the list is cut before it is filtered. An index
        // counted on filtered lines would be wrong here.
        for (const RecordLine& line : sim.Events("CMD").mid(from))
            if (keep(line.bytes))
                lines << line;
        return lines;
    }
    // Declared ahead of rig, so it starts first and is destroyed last: the program shuts down
    // while its device still exists.
    SimProcess sim;
    AppRig rig;
    bool started = false;
    bool connected = false;
    CPemDialog* pem = nullptr;
};

// Keeps the focuser's commands and leaves out those of the polling that goes on meanwhile.
bool IsFocus(const QByteArray& c)
{
    return c.startsWith(":F");
}

QList<QByteArray> Bytes(const QList<RecordLine>& lines)
{
    QList<QByteArray> bytes;
    for (const RecordLine& l : lines)
        bytes << l.bytes;
    return bytes;
}

// A macro, because QSKIP and QVERIFY return from the function they stand in, which must be the
// test itself. It also declares the rig in the caller's scope, so it can't be the body of an if
// without braces.
#define START_SIM_PEM(rigName)                                                 \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    SimPemRig rigName;                                                         \
    QVERIFY2(rigName.started, "the virtual mount did not start");              \
    QVERIFY(rigName.connected)

} // namespace

class TestAccessoriesSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void focuserClickAndHold_data();
    void focuserClickAndHold();
    void backlashTest1_data();
    void backlashTest1();
    void screenshots();
};

void TestAccessoriesSim::focuserClickAndHold_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("plus");
    QTest::addColumn<int>("holdPulses"); // 0: a click
    QTest::newRow("click + slow") << false << true << 0;
    QTest::newRow("click - fast") << true << false << 0;
    QTest::newRow("hold + slow, 12 pulses") << false << true << 12;
    QTest::newRow("hold - fast, 12 pulses") << true << false << 12;
}

void TestAccessoriesSim::focuserClickAndHold()
{
    QFETCH(bool, fast);
    QFETCH(bool, plus);
    QFETCH(int, holdPulses);
    START_SIM_PEM(s);
    if (fast)
        Child<QRadioButton>(*s.pem, "focusFast")->click();
    CFocusButton* button = plus ? s.pem->FocusPlus() : s.pem->FocusMinus();
    const QByteArray move = plus ? ":F+#" : ":F-#";
    const qsizetype from = s.sim.Events("CMD").size();

    QTest::mousePress(button, Qt::LeftButton);
    // Twelve pulses make 25 lines: one for the speed, then a move and a stop for each pulse. At
    // the lengths listed below that takes about 3.7 s.
    if (holdPulses > 0)
        QVERIFY(QTest::qWaitFor([&] { return s.CommandsSince(from, IsFocus).size() >= 2 * holdPulses + 1; },
                                15000));
    QTest::mouseRelease(button, Qt::LeftButton);
    // The button may be released in the middle of a pulse, so the pulser is left to finish first.
    // The second wait is for the final stop to show up in the record.
    QVERIFY(QTest::qWaitFor([&] { return !button->Pulser().IsMoving(); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] {
        const auto lines = s.CommandsSince(from, IsFocus);
        return !lines.isEmpty() && lines.last().bytes == ":FQ#";
    }, kWaitMs));

    // Speed and move, then stop and move alternately, ending with a stop.
    const QList<RecordLine> lines = s.CommandsSince(from, IsFocus);
    QCOMPARE(lines.first().bytes, QByteArray(fast ? ":FF#" : ":FS#"));
    const QList<RecordLine> rest = lines.mid(1);
    // An odd count would mean a move without its stop, leaving the focuser running.
    QCOMPARE(rest.size() % 2, 0);
    for (qsizetype i = 0; i < rest.size(); ++i)
        QCOMPARE(rest[i].bytes, i % 2 == 0 ? move : QByteArray(":FQ#"));
    const int count = static_cast<int>(rest.size() / 2);
    // A click is exactly one pulse. A hold may run past the number asked for, since further pulses
    // can start before the release.
    if (holdPulses == 0)
        QCOMPARE(count, 1);
    else
        QVERIFY(count >= holdPulses);
    // The position counts 100 per fast pulse and 1 per slow one, so twelve fast pulses on the
    // minus button give -1200.
    const int step = (fast ? 100 : 1) * (plus ? 1 : -1);
    QCOMPARE(s.pem->FocusPosition(), step * count);
    QCOMPARE(Child<QLineEdit>(*s.pem, "focusPosition")->text(), QString::number(step * count));

    // The figures: pulse lengths (40 ms) and pauses (400 ms x5, 200 ms x5, 100 ms ...).
    QStringList pulseMs, pauseMs;
    // Moves have even indexes and stops odd ones, with times in seconds. A pause runs from a stop
    // to the next move, so twelve pulses have eleven pauses.
    for (qsizetype i = 0; i + 1 < rest.size(); i += 2) {
        pulseMs << QString::number((rest[i + 1].time - rest[i].time) * 1000, 'f', 1);
        if (i + 2 < rest.size())
            pauseMs << QString::number((rest[i + 2].time - rest[i + 1].time) * 1000, 'f', 1);
    }
    qInfo("pulses (ms): %s", qPrintable(pulseMs.join(' ')));
    if (!pauseMs.isEmpty())
        qInfo("pauses (ms): %s", qPrintable(pauseMs.join(' ')));
}

void TestAccessoriesSim::backlashTest1_data()
{
    QTest::addColumn<int>("move");
    QTest::addColumn<int>("pause");
    QTest::addColumn<QString>("planned");
    // The planned seconds match the 13 expected commands one for one and are only printed. The end
    // comes at 8 * move + 4 * pause + 2, here 8 + 4 + 2 = 14 and for the defaults 80 + 8 + 2 = 90.
    QTest::newRow("move 1 s, pause 1 s") << 1 << 1 << "0 0 1 3 5 7 8 8 9 10 12 13 14";
    // 90 s: run when MARROWTIDE_FULL_BACKLASH_TEST is set.
    QTest::newRow("defaults") << 10 << 2 << "0 0 10 13 33 36 46 46 56 58 78 80 90";
}

void TestAccessoriesSim::backlashTest1()
{
    QFETCH(int, move);
    QFETCH(int, pause);
    QFETCH(QString, planned);
    // The long row is recognized by its move time, so another row with a move of 10 would be
    // skipped as well.
    if (move == 10 && qEnvironmentVariableIsEmpty("MARROWTIDE_FULL_BACKLASH_TEST"))
        QSKIP("the full test takes 90 s; set MARROWTIDE_FULL_BACKLASH_TEST to run it");
    START_SIM_PEM(s);
    Child<QPushButton>(*s.pem, "backlashTests")->click();
    CBacklashTestDialog* dialog = s.pem->BacklashTestDialog();
    QVERIFY(dialog);
    Child<QLineEdit>(*dialog, "test1Move")->setText(QString::number(move));
    Child<QLineEdit>(*dialog, "test1Pause")->setText(QString::number(pause));
    // Taken once the dialog is open and before the test starts, because the exact comparison below
    // allows no other command in between.
    const qsizetype from = s.sim.Events("CMD").size();
    dialog->OnStartStop(1);
    // The limit leaves room above the plan: 34 s for the 14 s run and 120 s for the 90 s run.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->windowTitle(), QStringLiteral("Backlash Test 1 Complete!"),
                              (9 * move + 5 * pause + 20) * 1000);
    // The title can change before the last command is in the record, so wait for the closing :Q#
    // too.
    QVERIFY(QTest::qWaitFor([&] { return Bytes(s.CommandsSince(from, [](auto&) { return true; })).contains(":Q#"); },
                            kWaitMs));

    // Nothing but the test on the line: polling is suspended.
    const QList<RecordLine> lines = s.CommandsSince(from, [](const QByteArray&) { return true; });
    // Each move is stopped in its own direction except the last, which the general :Q# ends.
    const QList<QByteArray> expected = {":RG1#", ":Me#", ":Qe#", ":Mw#", ":Qw#", ":Me#", ":Qe#",
                                        ":Mn#",  ":Qn#", ":Ms#", ":Qs#", ":Mn#", ":Q#"};
    QCOMPARE(Bytes(lines), expected);

    QStringList times;
    for (const RecordLine& l : lines)
        times << QString::number(l.time - lines.first().time, 'f', 3);
    qInfo("test 1 (move %d s, pause %d s) planned at (s): %s", move, pause, qPrintable(planned));
    qInfo("                         on the line at (s): %s", qPrintable(times.join(' ')));

    dialog->reject();
    QVERIFY(!s.rig.sheet().Session().BacklashTestOpen());
    // The comparison above found no :GR# during the test, so one that appears now shows that
    // polling has resumed.
    QVERIFY(QTest::qWaitFor([&] { return Bytes(s.CommandsSince(from, [](auto&) { return true; })).contains(":GR#"); },
                            kWaitMs));
}

void TestAccessoriesSim::screenshots()
{
    // Pictures for a person to look at, with MARROWTIDE_SCREENSHOT_DIR set.
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    const QDir dir(qEnvironmentVariable("MARROWTIDE_SCREENSHOT_DIR"));
    START_SIM_PEM(s);
    CMarrowtideSheet& sheet = s.rig.sheet();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTest::mousePress(s.pem->FocusPlus(), Qt::LeftButton);
    QTest::mouseRelease(s.pem->FocusPlus(), Qt::LeftButton);
    // One slow click on plus moves the position to 1; waiting for it puts the new figure in the
    // picture.
    QTRY_COMPARE(s.pem->FocusPosition(), 1);
    QVERIFY(sheet.grab().save(dir.filePath(QStringLiteral("pem-page.png"))));

    Child<QPushButton>(*s.pem, "backlashTests")->click();
    CBacklashTestDialog* dialog = s.pem->BacklashTestDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->OnStartStop(3);
    // The picture is taken while test 3 is in a waiting phase, so the dialog is shown in the
    // middle of a run.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->windowTitle().contains(QStringLiteral("Waiting")), kWaitMs);
    qInfo("dialog title mid-test: %s", qPrintable(dialog->windowTitle()));
    QVERIFY(dialog->grab().save(dir.filePath(QStringLiteral("backlash-tests-running.png"))));
    // The same call made during the run stops the test before the dialog is closed.
    dialog->OnStartStop(3);
    dialog->reject();

    auto* tpoint = sheet.Page<CTpointDialog>();
    sheet.Tabs()->setCurrentWidget(tpoint);
    tpoint->OnGetRaDec();
    // Both coordinates must have arrived, or the picture would show the page still waiting for
    // them.
    QTRY_VERIFY_WITH_TIMEOUT(!tpoint->AwaitingRa() && !tpoint->AwaitingDec(), kWaitMs);
    QVERIFY(sheet.grab().save(dir.filePath(QStringLiteral("tpoint-page.png"))));
}

QTEST_MAIN(TestAccessoriesSim)
#include "tst_accessoriessim.moc"
