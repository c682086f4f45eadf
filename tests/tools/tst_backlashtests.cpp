// The three backlash tests: their commands and times on a clock the test
// moves, and the dialog around them (buttons, title, range checks, the
// refusal to close while a test runs).

#include "MessageBoxWatcher.h"
#include "NamedChild.h"
#include "ToolFakes.h"

#include "link/MountCommands.h"
#include "shell/FieldValidation.h"
#include "tools/BacklashSequence.h"
#include "tools/BacklashTestDialog.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Pairs a command with the clock time at which it was given, so one QCOMPARE on a list checks
// order, text, kind and timing together.
struct Timed {
    int atMs;
    BacklashStep::Command command;
    // The defaulted comparison takes in both members, so the right command at the wrong
    // millisecond still counts as a difference.
    bool operator==(const Timed&) const = default;
};

// Runs one test to its end on a hand-moved clock; every command with the
// time it was given, and the titles in order.
struct SequenceRun {
    QList<Timed> commands;
    QStringList titles;
    // Stays -1 when the sequence has not reported its end, which no comparison with a real end
    // time can match.
    int endMs = -1;
};

// Drives the sequence the way a timer would, but without waiting: Start gives the first step, and
// each later step comes from OnTimer after the local clock has been moved on by the delay the step
// before it asked for. Times are therefore exact and the same on each run.
SequenceRun RunSequence(int test, const BacklashSequence::Settings& settings)
{
    BacklashSequence sequence;
    SequenceRun run;
    int now = 0;
    BacklashStep step = sequence.Start(test, settings);
    // Bounds the run at 10000 steps, so a sequence that does not finish ends the loop with endMs
    // at -1 instead of hanging the test program.
    for (int guard = 0; guard < 10000; ++guard) {
        // Commands and title are taken before the finished check, because the last step carries
        // both: test 1 gives its closing :Q# and its "Complete!" title in the same step that ends
        // it.
        for (const auto& c : step.commands)
            run.commands.append({now, c});
        // A step may come without a title, so positions in titles count the titles set and need
        // not match positions in commands.
        if (step.title)
            run.titles << *step.title;
        if (step.finished) {
            run.endMs = now;
            break;
        }
        // The clock has to move before OnTimer is called; otherwise the next step's commands would
        // be recorded at the time of the step before.
        now += step.nextDelayMs;
        step = sequence.OnTimer();
    }
    return run;
}

// Q, R and kQuery keep the expected lists short. They stand for the three kinds of command, and a
// position query carries no text.
BacklashStep::Command Q(const char* text) { return {BacklashStep::Command::Queued, text}; }
BacklashStep::Command R(const char* text) { return {BacklashStep::Command::Raw, text}; }
const BacklashStep::Command kQuery{BacklashStep::Command::QueryPosition, {}};

} // namespace

namespace QTest {
// Lets QCOMPARE print a Timed when lists differ. Qt Test releases the returned text with delete[],
// which is why it is made with qstrdup and not returned from a local buffer.
template <>
char* toString(const Timed& t)
{
    // Indexed by command.kind, so the order of these words has to follow the order of the enum's
    // values.
    static const char* kinds[] = {"queued", "raw", "query"};
    return qstrdup(QByteArray::number(t.atMs) + " ms " + kinds[t.command.kind] + " " + t.command.text);
}
} // namespace QTest

class TestBacklashTests : public QObject {
    Q_OBJECT
private slots:
    void test1WithDefaults();
    // Qt Test finds the rows of a test by name: the slot with the same name plus _data runs first,
    // then the test runs once for each row.
    void test1Timing_data();
    void test1Timing();
    void test2WithDefaults();
    void test3Cycle();
    void test3OneRate();

    void dialogStartsWithTheDefaults();
    void runningTestLocksTheOtherButtons();
    void closingIsRefusedWhileATestRuns_data();
    void closingIsRefusedWhileATestRuns();
    void stopQueuesAStop();
    void finishedTestFreesTheButtons();
    void rangeCheckedBeforeAnythingIsSent_data();
    void rangeCheckedBeforeAnythingIsSent();
    void closingWhenIdleQueuesAStop();
    void abortWritesTheStopAtOnce();
};

