// Moving the mount by hand against the virtual mount, through the real
// pages, read from the mount's own byte record: a held button's motion and
// its two writes, the same press while pulse guiding runs, every way a hold
// loses its release ending in a stop on the line, and the measuring tool
// turning a known drift into rates.

#include "SimGuidingRig.h"

#include "guiding/DirectionButton.h"
#include "guiding/GuideSlewPage.h"
#include "guiding/MeasureResultDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <ctime>

namespace {

constexpr int kNorth = 1080;

double MonotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The time of the first piece the mount read at or after `after` that holds
// `bytes` (one write arrives in one piece; a piece may also hold bytes
// written just before or after it).
std::optional<double> ReceivedAt(const simtest::SimProcess& sim, const QByteArray& bytes, double after = 0.0)
{
    for (const simtest::RecordLine& line : sim.Events("RX")) {
        if (line.time >= after && line.bytes.contains(bytes))
            return line.time;
    }
    return std::nullopt;
}

// When the mount acted on `command`: its first CMD line at or after `after`.
// (A piece is stamped when its first byte arrives; each command in it acts
// when its own last byte has crossed the line.)
std::optional<double> ActedAt(const simtest::SimProcess& sim, const QByteArray& command, double after)
{
    for (const simtest::RecordLine& line : sim.Events("CMD")) {
        if (line.time >= after && line.bytes == command)
            return line.time;
    }
    return std::nullopt;
}

// Closes the results dialog with "Cancel" as soon as "Stop" opens it.
void CancelResultsWhenShown(QObject* context)
{
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (auto* dialog = qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget())) {
            dialog->OnCancel();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

struct ManualRig : SimGuidingRig {
    explicit ManualRig(const QStringList& simArguments) : SimGuidingRig(simArguments)
    {
        if (!Ready())
            return;
        slew = sheet().Page<CGuideSlewDialog>();
        sheet().Tabs()->setCurrentWidget(slew); // sets the rates: 64x, guide 1x
    }
    CDirectionButton* North() const { return slew->PadButton(kNorth); }

    CGuideSlewDialog* slew = nullptr;
};

} // namespace

class TestManualMoveSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!simtest::SimProcess::IsAvailable())
            QSKIP("MARROWTIDE_SIM does not name the virtual mount");
    }
    void holdNorthTwoSeconds();
    void pressDuringPulseGuiding();
    void lostReleaseStopsOnTheLine_data();
    void lostReleaseStopsOnTheLine();
    void measuringToolAtAKnownDrift();
    void goToAndSyncOnTheLine();
    void screenshots();
};

void TestManualMoveSim::holdNorthTwoSeconds()
{
    ManualRig rig({QStringLiteral("--firmware"), QStringLiteral("G")});
    QVERIFY(rig.Ready());
    QElapsedTimer held;
    QTest::mousePress(rig.North(), Qt::LeftButton);
    held.start();
    simtest::WaitUntilElapsed(held, 2000);
    QTest::mouseRelease(rig.North(), Qt::LeftButton);
    // The release's last command acts a few byte times after its first byte arrives.
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedAt(rig.sim, ":Q#:RG2#").has_value()
                                 && ActedAt(rig.sim, ":RG2#", *ReceivedAt(rig.sim, ":Q#:RG2#")).has_value(),
                             SimGuidingRig::kWaitMs);
    const auto pressAt = ReceivedAt(rig.sim, ":RC1#:Mn#");
    const auto releaseAt = ReceivedAt(rig.sim, ":Q#:RG2#");
    QVERIFY2(pressAt, "the press is one write of the rate and the move");
    QVERIFY(*releaseAt > *pressAt);
    const auto moveAt = ActedAt(rig.sim, ":Mn#", *pressAt);
    const auto stopAt = ActedAt(rig.sim, ":Q#", *releaseAt);
    QVERIFY(moveAt && stopAt);
    const QHash<QString, QString> summary = rig.sim.Stop();
    // 64 x 15 arc-seconds per second for as long as the line says it moved.
    const double lineSeconds = *stopAt - *moveAt;
    const double expected = 64 * 15 * lineSeconds;
    const double moved = summary.value(QStringLiteral("dec_center_arcsec")).toDouble();
    qInfo("held %.3f s on the line (2 s asked): Dec moved %.1f\" for %.1f\" expected", lineSeconds, moved,
          expected);
    QVERIFY(std::abs(moved - expected) < 1.0);
    QVERIFY(std::abs(summary.value(QStringLiteral("ra_center_arcsec")).toDouble()) < 0.001);
}

