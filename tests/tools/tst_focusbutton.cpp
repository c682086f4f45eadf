// The focuser's pulse-and-pause schedule on a clock the test moves, and the
// focus button's ways of losing a release: each one must stop a moving
// focuser at once.

#include "ToolFakes.h"

#include "tools/FocusButton.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// The clock, timer, output and position stand before the pulser, which refers to them; members are
// built in this order and destroyed in reverse.
struct PulserRig {
    ManualClock clock;
    FakeStepTimer timer{clock};
    RecordingOutput output{&clock};
    int position = 0;
    // The callback adds each reported step, so position is the sum of what the pulser has counted.
    FocusPulser pulser{output, timer, [this](int step) { position += step; }};

    PulserRig(const QByteArray& move, const QByteArray& speed, int step)
    {
        // The stop command is the same in each test; move, speed and step vary.
        pulser.Configure(move, ":FQ#", speed, step);
    }
    // (time, text) of every write.
    QList<QPair<int, QByteArray>> Writes() const
    {
        // Drops the other details of a write, so expected lists can be given as plain pairs of
        // time and text.
        QList<QPair<int, QByteArray>> writes;
        for (const Sent& s : output.sent)
            writes.append({s.atMs, s.text});
        return writes;
    }
};

using Writes = QList<QPair<int, QByteArray>>;

} // namespace

class TestFocusButton : public QObject {
    Q_OBJECT
private slots:
    void pauseShrinksWithThePulseCount_data();
    void pauseShrinksWithThePulseCount();
    void clickIsOnePulse_data();
    void clickIsOnePulse();
    void longHoldAtFastSpeed();
    void releaseDuringAPauseWritesNothingMore();
    void pressAgainWithinAPulseCountsOnce();
    void abandonStopsAMovingFocuserAtOnce();
    void lostRelease_data();
    void lostRelease();
    void messageBoxFromATimerEndsTheHold();
};

void TestFocusButton::pauseShrinksWithThePulseCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pause");
    QTest::newRow("0") << 0 << 400;
    QTest::newRow("4") << 4 << 400;
    // Rows sit on both sides of each limit: 4 still gives 400 ms, 5 already 200, and likewise at
    // 10, 20 and 30.
    QTest::newRow("5") << 5 << 200;
    QTest::newRow("9") << 9 << 200;
    QTest::newRow("10") << 10 << 100;
    QTest::newRow("19") << 19 << 100;
    QTest::newRow("20") << 20 << 50;
    QTest::newRow("29") << 29 << 50;
    QTest::newRow("30") << 30 << 25;
    // Far beyond the last limit the pause stays at 25 ms and does not shrink to nothing.
    QTest::newRow("1000") << 1000 << 25;
}

void TestFocusButton::pauseShrinksWithThePulseCount()
{
    QFETCH(int, count);
    QFETCH(int, pause);
    QCOMPARE(FocusPulser::PauseAfter(count), pause);
}

void TestFocusButton::clickIsOnePulse_data()
{
    QTest::addColumn<QByteArray>("move");
    QTest::addColumn<QByteArray>("speed");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("releaseAtMs");
    QTest::newRow("+ slow, quick click") << QByteArray(":F+#") << QByteArray(":FS#") << 1 << 10;
    // One millisecond before the pulse ends, the latest release that still falls within it.
    QTest::newRow("- slow, release at 39 ms") << QByteArray(":F-#") << QByteArray(":FS#") << -1 << 39;
    QTest::newRow("+ fast") << QByteArray(":F+#") << QByteArray(":FF#") << 100 << 20;
    // The first pause runs from 40 to 440 ms, so a release at 300 must keep the second pulse from
    // starting.
    QTest::newRow("- fast, release in the first pause") << QByteArray(":F-#") << QByteArray(":FF#") << -100 << 300;
}

void TestFocusButton::clickIsOnePulse()
{
    QFETCH(QByteArray, move);
    QFETCH(QByteArray, speed);
    QFETCH(int, step);
    QFETCH(int, releaseAtMs);
    PulserRig rig(move, speed, step);
    rig.pulser.Press();
    rig.timer.RunUntil(releaseAtMs);
    rig.pulser.Release();
    rig.timer.RunUntil(5000);
    // The same for each row: the stop comes at 40 ms, whenever the button was let go. An early
    // release does not shorten the pulse, and a later one within the pause adds nothing. Speed and
    // move go out as one write.
    QCOMPARE(rig.Writes(), (Writes{{0, speed + move}, {40, ":FQ#"}}));
    QCOMPARE(rig.position, step);
    QVERIFY(!rig.timer.IsActive());
}