void TestBacklashTests::test1WithDefaults()
{
    // The settings are rate index, move seconds, pause seconds, pulse count and pulse length in
    // ms. Rate index 1 is 0.50x; the last two values belong to test 3 and do not show in the times
    // below.
    const SequenceRun run = RunSequence(1, {1, 10, 2, 5, 133});
    // With move 10 and pause 2: east until 10 s, pause 2 + 1 s to 13 s, west for twice the move to
    // 33 s, pause to 36 s, east back to the centre at 46 s. North follows at once in the same
    // command as the east stop, to 56 s, then a pause of just 2 s, south for 20 s to 78 s, pause
    // to 80 s, and north to 90 s.
    const QList<Timed> expected = {
        {0, Q(":RG1#:Me#")}, {10000, Q(":Qe#")}, {13000, Q(":Mw#")},     {33000, Q(":Qw#")},
        {36000, Q(":Me#")},  {46000, Q(":Qe#:Mn#")}, {56000, Q(":Qn#")}, {58000, Q(":Ms#")},
        {78000, Q(":Qs#")},  {80000, Q(":Mn#")}, {90000, Q(":Q#")},
    };
    QCOMPARE(run.commands, expected);
    // The end falls on the time of the last command, so no delay follows the closing stop.
    QCOMPARE(run.endMs, 90000);
    QCOMPARE(run.titles, (QStringList{
                             "Backlash Test 1 in Progress: Moving East (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Pausing at East (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Moving West (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Pausing at West (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Moving East to Center (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Moving North (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Pausing at North (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Moving South (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Pausing at South (Rate 0.50x)",
                             "Backlash Test 1 in Progress: Moving North to Center (Rate 0.50x)",
                             "Backlash Test 1 Complete!",
                         }));
}

void TestBacklashTests::test1Timing_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("move");
    QTest::addColumn<int>("pause");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QList<int>>("times");
    // East and west pauses last a second longer than the field.
    QTest::newRow("0.25x, 1 s, 1 s") << 0 << 1 << 1 << QByteArray(":RG0#:Me#")
                                     << QList<int>{0, 1, 3, 5, 7, 8, 9, 10, 12, 13, 14};
    // Longest move of the range, traced: 60 s east, 6 s pause, 120 s west to 186, 6 s pause, 60 s
    // east to 252, 60 s north to 312, 5 s pause, 120 s south to 437, 5 s pause, 60 s north to 502.
    QTest::newRow("1.00x, 60 s, 5 s") << 2 << 60 << 5 << QByteArray(":RG2#:Me#")
                                      << QList<int>{0, 60, 66, 186, 192, 252, 312, 317, 437, 442, 502};
}

void TestBacklashTests::test1Timing()
{
    QFETCH(int, rate);
    QFETCH(int, move);
    QFETCH(int, pause);
    QFETCH(QByteArray, first);
    QFETCH(QList<int>, times);
    const SequenceRun run = RunSequence(1, {rate, move, pause, 5, 133});
    // The rate goes out in front of the first move in one command, so checking that text covers
    // the rate index as well.
    QCOMPARE(run.commands.first().command.text, first);
    QList<int> seconds;
    // Integer division drops the milliseconds, so this comparison is exact to the second;
    // test1WithDefaults checks the same schedule to the millisecond.
    for (const Timed& t : run.commands)
        seconds << t.atMs / 1000;
    QCOMPARE(seconds, times);
}

void TestBacklashTests::test2WithDefaults()
{
    const SequenceRun run = RunSequence(2, {2, 5, 1, 5, 133});
    // North and west start together. At 5 s north is swapped for south while west runs on, as no
    // command stops west by itself before the closing :Q#. Here the rate is a command of its own,
    // and the pause from 10 s to 11 s is the plain 1 s of the settings, without test 1's extra
    // second.
    const QList<Timed> expected = {
        {0, Q(":RG2#")}, {0, Q(":Mn#:Mw#")}, {5000, Q(":Qn#:Ms#")}, {10000, Q(":Qs#")}, {11000, Q(":Mn#")},
        {16000, Q(":Q#")},
    };
    QCOMPARE(run.commands, expected);
    QCOMPARE(run.endMs, 16000);
    QCOMPARE(run.titles.first(), QStringLiteral("Backlash Test 2 in Progress: Moving North-West (Rate 1.00x)"));
    QCOMPARE(run.titles.at(1), QStringLiteral("Backlash Test 2 in Progress: Moving at South-West (Rate 1.00x)"));
    QCOMPARE(run.titles.last(), QStringLiteral("Backlash Test 2 Complete!"));
}