void TestManualMoveSim::pressDuringPulseGuiding()
{
    ManualRig rig({QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--pier-side"),
                   QStringLiteral("west")});
    QVERIFY(rig.Ready());
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2")); // guide speed 0.25x
    rig.guider->OnGuidingOn();
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->IsPulseRunning(), SimGuidingRig::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->Engine().TickCount >= 25, SimGuidingRig::kWaitMs);
    rig.sheet().Tabs()->setCurrentWidget(rig.slew);

    const double before = MonotonicNow();
    QElapsedTimer held;
    QTest::mousePress(rig.North(), Qt::LeftButton);
    held.start();
    simtest::WaitUntilElapsed(held, 1500);
    QTest::mouseRelease(rig.North(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedAt(rig.sim, ":Q#:RG2#", before).has_value()
                                 && ActedAt(rig.sim, ":RG2#", *ReceivedAt(rig.sim, ":Q#:RG2#", before)).has_value(),
                             SimGuidingRig::kWaitMs);
    const auto moveAt = ReceivedAt(rig.sim, ":RC1#:Mn#", before);
    const auto releaseAt = ActedAt(rig.sim, ":RG2#", *ReceivedAt(rig.sim, ":Q#:RG2#", before));
    QVERIFY(moveAt && releaseAt);
    // ":Q#" first, then the rate and the move; while held, the chains write
    // nothing.
    QList<QByteArray> commands;
    for (const SimGuidingRig::Command& c : rig.Commands()) {
        if (c.time >= before && c.time <= *releaseAt && !c.text.startsWith(":G") && c.text != ":pS#")
            commands << c.text;
    }
    const qsizetype rate = commands.indexOf(":RC1#");
    QVERIFY(rate >= 1);
    QCOMPARE(commands.mid(rate - 1, 5), (QList<QByteArray>{":Q#", ":RC1#", ":Mn#", ":Q#", ":RG2#"}));
    // The guide speed the chains need is queued again after the release.
    QVERIFY(rig.WaitForCommand(":RG0#", rig.IndexOf(":RG2#", rig.IndexOf(":Mn#"))));
    rig.guider->OnGuidingOff();
}