void TestFocusButton::longHoldAtFastSpeed()
{
    PulserRig rig(":F-#", ":FF#", -100);
    rig.pulser.Press();
    rig.timer.RunUntil(8000);
    rig.pulser.Release();
    rig.timer.RunUntil(9000);

    const QList<Sent>& sent = rig.output.sent;
    QCOMPARE(sent.first().text, QByteArray(":FF#:F-#"));
    QCOMPARE(sent.first().atMs, 0);
    // Pulses alternate move and stop, each 40 ms long; the pauses between
    // them shrink after 5, 10, 20 and 30 pulses.
    QList<int> pauses;
    // Walks the writes in pairs, a move at i and its stop at i + 1. The speed is sent with the
    // first move alone, which is why that write is checked separately above.
    for (int i = 0; i + 1 < sent.size(); i += 2) {
        QCOMPARE(sent[i + 1].text, QByteArray(":FQ#"));
        QCOMPARE(sent[i + 1].atMs - sent[i].atMs, 40);
        if (i + 2 < sent.size()) {
            QCOMPARE(sent[i + 2].text, QByteArray(":F-#"));
            pauses << sent[i + 2].atMs - sent[i + 1].atMs;
        }
    }
    QCOMPARE(sent.last().text, QByteArray(":FQ#"));
    // Five pauses of 400, five of 200, ten of 100 and ten of 50, 30 in all. The first pause is
    // chosen with a count of 0, so counts 0 to 4 make five long ones.
    QList<int> expected;
    for (int pause : {400, 200, 100, 50})
        for (int n = 0; n < (pause == 400 || pause == 200 ? 5 : 10); ++n)
            expected << pause;
    // Those 30 pulses and pauses take 5700 ms, which leaves 2300 ms for rounds of 40 + 25 ms,
    // about 35 more. The margin of 10 makes sure that the loop below really has 25 ms pauses to
    // check.
    QVERIFY(pauses.size() > expected.size() + 10);
    QCOMPARE(pauses.mid(0, expected.size()), expected);
    for (int pause : pauses.mid(expected.size()))
        QCOMPARE(pause, 25);
    // Two writes make one pulse, and each pulse counts one signed step.
    QCOMPARE(rig.position, -100 * (static_cast<int>(sent.size()) / 2));
}

void TestFocusButton::releaseDuringAPauseWritesNothingMore()
{
    PulserRig rig(":F+#", ":FS#", 1);
    rig.pulser.Press();
    rig.timer.RunUntil(460); // pulse 0..40, pause, second pulse from 440
    rig.pulser.Release();    // within the second pulse: it still lasts 40 ms
    rig.timer.RunUntil(2000);
    QCOMPARE(rig.Writes(), (Writes{{0, ":FS#:F+#"}, {40, ":FQ#"}, {440, ":F+#"}, {480, ":FQ#"}}));
    QCOMPARE(rig.position, 2);

    PulserRig paused(":F+#", ":FS#", 1);
    paused.pulser.Press();
    paused.timer.RunUntil(100);
    paused.pulser.Release();
    paused.timer.RunUntil(2000);
    QCOMPARE(paused.Writes(), (Writes{{0, ":FS#:F+#"}, {40, ":FQ#"}}));
    // With the button up there is no next pulse to wait for, so the timer is off as well.
    QVERIFY(!paused.timer.IsActive());
}

void TestFocusButton::pressAgainWithinAPulseCountsOnce()
{
    // A double click within one pulse once restarted the pulse and lost its step.
    PulserRig rig(":F+#", ":FS#", 1);
    rig.pulser.Press();
    rig.timer.RunUntil(10);
    rig.pulser.Release();
    rig.timer.RunUntil(20);
    rig.pulser.Press();
    rig.timer.RunUntil(30);
    rig.pulser.Release();
    rig.timer.RunUntil(2000);
    // The press at 20 ms falls inside the running pulse and neither sends a move nor restarts the
    // 40 ms; a restart would have put the stop at 60.
    QCOMPARE(rig.Writes(), (Writes{{0, ":FS#:F+#"}, {40, ":FQ#"}}));
    QCOMPARE(rig.position, 1);
}

void TestFocusButton::abandonStopsAMovingFocuserAtOnce()
{
    PulserRig rig(":F+#", ":FF#", 100);
    rig.pulser.Press();
    rig.timer.RunUntil(15);
    rig.pulser.Abandon();
    // Unlike Release, Abandon does not wait for the pulse to end: the stop goes out at 15 ms
    // instead of 40.
    QCOMPARE(rig.Writes(), (Writes{{0, ":FF#:F+#"}, {15, ":FQ#"}}));
    // The step counts in full although the pulse was cut short.
    QCOMPARE(rig.position, 100);
    QVERIFY(!rig.timer.IsActive());
    QVERIFY(!rig.pulser.IsHeld());

    // Abandoned during a pause: the focuser stands, nothing is written.
    PulserRig pausing(":F+#", ":FS#", 1);
    pausing.pulser.Press();
    pausing.timer.RunUntil(200);
    // 200 ms lies within the pause from 40 to 440, and the stop for the first pulse has already
    // been written.
    pausing.pulser.Abandon();
    pausing.timer.RunUntil(3000);
    QCOMPARE(pausing.Writes(), (Writes{{0, ":FS#:F+#"}, {40, ":FQ#"}}));
    QCOMPARE(pausing.position, 1);
}

// ---------------------------------------------------------------- the button