void TestBacklashTests::test3Cycle()
{
    // kCycle takes the place of a rate index and makes the test go through rates 0, 1 and 2, one
    // pass each. Move and pause are 0 because test 3 works from the pulse count, here 1, and the
    // pulse length, here 100 ms.
    const SequenceRun run = RunSequence(3, {BacklashSequence::kCycle, 0, 0, 1, 100});
    // Each pass: a north pulse, a south pulse 1995 ms after it; 2000 ms
    // after the last pulse's end the next pass at the next rate.
    const QList<Timed> expected = {
        {0, R(":RG0#:Mn#")}, {100, R(":Qn#")}, {100, kQuery}, {1995, R(":Ms#")}, {2095, R(":Qs#")}, {2095, kQuery},
        {4095, R(":RG1#:Mn#")}, {4195, R(":Qn#")}, {4195, kQuery}, {6090, R(":Ms#")}, {6190, R(":Qs#")},
        {6190, kQuery},
        {8190, R(":RG2#:Mn#")}, {8290, R(":Qn#")}, {8290, kQuery}, {10185, R(":Ms#")}, {10285, R(":Qs#")},
        {10285, kQuery}, {10285, R(":Q#")},
    };
    // Second pass traced: the first pass ends at 1995 + 100 = 2095, so the next starts at 4095,
    // and its south pulse at 4095 + 1995 = 6090. After the third pass the closing :Q# follows at
    // 10285 without the 2000 ms wait.
    QCOMPARE(run.commands, expected);
    QCOMPARE(run.titles.last(), QStringLiteral("Backlash Test 3 Complete!"));
    QVERIFY(run.titles.contains(QStringLiteral("Backlash Test 3 in Progress: Moving North (Rate 1.00x)")));
    QVERIFY(run.titles.contains(QStringLiteral("Backlash Test 3 in Progress: Waiting...")));
}

void TestBacklashTests::test3OneRate()
{
    const SequenceRun run = RunSequence(3, {1, 0, 0, 2, 133});
    // Two pulses a direction at one rate: both north pulses come before the first south one.
    // Starts lie 1995 ms apart whatever the pulse length, so a 133 ms pulse leaves a wait of 1862
    // ms. The rate is sent with the first pulse and not repeated.
    const QList<Timed> expected = {
        {0, R(":RG1#:Mn#")}, {133, R(":Qn#")}, {133, kQuery}, {1995, R(":Mn#")}, {2128, R(":Qn#")}, {2128, kQuery},
        {3990, R(":Ms#")}, {4123, R(":Qs#")}, {4123, kQuery}, {5985, R(":Ms#")}, {6118, R(":Qs#")}, {6118, kQuery},
        {6118, R(":Q#")},
    };
    QCOMPARE(run.commands, expected);
    // The wording differs from the cycle's: "North" at a single rate, "Moving North" when cycling.
    QCOMPARE(run.titles.at(2), QStringLiteral("Backlash Test 3 in Progress: North (Rate 0.50x)"));
    QCOMPARE(run.titles.at(4), QStringLiteral("Backlash Test 3 in Progress: South (Rate 0.50x)"));
}

// ---------------------------------------------------------------- the dialog

namespace {

// Member order matters here. The dialog is declared after the clock and the output it works with,
// so it is destroyed before them.
struct DialogRig {
    ManualClock clock;
    // Borrowed pointer: the fake timer is handed to the dialog, so this may be used just as long
    // as the dialog exists.
    FakeStepTimer* timer = nullptr;
    RecordingOutput output{&clock};
    std::unique_ptr<CBacklashTestDialog> dialog;
    MessageBoxWatcher boxes;

    DialogRig()
    {
        auto fake = std::make_unique<FakeStepTimer>(clock);
        // The raw pointer has to be taken before the move below, which leaves the local owner
        // empty.
        timer = fake.get();
        dialog = std::make_unique<CBacklashTestDialog>(output, std::move(fake));
        // The closing tests tell a refused close from a done one by isVisible, so the dialog has
        // to be on screen first.
        dialog->show();
    }
    QList<QByteArray> Queued() const { return output.Texts(Sent::Queued); }
};

} // namespace