void TestManualMoveSim::lostReleaseStopsOnTheLine_data()
{
    QTest::addColumn<QString>("how");
    for (const char* how : {"page switched", "message box from a timer", "mouse grab taken", "pad disabled",
                            "window deactivated", "connection going"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void TestManualMoveSim::lostReleaseStopsOnTheLine()
{
    QFETCH(QString, how);
    ManualRig rig({QStringLiteral("--firmware"), QStringLiteral("G")});
    QVERIFY(rig.Ready());
    QWidget* pad = rig.North();
    if (how == QLatin1String("window deactivated")) {
        rig.sheet().activateWindow();
        if (!QTest::qWaitForWindowActive(&rig.sheet()))
            QSKIP("this platform does not activate windows");
    }
    if (how == QLatin1String("pad disabled")) {
        // The measuring tool's pad, disabled by "Stop".
        rig.sheet().Tabs()->setCurrentWidget(rig.guider);
        rig.guider->OnMeasureStart();
        pad = rig.guider->PadButton(kNorth);
        CancelResultsWhenShown(rig.guider);
    }
    const double before = MonotonicNow();
    QTest::mousePress(pad, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedAt(rig.sim, ":RC1#:Mn#", before).has_value(), SimGuidingRig::kWaitMs);

    QWidget grabber;
    double trigger = MonotonicNow();
    if (how == QLatin1String("page switched")) {
        rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    } else if (how == QLatin1String("message box from a timer")) {
        QTimer::singleShot(0, &rig.sheet(), [&] {
            trigger = MonotonicNow();
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Marrowtide"), QStringLiteral("Countdown"),
                            QMessageBox::Ok, &rig.sheet());
            box.setProperty("watcherAnswered", true); // closed here, once the stop is on the line
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, &box, [&] {
                if (ReceivedAt(rig.sim, ":Q#:RG2#", before) || MonotonicNow() - trigger > 10)
                    box.done(QMessageBox::Ok);
            });
            closer.start(10);
            box.exec();
        });
    } else if (how == QLatin1String("mouse grab taken")) {
        grabber.grabMouse();
    } else if (how == QLatin1String("pad disabled")) {
        rig.guider->MeasureStopButton()->click();
    } else if (how == QLatin1String("window deactivated")) {
        grabber.resize(100, 100);
        grabber.show();
        grabber.activateWindow();
    } else if (how == QLatin1String("connection going")) {
        rig.sheet().ConnectPage()->OnDisconnect();
    }
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedAt(rig.sim, ":Q#:RG2#", before).has_value(), SimGuidingRig::kWaitMs);
    grabber.releaseMouse();
    QVERIFY(!rig.app->link().ManualMoveActive.load());
    qInfo("%s: stop on the line %.1f ms after the cause", qPrintable(how),
          (*ReceivedAt(rig.sim, ":Q#:RG2#", before) - trigger) * 1000.0);
    QTest::mouseRelease(pad, Qt::LeftButton);
}

void TestManualMoveSim::measuringToolAtAKnownDrift()
{
    ManualRig rig({QStringLiteral("--firmware"), QStringLiteral("G")});
    QVERIFY(rig.Ready());
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    // A drift of +3"/s in RA and -1.5"/s in Dec (offset rates are / 15).
    constexpr double kRaDrift = 3.0;
    constexpr double kDecDrift = -1.5;
    rig.app->link().SendRaRate(kRaDrift / 15);
    rig.app->link().SendDecRate(kDecDrift / 15);
    QVERIFY(rig.WaitForCommand(":RD -0.1000#"));

    rig.guider->MeasureStartButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->Engine().TickCount >= 80, 30000);
    MeasuredRates shown;
    DriftMeasure::Result measured{};
    QTimer::singleShot(0, rig.guider, [&] {
        QTRY_VERIFY(qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget()));
        auto* dialog = qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget());
        shown = dialog->Rates();
        measured.raTicks = qRound(dialog->findChild<QLineEdit*>(QStringLiteral("raTime"))->text().toDouble() * 10);
        measured.decTicks = qRound(dialog->findChild<QLineEdit*>(QStringLiteral("decTime"))->text().toDouble() * 10);
        dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    rig.guider->MeasureStopButton()->click();
    rig.app->link().SendRaRate(0);
    rig.app->link().SendDecRate(0);
    QVERIFY(measured.raTicks > 0 && measured.decTicks > 0);
    // Display resolution: a tenth of a second of time (1.5") in RA and 1" in
    // Dec per reading, over the time measured; and the 100 ms ticks, of
    // which a busy machine may carry some late or drop them (half a second
    // allowed): the tool counts time in ticks, the mount in seconds.
    const double raSeconds = measured.raTicks / 10.0;
    const double decSeconds = measured.decTicks / 10.0;
    constexpr double kTickSlackSeconds = 0.6;
    const double raTolerance = 1.5 / raSeconds + kRaDrift * kTickSlackSeconds / raSeconds;
    const double decTolerance = 1.0 / decSeconds + std::abs(kDecDrift) * kTickSlackSeconds / decSeconds;
    qInfo("RA %.5f \"/s over %.1f s (drift %.2f, inverted), Dec %.5f \"/s over %.1f s (drift %.2f)", shown.raRate,
          raSeconds, kRaDrift, shown.decRate, decSeconds, kDecDrift);
    // "Invert RA Rate" is on by default: the rate to guide with is the
    // drift's opposite.
    QVERIFY(std::abs(shown.raRate - -kRaDrift) <= raTolerance);
    QVERIFY(std::abs(shown.decRate - kDecDrift) <= decTolerance);
}