namespace {

// A window with a focus button (its timer under the test's control) and a
// field that can take the focus.
struct ButtonRig {
    ManualClock clock;
    FakeStepTimer* timer = nullptr;
    RecordingOutput output{&clock};
    int position = 0;
    // Declared after the output, clock and position, so the window and the button in it are
    // destroyed first and a stop written while the button goes still finds its output.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* page = new QWidget(window.get());
    QLineEdit* field = new QLineEdit(window.get());
    CFocusButton* button = nullptr;

    ButtonRig()
    {
        auto fake = std::make_unique<FakeStepTimer>(clock);
        // Taken before the timer is moved into the button, and usable as long as the button
        // exists.
        timer = fake.get();
        button = new CFocusButton(QStringLiteral("+"), output, [this](int step) { position += step; },
                                  std::move(fake), page);
        button->Pulser().Configure(":F+#", ":FQ#", ":FS#", 1);
        auto* layout = new QVBoxLayout(window.get());
        (new QVBoxLayout(page))->addWidget(button);
        // The button sits on a page inside the window and the field outside that page, so the page
        // can be hidden or the focus moved while the window stays open.
        layout->addWidget(page);
        layout->addWidget(field);
        window->show();
        window->activateWindow();
    }
    // Focus moves as it does for a user only in an active window, so a test waits for that before
    // pressing.
    bool Ready() { return QTest::qWaitForWindowActive(window.get()); }
    // A press without a release leaves the button held, the state each of these tests starts from.
    void Press() { QTest::mousePress(button, Qt::LeftButton); }
    QList<QByteArray> Texts() const { return output.Texts(Sent::Raw); }
};

} // namespace

void TestFocusButton::lostRelease_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("focus taken by another control") << "focus";
    QTest::newRow("page switched (hidden)") << "hide";
    QTest::newRow("button disabled") << "disable";
    QTest::newRow("window deactivated") << "deactivate";
    QTest::newRow("button destroyed") << "destroy";
    QTest::newRow("connection going (Abandon)") << "abandon";
}

void TestFocusButton::lostRelease()
{
    // A release that never came kept the focuser moving to its end stop.
    QFETCH(QString, how);
    ButtonRig rig;
    QVERIFY(rig.Ready());
    rig.Press();
    QCOMPARE(rig.Texts(), (QList<QByteArray>{":FS#:F+#"}));
    QVERIFY(rig.timer->IsActive());

    if (how == "focus") {
        rig.field->setFocus(Qt::OtherFocusReason);
    } else if (how == "hide") {
        rig.page->hide();
    } else if (how == "disable") {
        rig.button->setEnabled(false);
    } else if (how == "deactivate") {
        // Sent straight to the button, so the result does not depend on a window manager or a
        // second window.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(rig.button, &deactivate);
    } else if (how == "destroy") {
        delete rig.button;
        // The timer went with the button, so rig.timer must not be used either; the null pointer
        // skips the checks further down.
        rig.button = nullptr;
    } else {
        rig.button->Abandon();
    }
    // The test clock has not moved since the press, so the stop cannot come from the pulse's
    // normal end at 40 ms; it must come from the event itself.
    QCOMPARE(rig.Texts(), (QList<QByteArray>{":FS#:F+#", ":FQ#"}));
    QCOMPARE(rig.position, 1);
    if (rig.button) {
        QVERIFY(!rig.timer->IsActive());
        QVERIFY(!rig.button->isDown());
        // The release that comes late (if ever) starts nothing.
        QTest::mouseRelease(rig.button, Qt::LeftButton);
        // Well past a pulse and a first pause, so a schedule started again by the late release
        // would show up as a third write.
        rig.timer->RunUntil(5000);
        QCOMPARE(rig.Texts().size(), 2);
    }
}

void TestFocusButton::messageBoxFromATimerEndsTheHold()
{
    // A message box that a timer opened while the button was held took the
    // release with it.
    ButtonRig rig;
    QVERIFY(rig.Ready());
    rig.Press();
    QList<QByteArray> whileBoxOpen;
    // Runs once the event loop below turns, with the button already held, just as a timer
    // elsewhere in the program would.
    QTimer::singleShot(0, [&] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Marrowtide"), QStringLiteral("from a timer"),
                        QMessageBox::Ok, rig.window.get());
        // The texts are read while the box is still open, so a stop sent just after it closed
        // would not count. Accepting the box then ends exec. This timer runs in real time, while
        // the focuser's clock stands still.
        QTimer::singleShot(200, &box, [&] {
            whileBoxOpen = rig.Texts();
            box.accept();
        });
        box.exec();
    });
    // Runs the event loop that both timers need. The list cannot be empty once it is read, because
    // the press has already written its first command.
    QTRY_VERIFY_WITH_TIMEOUT(!whileBoxOpen.isEmpty(), 5000);
    QCOMPARE(whileBoxOpen, (QList<QByteArray>{":FS#:F+#", ":FQ#"}));
    QCOMPARE(rig.position, 1);
}

QTEST_MAIN(TestFocusButton)
#include "tst_focusbutton.moc"