void TestBacklashTests::dialogStartsWithTheDefaults()
{
    DialogRig rig;
    CBacklashTestDialog& d = *rig.dialog;
    QCOMPARE(d.windowTitle(), QStringLiteral("AP Backlash Tests"));
    QCOMPARE(Child<QComboBox>(d, "test1Rate")->currentText(), QStringLiteral("0.50x"));
    QCOMPARE(Child<QComboBox>(d, "test2Rate")->currentText(), QStringLiteral("1.00x"));
    QCOMPARE(Child<QComboBox>(d, "test3Rate")->currentText(), QStringLiteral("Cycle"));
    QCOMPARE(Child<QComboBox>(d, "test3Rate")->count(), 4);
    const QStringList fields{"test1Move", "test1Pause", "test2Move", "test2Pause", "test3Pulses", "test3Duration"};
    QStringList values;
    QStringList accessibleNames; // from the label before each field, not its group box
    for (const QString& name : fields) {
        QLineEdit* field = Child<QLineEdit>(d, name.toLatin1().constData());
        values << field->text();
        accessibleNames << QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name);
    }
    QCOMPARE(values, (QStringList{"10", "2", "5", "1", "5", "133"}));
    QCOMPARE(accessibleNames,
             (QStringList{"Move Time", "Pause Time", "Move Time", "Pause Time", "Pulses", "Pulse Duration"}));
}

void TestBacklashTests::runningTestLocksTheOtherButtons()
{
    DialogRig rig;
    // OnStartStop is both switches in one: called for an idle test it starts it, and called again
    // with the running test's number it stops it.
    rig.dialog->OnStartStop(2);
    QVERIFY(rig.dialog->IsRunning());
    QCOMPARE(rig.dialog->StartButton(2)->text(), QStringLiteral("Stop Test 2"));
    QVERIFY(rig.dialog->StartButton(2)->isEnabled());
    QVERIFY(!rig.dialog->StartButton(1)->isEnabled());
    QVERIFY(!rig.dialog->StartButton(3)->isEnabled());
    // Another test cannot start over it.
    rig.dialog->OnStartStop(1);
    QCOMPARE(rig.dialog->RunningTest(), 2);
    // The exact list shows that the refused call sent neither test 1's first command nor a stop
    // for test 2.
    QCOMPARE(rig.Queued(), (QList<QByteArray>{":RG2#", ":Mn#:Mw#"}));
}

void TestBacklashTests::closingIsRefusedWhileATestRuns_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "closebox";
}

void TestBacklashTests::closingIsRefusedWhileATestRuns()
{
    QFETCH(QString, how);
    DialogRig rig;
    rig.dialog->OnStartStop(1);
    // At 12 s test 1 stands in its east pause, from 10 s to 13 s; closing is refused there too,
    // although no move is under way.
    rig.timer->RunUntil(12000);
    if (how == "button")
        Child<QPushButton>(*rig.dialog, "closeButton")->click();
    else if (how == "escape")
        QTest::keyClick(rig.dialog.get(), Qt::Key_Escape);
    else
        rig.dialog->close();
    // QTRY_COMPARE keeps the event loop running until the text appears or its time is up. The
    // leading blank is part of the message.
    QTRY_COMPARE(rig.boxes.Texts(), QStringList{" Cannot close while test running!"});
    QCOMPARE(rig.boxes.Boxes().first().title, QStringLiteral("Marrowtide"));
    QVERIFY(rig.dialog->isVisible());
    QVERIFY(rig.dialog->IsRunning());
    // The test goes on to its end.
    rig.timer->RunUntil(100000);
    // Eleven is the full count of an undisturbed test 1, so the refused close has not slipped in a
    // :Q# of its own.
    QCOMPARE(rig.Queued().size(), 11);
    QCOMPARE(rig.Queued().last(), QByteArray(":Q#"));
    QCOMPARE(rig.dialog->windowTitle(), QStringLiteral("Backlash Test 1 Complete!"));
}

void TestBacklashTests::stopQueuesAStop()
{
    DialogRig rig;
    rig.dialog->OnStartStop(3);
    // 50 ms lies inside the first pulse, which would last 133 ms by default.
    rig.timer->RunUntil(50);
    rig.dialog->OnStartStop(3);
    QVERIFY(!rig.dialog->IsRunning());
    QVERIFY(!rig.timer->IsActive());
    // The raw list holds just the pulse's start: its own :Qn#, due at 133 ms, is dropped with the
    // timer, and the queued :Q# takes its place.
    QCOMPARE(rig.output.Texts(Sent::Raw), (QList<QByteArray>{":RG0#:Mn#"}));
    QCOMPARE(rig.Queued(), (QList<QByteArray>{":Q#"}));
    QCOMPARE(rig.output.sent.last().state, int(DELAYING_20_MSECS));
    QCOMPARE(rig.dialog->windowTitle(), QStringLiteral("AP Dec Marrowtide Tests"));
    for (int test = 1; test <= 3; ++test) {
        QVERIFY(rig.dialog->StartButton(test)->isEnabled());
        QCOMPARE(rig.dialog->StartButton(test)->text(), QStringLiteral("Start Test %1").arg(test));
    }
}