void TestManualMoveSim::goToAndSyncOnTheLine()
{
    ManualRig rig({QStringLiteral("--firmware"), QStringLiteral("G")});
    QVERIFY(rig.Ready());
    const char* fields[] = {"gotoRaHH", "gotoRaMM", "gotoRaSS", "gotoDecDD", "gotoDecMM", "gotoDecSS"};
    const char* values[] = {"5", "34", "31", "0", "30", "0"};
    for (int i = 0; i < 6; ++i)
        rig.slew->findChild<QLineEdit*>(QString::fromLatin1(fields[i]))->setText(QString::fromLatin1(values[i]));
    rig.slew->findChild<QComboBox*>(QStringLiteral("gotoDecNS"))->setCurrentIndex(1);
    rig.boxes.Answer(QMessageBox::Yes);
    rig.slew->SyncCoordinates();
    rig.boxes.Answer(QMessageBox::Yes);
    rig.slew->GoToCoordinates();
    QCOMPARE(rig.boxes.Texts(),
             (QStringList{"Are you sure you want to Synchronize the mount to [RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?",
                          "Are you sure you want to execute a GOTO to [RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?"}));
    QVERIFY(rig.WaitForCommand(":MS#"));
    QList<QByteArray> sent;
    for (const SimGuidingRig::Command& c : rig.Commands()) {
        if (c.text.startsWith(":S") || c.text == ":MS#" || c.text == ":CMR#")
            sent << c.text;
    }
    QCOMPARE(sent.mid(sent.indexOf(":Sd -00*30:00#")),
             (QList<QByteArray>{":Sd -00*30:00#", ":Sr 05:34:31.0#", ":CMR#", ":Sd -00*30:00#", ":Sr 05:34:31.0#",
                                ":MS#"}));
    const QHash<QString, QString> summary = rig.sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("syncs")), QStringLiteral("1"));
    QCOMPARE(summary.value(QStringLiteral("gotos")), QStringLiteral("1"));
}

void TestManualMoveSim::screenshots()
{
    // For a person to look at: run with MARROWTIDE_SCREENSHOT_DIR set (under
    // xvfb-run with the xcb platform for real fonts).
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    const QDir dir(qEnvironmentVariable("MARROWTIDE_SCREENSHOT_DIR"));
    ManualRig rig({QStringLiteral("--firmware"), QStringLiteral("E")});
    QVERIFY(rig.Ready());
    QVERIFY(QTest::qWaitForWindowExposed(&rig.sheet()));
    for (const char* box : {"rotate90Box", "swapNSBox", "swapEWBox"})
        rig.slew->findChild<QCheckBox*>(QString::fromLatin1(box))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().PaneText(0).startsWith(QStringLiteral("RA")), SimGuidingRig::kWaitMs);
    QVERIFY(rig.sheet().grab().save(dir.filePath(QStringLiteral("guideslew-rotated-swapped.png"))));

    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    rig.guider->OnMeasureStart();
    rig.app->link().SendRaRate(0.1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.guider->Engine().TickCount >= 35, SimGuidingRig::kWaitMs);
    QVERIFY(rig.sheet().grab().save(dir.filePath(QStringLiteral("pulseguider-measuring-rotated-swapped.png"))));
    QTimer::singleShot(0, rig.guider, [&] {
        QTRY_VERIFY(qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget()));
        auto* dialog = qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->grab().save(dir.filePath(QStringLiteral("measure-results.png")));
        dialog->OnCancel();
    });
    rig.guider->MeasureStopButton()->click();
    rig.app->link().SendRaRate(0);

    rig.sheet().Tabs()->setCurrentWidget(rig.slew);
    QTimer::singleShot(0, rig.slew, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->setProperty("watcherAnswered", true);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        box->grab().save(dir.filePath(QStringLiteral("goto-question.png")));
        box->button(QMessageBox::No)->click();
    });
    rig.slew->GoToCoordinates();
}

QTEST_MAIN(TestManualMoveSim)
#include "tst_manualmovesim.moc"