void TestBacklashTests::finishedTestFreesTheButtons()
{
    DialogRig rig;
    rig.dialog->OnStartStop(1);
    // The last step is due at exactly 90000 ms and counts as reached.
    rig.timer->RunUntil(90000);
    QVERIFY(!rig.dialog->IsRunning());
    // The sequence is back at step 0 after its end.
    QCOMPARE(rig.dialog->Sequence().Step(), 0);
    QVERIFY(rig.dialog->StartButton(2)->isEnabled());
    QVERIFY(rig.dialog->StartButton(3)->isEnabled());
    QCOMPARE(rig.dialog->StartButton(1)->text(), QStringLiteral("Start Test 1"));
    QCOMPARE(rig.dialog->windowTitle(), QStringLiteral("Backlash Test 1 Complete!"));
}

void TestBacklashTests::rangeCheckedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("test");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("test 1 move 0") << QByteArray("test1Move") << "0" << 1
                                   << "Please enter an integer between 1 and 60.";
    QTest::newRow("test 1 move 61") << QByteArray("test1Move") << "61" << 1
                                    << "Please enter an integer between 1 and 60.";
    QTest::newRow("test 1 pause not a number") << QByteArray("test1Pause") << "x" << 1
                                               << "Please enter an integer.";
    QTest::newRow("test 2 move 16") << QByteArray("test2Move") << "16" << 2
                                    << "Please enter an integer between 1 and 15.";
    QTest::newRow("test 2 pause 11") << QByteArray("test2Pause") << "11" << 2
                                     << "Please enter an integer between 1 and 10.";
    QTest::newRow("test 3 pulses 101") << QByteArray("test3Pulses") << "101" << 3
                                       << "Please enter an integer between 1 and 100.";
    // A negative number has a prompt of its own, different from the one for a value outside the
    // range.
    QTest::newRow("test 3 pulses negative") << QByteArray("test3Pulses") << "-1" << 3
                                            << "Please enter a positive integer.";
    QTest::newRow("test 3 duration 19") << QByteArray("test3Duration") << "19" << 3
                                        << "Please enter an integer between 20 and 500.";
    // Fields of the other tests are checked too, so test 1 does not start while a test 2 field is
    // out of range.
    QTest::newRow("another test's field counts too") << QByteArray("test2Move") << "0" << 1
                                                     << "Please enter an integer between 1 and 15.";
}

void TestBacklashTests::rangeCheckedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QFETCH(int, test);
    QFETCH(QString, prompt);
    QStringList prompts;
    // The setter returns the function it replaces. The lambda holds a reference to the local
    // prompts, so it must not stay installed after this test.
    const FieldPromptFunction previous =
        SetFieldPromptFunction([&](QWidget*, const QString& message) { prompts << message; });
    DialogRig rig;
    Child<QLineEdit>(*rig.dialog, field.constData())->setText(text);
    rig.dialog->OnStartStop(test);
    // Put back before the first check, because a failing QCOMPARE returns from the function at
    // once and would skip anything after it.
    SetFieldPromptFunction(previous);
    QCOMPARE(prompts, QStringList{prompt});
    QVERIFY(!rig.dialog->IsRunning());
    // Neither queued nor raw commands: the check comes before the first command of the test.
    QVERIFY(rig.output.sent.isEmpty());
    QVERIFY(!rig.timer->IsActive());
}

void TestBacklashTests::closingWhenIdleQueuesAStop()
{
    DialogRig rig;
    QTest::keyClick(rig.dialog.get(), Qt::Key_Escape);
    QVERIFY(!rig.dialog->isVisible());
    // The stop is queued on closing even though no test was started.
    QCOMPARE(rig.Queued(), (QList<QByteArray>{":Q#"}));
    QVERIFY(rig.boxes.Texts().isEmpty());
}

void TestBacklashTests::abortWritesTheStopAtOnce()
{
    DialogRig rig;
    rig.dialog->OnStartStop(1);
    rig.timer->RunUntil(5000);
    // At 5 s the mount is in the middle of its first 10 s east move. Abort closes without the
    // refusal box and writes the stop raw, where the Stop button and an idle close put it in the
    // queue.
    rig.dialog->Abort();
    QVERIFY(!rig.dialog->isVisible());
    QVERIFY(!rig.timer->IsActive());
    QCOMPARE(rig.output.Texts(Sent::Raw), (QList<QByteArray>{":Q#"}));
    QVERIFY(rig.boxes.Texts().isEmpty());
}

QTEST_MAIN(TestBacklashTests)
#include "tst_backlashtests.moc"
