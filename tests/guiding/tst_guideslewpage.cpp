// The Guide/Slew page and the measuring tool's pad in the whole program on
// a scripted mount: rates set when the page is created, the pad's writes
// (one raw write per press and per release), the slew-rate, swap and STOP
// buttons, go-to and sync with their questions, "Load Current RA/Dec", the
// option boxes on both pads, and what the connection going ends.

#include "AppRig.h"
#include "NamedChild.h"

#include "guiding/DirectionButton.h"
#include "guiding/GuideSlewPage.h"
#include "guiding/MeasureResultDialog.h"
#include "guiding/PulseGuiderPage.h"
#include "shell/FieldValidation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The upper limit for each wait, in milliseconds. A wait returns as soon as its condition holds,
// so the full ten seconds pass when something has failed.
constexpr int kWaitMs = 10000;

// Reads what the program has saved, through the default QSettings that initTestCase points at the
// test store. A key that was not written comes back as an invalid QVariant, and
// refusedRateListShowsRateInUse relies on that.
QVariant Stored(const char* key)
{
    return QSettings().value(QStringLiteral("Settings/") + QLatin1String(key));
}

// Matches whole commands exactly. The tests compare complete lists of what the mount received, so
// a periodic query that is not listed here would turn up among the moves and fail them.
bool IsPoll(const QByteArray& c)
{
    return c == ":GR#" || c == ":GD#" || c == ":GA#" || c == ":GZ#" || c == ":GS#" || c == ":pS#"
           || c == ":GL#" || c == ":GG#";
}

// The program connected to a scripted mount, the Guide/Slew page shown,
// every line the command log writes kept.
struct SlewRig : AppRig {
    // With showGuideSlew false the Guide/Slew page is found but not brought to the front. Tests
    // that look at the state before its first showing need this.
    explicit SlewRig(const QVariantMap& settings = {}, bool showGuideSlew = true) : AppRig(settings)
    {
        app->log().SetWindowOpen(true);
        // Tied to a member: the program ends (in AppRig's destructor) after
        // this rig's members have gone.
        QObject::connect(&app->log(), &CommandLog::LineAdded, &receiver, [this](LogKind kind, const QString& line) {
            // Keeps the text between the first and second quote mark of a sent line. Commands
            // joined in one write stay together as one entry, such as ":Q#:RG2#", whereas the
            // scripted mount lists them one by one.
            if (kind == LogKind::Sent)
                sent << line.section(QLatin1Char('\''), 1, 1);
        });
        page().OnConnect();
        // The running poll timer is taken as the sign that the connection is up. The result is
        // kept for Ready() because a check that fails inside a constructor would not end the test
        // function.
        connected = QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs);
        slew = sheet().Page<CGuideSlewDialog>();
        guider = sheet().Page<CMarrowtideDlg>();
        if (slew && showGuideSlew)
            sheet().Tabs()->setCurrentWidget(slew);
    }
    // To be checked right after building the rig: SlewPad() and the tests use the page pointers
    // without testing them for null.
    bool Ready() const { return connected && slew && guider; }
    // The commands the mount received since `from`, polls left out.
    QList<QByteArray> Moves(qsizetype from) const
    {
        // Order and repeats are kept, so two stops in a row show up as two entries.
        QList<QByteArray> out;
        for (const QByteArray& c : mount.Commands().mid(from))
            if (!IsPoll(c))
                out << c;
        return out;
    }
    // Succeeds at the first moment the list matches, so a command arriving later goes unseen. An
    // empty expected list would match at once; to show that nothing was sent, call WaitPolls()
    // first and then compare Moves().
    bool WaitForMoves(qsizetype from, const QList<QByteArray>& expected)
    {
        return QTest::qWaitFor([&] { return Moves(from) == expected; }, kWaitMs);
    }
    CDirectionButton* SlewPad(int id) const { return slew->PadButton(id); }
    // Waits for two more position polls after index from, so that anything
    // queued before them has gone out.
    bool WaitPolls(qsizetype from)
    {
        // One poll could already have been under way when the index was taken; the second was
        // started after it.
        return QTest::qWaitFor([&] { return mount.Commands().mid(from).count(":GR#") >= 2; }, kWaitMs);
    }

    bool connected = false;
    CGuideSlewDialog* slew = nullptr;
    CMarrowtideDlg* guider = nullptr;
    // Declared before receiver, so it is destroyed after it: the log connection is cut while this
    // list still exists.
    QStringList sent; // texts of the log's SND lines, one per write
    QObject receiver;
};

// The same button as kTop, named here by its direction under the default options. The ids work for
// the pads of both pages.
constexpr int kNorth = 1080;
// Named by place on the pad, because the direction a button stands for changes with the rotate and
// swap boxes.
constexpr int kTop = 1080, kLeft = 1083, kRight = 1082, kBottom = 1081, kTopLeft = 1161;

} // namespace

// Qt Test runs the slots in the order they are declared, with init() and cleanup() around every
// data row. Each test builds its own rig, so no connection or page state passes from one to the
// next.
class TestGuideSlewPage : public QObject {
    Q_OBJECT
private slots:
    // Has to come before the first rig, since both the program and Stored() use the default
    // settings store.
    void initTestCase() { UseTestSettingsStore(); }
    void init()
    {
        // Several tests compare the whole list, so texts left from an earlier row would make them
        // fail.
        m_prompts.clear();
        // The texts of refused fields are collected here, so a test can check which field refused
        // and that others did not.
        SetFieldPromptFunction([this](QWidget*, const QString& t) { m_prompts << t; });
    }
    // The function installed by init() captures this object, so it is taken out again after each
    // test, including one that failed.
    void cleanup() { SetFieldPromptFunction({}); }

    void ratesSetWhenPageCreated_data();
    void ratesSetWhenPageCreated();
    void padPressAndReleaseWrites();
    void guideRateTakenAtNextButtonRateChange();
    void padBeforeGuideSlewPageWasShown();
    void slewRateButtons();
    void stopQueuesTwoStops();
    void swapMountButtonsAsks_data();
    void swapMountButtonsAsks();
    void goToAndSync_data();
    void goToAndSync();
    void declinationChecks();
    void stopReachesTheLineBeforeADisconnect();
    void goToMeetsOtherMotion_data();
    void goToMeetsOtherMotion();
    void loadCurrentFromNextPoll();
    void optionBoxesRelabelBothPads();
    void refusedRateListShowsRateInUse();
    void pageSwitchWhileHeldStops();
    void connectionGoingEndsHoldsAndRequests();
    void closingTheWindowWhileHeldStops();
    void measuringToolFlow();
    void measuredRateOutOfRangeNotKept();

private:
    QStringList m_prompts;
};

// listIndex is the entry shown in the button rate list, with -1 for no entry. buttonCommand goes
// out before a pad move and guideCommand after its stop.
void TestGuideSlewPage::ratesSetWhenPageCreated_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("listIndex");
    QTest::addColumn<QByteArray>("buttonCommand");
    QTest::addColumn<QByteArray>("guideCommand");
    QTest::addColumn<QString>("label");
    QTest::newRow("defaults") << QVariantMap{} << 4 << QByteArray(":RC1#") << QByteArray(":RG2#")
                              << QStringLiteral("64x");
    QTest::newRow("1200x, 0.25x") << QVariantMap{{"Settings/ButtonRate", 6}, {"Settings/GuideRate", 0}} << 6
                                  << QByteArray(":RC3#") << QByteArray(":RG0#") << QStringLiteral("1200x");
    // 9 matches no list entry, so nothing is selected. The pad then moves at the guide rate: both
    // commands are ":RG2#" and the label reads "1X".
    QTest::newRow("ButtonRate 9") << QVariantMap{{"Settings/ButtonRate", 9}} << -1 << QByteArray(":RG2#")
                                  << QByteArray(":RG2#") << QStringLiteral("1X");
    // A guide rate beyond the guide speeds would restore a centering rate
    // behind every stop: it reads as the default.
    QTest::newRow("GuideRate 5") << QVariantMap{{"Settings/GuideRate", 5}} << 4 << QByteArray(":RC1#")
                                 << QByteArray(":RG2#") << QStringLiteral("64x");
}

void TestGuideSlewPage::ratesSetWhenPageCreated()
{
    QFETCH(QVariantMap, settings);
    QFETCH(int, listIndex);
    QFETCH(QByteArray, buttonCommand);
    QFETCH(QByteArray, guideCommand);
    QFETCH(QString, label);
    SlewRig rig(settings, false);
    QVERIFY(rig.Ready());
    // Nothing is set until the page is first shown.
    QVERIFY(rig.app->link().m_buttonRateCommand.isEmpty());
    QVERIFY(rig.app->link().m_guideRateCommand.isEmpty());
    // Taken before the page is shown, so that anything its creation sent would be counted.
    const qsizetype mark = rig.mount.CommandCount();
    // The page sets the rates during this call, which is why the checks below need no wait.
    rig.sheet().Tabs()->setCurrentWidget(rig.slew);
    QCOMPARE(Child<QComboBox>(*rig.slew, "buttonRateList")->currentIndex(), listIndex);
    QCOMPARE(rig.app->link().m_buttonRateCommand, buttonCommand);
    QCOMPARE(rig.app->link().m_guideRateCommand, guideCommand);
    QCOMPARE(Child<QLabel>(*rig.slew, "padRate")->text(), label);
    QVERIFY(rig.Moves(mark).isEmpty()); // nothing is sent
}

void TestGuideSlewPage::padPressAndReleaseWrites()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    const qsizetype mark = rig.mount.CommandCount();
    // Drops the writes made while connecting, so the checks below see just this press and release.
    rig.sent.clear();
    QTest::mousePress(rig.SlewPad(kNorth), Qt::LeftButton);
    // The flag follows the mouse event itself and not the mount's progress, so it is checked
    // without waiting.
    QVERIFY(rig.app->link().ManualMoveActive.load());
    QTest::mouseRelease(rig.SlewPad(kNorth), Qt::LeftButton);
    QVERIFY(!rig.app->link().ManualMoveActive.load());
    // The press gives the rate and the move, the release gives the stop and then the guide rate.
    // Without the last one the mount would stay at the centering rate after a pad move.
    QVERIFY(rig.WaitForMoves(mark, {":RC1#", ":Mn#", ":Q#", ":RG2#"}));
    // One write each, the rate joined to the move and the stop to the rate.
    QTRY_VERIFY(rig.sent.contains(QStringLiteral(":Q#:RG2#")));
    QVERIFY(rig.sent.contains(QStringLiteral(":RC1#:Mn#")));
    // Both entries were found above, so neither index is -1 and the comparison really shows the
    // order.
    QVERIFY(rig.sent.indexOf(QStringLiteral(":RC1#:Mn#")) < rig.sent.indexOf(QStringLiteral(":Q#:RG2#")));

    // A diagonal: both axes in one write, one stop for both.
    const qsizetype mark2 = rig.mount.CommandCount();
    QTest::mousePress(rig.SlewPad(kTopLeft), Qt::LeftButton);
    QTest::mouseRelease(rig.SlewPad(kTopLeft), Qt::LeftButton);
    // Under the default options the top left button is north and east. The rate is sent once for
    // both axes.
    QVERIFY(rig.WaitForMoves(mark2, {":RC1#", ":Mn#", ":Me#", ":Q#", ":RG2#"}));
    QTRY_VERIFY(rig.sent.contains(QStringLiteral(":RC1#:Mn#:Me#")));
}

// A new guide rate is saved at once, but the command sent after a stop is rebuilt when the button
// rate changes. The first release therefore still sends ":RG2#" and the second one ":RG0#".
void TestGuideSlewPage::guideRateTakenAtNextButtonRateChange()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    auto* guideList = Child<QComboBox>(*rig.slew, "guideRateList");
    guideList->setCurrentIndex(0);
    // The handler is called directly, so the test does not depend on which combo box signal the
    // page listens to.
    rig.slew->OnGuideRateChanged();
    QCOMPARE(Stored("GuideRate").toInt(), 0);
    qsizetype mark = rig.mount.CommandCount();
    QTest::mousePress(rig.SlewPad(kNorth), Qt::LeftButton);
    QTest::mouseRelease(rig.SlewPad(kNorth), Qt::LeftButton);
    // The saved guide rate is already 0 here, yet the stop is still followed by the earlier rate.
    QVERIFY(rig.WaitForMoves(mark, {":RC1#", ":Mn#", ":Q#", ":RG2#"}));

    auto* buttonList = Child<QComboBox>(*rig.slew, "buttonRateList");
    buttonList->setCurrentIndex(3);
    rig.slew->OnButtonRateChanged();
    QCOMPARE(Stored("ButtonRate").toInt(), 3);
    QCOMPARE(Child<QLabel>(*rig.slew, "padRate")->text(), QStringLiteral("12x"));
    mark = rig.mount.CommandCount();
    QTest::mousePress(rig.SlewPad(kNorth), Qt::LeftButton);
    QTest::mouseRelease(rig.SlewPad(kNorth), Qt::LeftButton);
    // Entry 3 is "12x" and sends ":RC0#". The same change has now picked up guide rate 0 as well.
    QVERIFY(rig.WaitForMoves(mark, {":RC0#", ":Mn#", ":Q#", ":RG0#"}));
}

void TestGuideSlewPage::padBeforeGuideSlewPageWasShown()
{
    // Without the Guide/Slew page and without an initialization no rate was
    // chosen: the measuring tool's pad writes the move alone and ":Q#" alone.
    SlewRig rig({}, false);
    QVERIFY(rig.Ready());
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    // Measuring has to be started first, because the pad on this page is disabled while no
    // measurement runs.
    rig.guider->OnMeasureStart();
    QPushButton* north = rig.guider->PadButton(kNorth);
    QVERIFY(north->isEnabled());
    const qsizetype mark = rig.mount.CommandCount();
    QTest::mousePress(north, Qt::LeftButton);
    QTest::mouseRelease(north, Qt::LeftButton);
    QVERIFY(rig.WaitForMoves(mark, {":Mn#", ":Q#"}));
    rig.boxes.Answer(QMessageBox::Cancel);
}

// The field shows the new rate as soon as the button is clicked, before the mount is known to have
// received it. The clicks are out of numerical order, so the commands must follow the clicks.
void TestGuideSlewPage::slewRateButtons()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    const qsizetype mark = rig.mount.CommandCount();
    Child<QPushButton>(*rig.slew, "slew900")->click();
    QCOMPARE(Child<QLineEdit>(*rig.slew, "lastSentSlewRate")->text(), QStringLiteral("900x"));
    Child<QPushButton>(*rig.slew, "slew1200")->click();
    Child<QPushButton>(*rig.slew, "slew600")->click();
    QCOMPARE(Child<QLineEdit>(*rig.slew, "lastSentSlewRate")->text(), QStringLiteral("600x"));
    QVERIFY(rig.WaitForMoves(mark, {":RS1#", ":RS2#", ":RS0#"}));
}

// One click gives two stops and no guide rate after them, unlike the release of a pad button,
// which sends one stop and the rate.
void TestGuideSlewPage::stopQueuesTwoStops()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    const qsizetype mark = rig.mount.CommandCount();
    Child<QPushButton>(*rig.slew, "stopButton")->click();
    QVERIFY(rig.WaitForMoves(mark, {":Q#", ":Q#"}));
}

void TestGuideSlewPage::swapMountButtonsAsks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QList<QByteArray>>("sent");
    // Each row expects a single command; a refused question must leave the mount untouched.
    QTest::newRow("N/S yes") << "swapNSButton" << CGuideSlewDialog::kSwapNSQuestion << true
                             << QList<QByteArray>{":NS#"};
    QTest::newRow("N/S no") << "swapNSButton" << CGuideSlewDialog::kSwapNSQuestion << false << QList<QByteArray>{};
    QTest::newRow("E/W yes") << "swapEWButton" << CGuideSlewDialog::kSwapEWQuestion << true
                             << QList<QByteArray>{":EW#"};
}

void TestGuideSlewPage::swapMountButtonsAsks()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    QFETCH(bool, yes);
    QFETCH(QList<QByteArray>, sent);
    SlewRig rig;
    QVERIFY(rig.Ready());
    const qsizetype mark = rig.mount.CommandCount();
    // The answer has to be ready before the click, because the question is asked and answered
    // inside it.
    rig.boxes.Answer(yes ? QMessageBox::Yes : QMessageBox::No);
    rig.slew->findChild<QPushButton*>(button)->click();
    QCOMPARE(rig.boxes.Texts(), QStringList{question});
    QCOMPARE(rig.boxes.Boxes().first().title, QStringLiteral("Marrowtide"));
    // The "no" row expects an empty list, which would match at once. Waiting for polls gives an
    // unwanted command time to arrive.
    QVERIFY(rig.WaitPolls(mark));
    QCOMPARE(rig.Moves(mark), sent);
}

void TestGuideSlewPage::goToAndSync_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("confirm");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QList<QByteArray>>("sent");
    // The declination goes first, then the right ascension, then the go-to. The degrees are 0,
    // which cannot carry a sign, so the minus in "-00" comes from the N/S box.
    const QList<QByteArray> gotoSent{":Sd -00*30:00#", ":Sr 05:34:31.0#", ":MS#"};
    const QString gotoQuestion =
        "Are you sure you want to execute a GOTO to [RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?";
    QTest::newRow("go to, yes") << "goToButton" << 1 << QMessageBox::Yes << QStringList{gotoQuestion} << gotoSent;
    QTest::newRow("go to, no") << "goToButton" << 1 << QMessageBox::No << QStringList{gotoQuestion}
                               << QList<QByteArray>{};
    // NoButton means that no answer is prepared. The question list must stay empty while the same
    // commands go out.
    QTest::newRow("go to, unconfirmed") << "goToButton" << 0 << QMessageBox::NoButton << QStringList{} << gotoSent;
    QTest::newRow("sync, yes")
        << "syncButton" << 1 << QMessageBox::Yes
        << QStringList{"Are you sure you want to Synchronize the mount to [RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?"}
        << QList<QByteArray>{":Sd -00*30:00#", ":Sr 05:34:31.0#", ":CMR#"};
}

void TestGuideSlewPage::goToAndSync()
{
    QFETCH(QString, button);
    QFETCH(int, confirm);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QStringList, questions);
    QFETCH(QList<QByteArray>, sent);
    // Both settings get the same value, so one column serves the go-to rows and the sync row.
    SlewRig rig({{"Settings/ConfirmGotos", confirm}, {"Settings/ConfirmSyncs", confirm}});
    QVERIFY(rig.Ready());
    // The replies are tied to the exact command text, so they apply when the coordinates are
    // formatted just like this.
    rig.mount.SetReply(":Sd -00*30:00#", "1");
    rig.mount.SetReply(":Sr 05:34:31.0#", "1");
    // "0" means the go-to was accepted. A refusal starts with "1" and a reason, as in
    // goToMeetsOtherMotion.
    rig.mount.SetReply(":MS#", "0");
    rig.mount.SetReply(":CMR#", " M31 EX GAL MAG 3.5 SZ178.0'#");
    const char* fields[] = {"gotoRaHH", "gotoRaMM", "gotoRaSS", "gotoDecDD", "gotoDecMM", "gotoDecSS"};
    const char* values[] = {"5", "34", "31", "0", "30", "0"};
    for (int i = 0; i < 6; ++i)
        Child<QLineEdit>(*rig.slew, fields[i])->setText(QString::fromLatin1(values[i]));
    // Entry 1 is south.
    Child<QComboBox>(*rig.slew, "gotoDecNS")->setCurrentIndex(1);
    if (answer != QMessageBox::NoButton)
        rig.boxes.Answer(answer);
    const qsizetype mark = rig.mount.CommandCount();
    rig.slew->findChild<QPushButton*>(button)->click();
    QCOMPARE(rig.boxes.Texts(), questions);
    QVERIFY(rig.WaitPolls(mark));
    // Still allows time after the polls, since the sequence of commands may not have reached its
    // end by then.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Moves(mark), sent, kWaitMs);
    QVERIFY(m_prompts.isEmpty());
}

void TestGuideSlewPage::stopReachesTheLineBeforeADisconnect()
{
    // Before, STOP's ":Q#" waited in the queue behind a command the mount
    // had not answered, and a Disconnect pressed right after dropped it.
    SlewRig rig;
    QVERIFY(rig.Ready());
    rig.mount.SetSilent(true);
    rig.app->link().QueryVersion(); // outstanding, unanswered
    // The query must really be waiting for its answer before STOP is pressed. Otherwise the stop
    // would find a free line and the test would show nothing.
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->link().PendingState() != IDLE, kWaitMs);
    const qsizetype mark = rig.mount.CommandCount();
    Child<QPushButton>(*rig.slew, "stopButton")->click();
    // Follows the click with no wait between, so the stop gets no extra time to leave the queue.
    QVERIFY(rig.sheet().Session().Disconnect());
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().mid(mark).contains(":Q#"), kWaitMs);
}

void TestGuideSlewPage::goToMeetsOtherMotion_data()
{
    QTest::addColumn<QString>("running");  // "guiding", "park", ""
    QTest::addColumn<QByteArray>("answer"); // the mount's answer to ":MS#"
    QTest::addColumn<QString>("message");   // shown to the user, or empty
    QTest::addColumn<bool>("goToSent");
    // Before, a refused go-to was not shown at all.
    QTest::newRow("refused") << "" << QByteArray("1Object Below Horizon #")
                             << "The mount refused the go-to: Object Below Horizon" << true;
    // Guiding is turned off with its stops before the go-to goes out.
    QTest::newRow("while guiding") << "guiding" << QByteArray("0") << "" << true;
    QTest::newRow("under a park") << "park" << QByteArray("0") << "Cannot Goto - Park in Progress" << false;
}

void TestGuideSlewPage::goToMeetsOtherMotion()
{
    QFETCH(QString, running);
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    QFETCH(bool, goToSent);
    SlewRig rig({{"Settings/ConfirmGotos", 0}});
    QVERIFY(rig.Ready());
    rig.mount.SetReply(":MS#", answer);
    if (running == "guiding") {
        rig.guider->OnGuidingOn();
        QVERIFY(rig.guider->IsGuidingOn());
    } else if (running == "park") {
        // Stands in for a park by registering its motion directly, without sending the mount
        // through a real one.
        QVERIFY(rig.sheet().Motions().Begin(Motion::SlewEast, QStringLiteral("Park/Rate")).started);
    }
    // Taken after guiding was turned on, so its starting commands are not mixed with those of the
    // go-to.
    const qsizetype mark = rig.mount.CommandCount();
    rig.slew->findChild<QPushButton*>(QStringLiteral("goToButton"))->click();
    QVERIFY(rig.WaitPolls(mark));
    QVERIFY(rig.WaitPolls(mark)); // the answer has been read
    const QList<QByteArray> moves = rig.Moves(mark);
    QCOMPARE(moves.contains(":MS#"), goToSent);
    if (message.isEmpty())
        QVERIFY2(rig.boxes.Texts().isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
    else
        QTRY_VERIFY_WITH_TIMEOUT(rig.boxes.Texts().contains(message), kWaitMs);
    if (running == "guiding") {
        QVERIFY(!rig.guider->IsGuidingOn());
        // indexOf gives -1 for a missing command, which would pass the order check below, so the
        // stop's presence is checked first.
        QVERIFY(moves.indexOf(":Q#") >= 0);
        QVERIFY(moves.indexOf(":Q#") < moves.indexOf(":MS#"));
    }
    // The motion registered by hand would otherwise still be in progress when the rig shuts down.
    rig.sheet().Motions().Clear();
}

// There are two separate checks. Each field has its own range and reports through the prompt; the
// declination as a whole is then limited to 90 degrees and reports through a message box.
void TestGuideSlewPage::declinationChecks()
{
    SlewRig rig({{"Settings/ConfirmGotos", 0}});
    QVERIFY(rig.Ready());
    auto* degrees = Child<QLineEdit>(*rig.slew, "gotoDecDD");
    auto* seconds = Child<QLineEdit>(*rig.slew, "gotoDecSS");
    const qsizetype mark = rig.mount.CommandCount();
    // 90 degrees and 1 second pass field by field, but together they are over the limit.
    degrees->setText(QStringLiteral("90"));
    seconds->setText(QStringLiteral("1"));
    rig.slew->GoToCoordinates();
    QCOMPARE(rig.boxes.Texts(),
             QStringList{"Invalid Declination! Cannot be greater than 90 or less than -90 degrees!"});
    // 91 already fails in the degrees field, so the text arrives as a prompt and not as a message
    // box.
    degrees->setText(QStringLiteral("91"));
    seconds->setText(QStringLiteral("0"));
    rig.slew->GoToCoordinates();
    QCOMPARE(m_prompts, QStringList{"Please enter an integer between 0 and 90."});
    QVERIFY(rig.WaitPolls(mark));
    QVERIFY(rig.Moves(mark).isEmpty());
    // The seconds are still 0 from the step before, so this is exactly 90 degrees, which is
    // allowed. Nothing has been sent yet, so the first mark still serves.
    degrees->setText(QStringLiteral("90"));
    rig.slew->GoToCoordinates();
    QVERIFY(rig.WaitForMoves(mark, {":Sd +90*00:00#", ":Sr 00:00:00.0#", ":MS#"}));
}

void TestGuideSlewPage::loadCurrentFromNextPoll()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    // The new position is set before the click, so the first poll after it brings these values.
    rig.mount.SetReply(":GR#", "07:08:09.5#");
    rig.mount.SetReply(":GD#", "-03*04:05#");
    Child<QPushButton>(*rig.slew, "loadCurrent")->click();
    // The click just notes two requests. The fields are filled when the replies to the regular
    // position polls come in.
    QVERIFY(rig.slew->LoadRaPending() && rig.slew->LoadDecPending());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.slew->LoadDecPending(), kWaitMs);
    QVERIFY(!rig.slew->LoadRaPending());
    QStringList shown;
    for (const char* name : {"gotoRaHH", "gotoRaMM", "gotoRaSS", "gotoDecDD", "gotoDecMM", "gotoDecSS"})
        shown << Child<QLineEdit>(*rig.slew, name)->text();
    // The tenths are dropped, so 09.5 gives 9, and leading zeros go too. The minus sign is moved
    // to the N/S box.
    QCOMPARE(shown, (QStringList{"7", "8", "9", "3", "4", "5"}));
    QCOMPARE(Child<QComboBox>(*rig.slew, "gotoDecNS")->currentText(), QStringLiteral("S"));
    // Loaded values are saved just like typed ones.
    QCOMPARE(Stored("GotoRaHH").toInt(), 7);
    QCOMPARE(Stored("GotoDecDD").toInt(), 3);
    QCOMPARE(Stored("GotoDecNS").toInt(), 1);
    // Taken once: later replies leave the fields alone.
    rig.mount.SetReply(":GR#", "01:02:03.0#");
    // Marked after the reply was changed, so the polls waited for can carry the new position.
    const qsizetype mark = rig.mount.CommandCount();
    QVERIFY(rig.WaitPolls(mark));
    QCOMPARE(Child<QLineEdit>(*rig.slew, "gotoRaHH")->text(), QStringLiteral("7"));
}

void TestGuideSlewPage::optionBoxesRelabelBothPads()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    Child<QCheckBox>(*rig.slew, "rotate90Box")->click();
    QCOMPARE(Stored("Rotate90").toInt(), 1);
    // The directions move one place clockwise: left's E comes to the top, top's N goes right,
    // right's W goes down and bottom's S goes left.
    QCOMPARE(rig.SlewPad(kTop)->text(), QStringLiteral("E"));
    // The label and the command must change together, or the button would move the mount in a
    // direction it does not show.
    QCOMPARE(rig.SlewPad(kTop)->MoveCommand(), QByteArray(":Me#"));
    QCOMPARE(rig.SlewPad(kLeft)->text(), QStringLiteral("S"));
    QCOMPARE(rig.SlewPad(kRight)->text(), QStringLiteral("N"));
    QCOMPARE(rig.SlewPad(kBottom)->text(), QStringLiteral("W"));
    // Rotation is turned off again first, so the labels below come from the two swaps alone: NE
    // becomes SW.
    Child<QCheckBox>(*rig.slew, "rotate90Box")->click();
    Child<QCheckBox>(*rig.slew, "swapNSBox")->click();
    Child<QCheckBox>(*rig.slew, "swapEWBox")->click();
    QCOMPARE(rig.SlewPad(kTopLeft)->text(), QStringLiteral("SW"));
    QCOMPARE(rig.SlewPad(kTop)->text(), QStringLiteral("S"));

    // The Pulse Guider's pad follows when it next becomes active.
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    QCOMPARE(rig.guider->PadButton(kTopLeft)->text(), QStringLiteral("SW"));
    QCOMPARE(rig.guider->PadButton(kLeft)->text(), QStringLiteral("W"));
    QCOMPARE(rig.guider->PadRateLabel()->text(), QStringLiteral("64x"));

    // A go-to field that fails does not keep a box from taking effect.
    rig.sheet().Tabs()->setCurrentWidget(rig.slew);
    Child<QLineEdit>(*rig.slew, "gotoRaHH")->setText(QStringLiteral("25"));
    // Clears the east/west swap while the north/south one stays, so SW becomes SE.
    Child<QCheckBox>(*rig.slew, "swapEWBox")->click();
    QCOMPARE(Stored("SwapEW").toInt(), 0);
    QCOMPARE(rig.SlewPad(kTopLeft)->text(), QStringLiteral("SE"));
}

void TestGuideSlewPage::refusedRateListShowsRateInUse()
{
    // Before, a button rate chosen while a go-to field was refused stayed
    // shown while the pad kept moving at the old rate.
    SlewRig rig;
    QVERIFY(rig.Ready());
    // 75 is outside the minutes' range of 0 to 59, so checking the page's fields fails when the
    // rate handler runs.
    Child<QLineEdit>(*rig.slew, "gotoDecMM")->setText(QStringLiteral("75"));
    auto* buttonList = Child<QComboBox>(*rig.slew, "buttonRateList");
    buttonList->setCurrentIndex(6);
    rig.slew->OnButtonRateChanged();
    QCOMPARE(m_prompts, QStringList{"Please enter an integer between 0 and 59."});
    // The list goes back to the default entry, which matches the ":RC1#" still in use.
    QCOMPARE(buttonList->currentIndex(), 4);
    QCOMPARE(rig.app->link().m_buttonRateCommand, QByteArray(":RC1#"));
    // An invalid QVariant shows that nothing was saved, neither the refused rate nor the old one.
    QCOMPARE(Stored("ButtonRate"), QVariant());
}

void TestGuideSlewPage::pageSwitchWhileHeldStops()
{
    SlewRig rig;
    QVERIFY(rig.Ready());
    const qsizetype mark = rig.mount.CommandCount();
    QTest::mousePress(rig.SlewPad(kNorth), Qt::LeftButton);
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    // Leaving the page ends the hold at once, without waiting for the button to be released.
    QVERIFY(!rig.app->link().ManualMoveActive.load());
    QVERIFY(rig.WaitForMoves(mark, {":RC1#", ":Mn#", ":Q#", ":RG2#"}));
    // The late release of a button whose hold has already ended must not send a second stop.
    QTest::mouseRelease(rig.SlewPad(kNorth), Qt::LeftButton);
    QVERIFY(rig.WaitPolls(rig.mount.CommandCount()));
    // Still the four commands from above, after polls have shown that anything queued later would
    // have arrived.
    QCOMPARE(rig.Moves(mark).size(), 4);
}

void TestGuideSlewPage::connectionGoingEndsHoldsAndRequests()
{
    // Before, "Load Current RA/Dec" and the drift state outlived a
    // disconnect and wrote into the next connection's page.
    SlewRig rig;
    QVERIFY(rig.Ready());
    Child<QPushButton>(*rig.slew, "loadCurrent")->click();
    const qsizetype mark = rig.mount.CommandCount();
    QTest::mousePress(rig.SlewPad(kNorth), Qt::LeftButton);
    // The page's own handler is tried alone first. The connection stays up, so the rest of the
    // test can go on using it.
    rig.slew->OnConnectionGoing(); // as the sheet tells it, port still open
    QVERIFY(!rig.app->link().ManualMoveActive.load());
    QVERIFY(!rig.slew->LoadRaPending());
    QVERIFY(!rig.slew->LoadDecPending());
    QVERIFY(rig.WaitForMoves(mark, {":RC1#", ":Mn#", ":Q#", ":RG2#"}));

    // The whole disconnect with a held pad button on the measuring tool.
    // Before, closing the port purged its output, so the stop written on
    // the way out could be thrown away unsent.
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    rig.guider->OnMeasureStart();
    const qsizetype mark2 = rig.mount.CommandCount();
    QTest::mousePress(rig.guider->PadButton(kNorth), Qt::LeftButton);
    // The move must have arrived before the disconnect, so that the stop seen afterwards answers a
    // move that was really running.
    QVERIFY(rig.WaitForMoves(mark2, {":RC1#", ":Mn#"}));
    rig.page().OnDisconnect();
    QVERIFY(!rig.app->link().IsPortOpen());
    QTRY_VERIFY(rig.sent.contains(QStringLiteral(":Q#:RG2#")));
    // The mount's own list shows that the stop arrived, and not just that it was written. It may
    // read the last bytes after the port is closed, hence the wait.
    QTRY_COMPARE(rig.Moves(mark2), (QList<QByteArray>{":RC1#", ":Mn#", ":Q#", ":RG2#"}));
    QVERIFY(!rig.app->link().ManualMoveActive.load());
    // A disconnect drops the measurement instead of finishing it, and the page is ready for a new
    // start.
    QVERIFY(!rig.guider->IsMeasuring());
    QVERIFY(!rig.guider->Drift().IsArmed());
    QVERIFY(rig.guider->MeasureStartButton()->isEnabled());
    QVERIFY(rig.boxes.Texts().isEmpty()); // no results dialog
}

// The window closed while a pad button is held: the stop reaches the mount
// before the port closes.
void TestGuideSlewPage::closingTheWindowWhileHeldStops()
{
    // Turns off the question on exit, which would otherwise hold up close().
    SlewRig rig({{"Comm/AskOKToExit", 0}});
    QVERIFY(rig.Ready());
    const qsizetype mark = rig.mount.CommandCount();
    QTest::mousePress(rig.SlewPad(kNorth), Qt::LeftButton);
    QVERIFY(rig.WaitForMoves(mark, {":RC1#", ":Mn#"}));
    QVERIFY(rig.sheet().close());
    QVERIFY(!rig.app->link().IsPortOpen());
    // The port is already closed here, but the mount may still be reading what was written before
    // that.
    QTRY_COMPARE(rig.Moves(mark), (QList<QByteArray>{":RC1#", ":Mn#", ":Q#", ":RG2#"}));
    QVERIFY(!rig.app->link().ManualMoveActive.load());
}

void TestGuideSlewPage::measuringToolFlow()
{
    // Fixes the sign of the right ascension movement, so the expected value is plus 3.0.
    SlewRig rig({{"Settings/MeasureInvertRA", 0}});
    QVERIFY(rig.Ready());
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    // Set before the start, so that this position becomes the starting point.
    rig.mount.SetReply(":GR#", "10:00:00.0#");
    rig.mount.SetReply(":GD#", "+20*00:00#");
    rig.guider->MeasureStartButton()->click();
    QVERIFY(!rig.guider->MeasureStartButton()->isEnabled());
    QVERIFY(rig.guider->MeasureStopButton()->isEnabled());
    // Guiding cannot be turned on while a measurement runs.
    QVERIFY(!Child<QPushButton>(*rig.guider, "onButton")->isEnabled());
    QVERIFY(rig.guider->PadButton(kNorth)->isEnabled());
    auto* dRa = Child<QLineEdit>(*rig.guider, "dRa");
    auto* dDec = Child<QLineEdit>(*rig.guider, "dDec");
    // The start readings, then live ones.
    QTRY_COMPARE_WITH_TIMEOUT(dRa->text(), QStringLiteral("0.0 \""), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dDec->text(), QStringLiteral("0 \""), kWaitMs);
    // One second of right ascension is 15", so 0.2 s is 3.0". It is not reduced for the
    // declination, which at 20 degrees would give about 2.8".
    rig.mount.SetReply(":GR#", "10:00:00.2#"); // 2 tenths: 3"
    rig.mount.SetReply(":GD#", "+20*00:12#");
    QTRY_COMPARE_WITH_TIMEOUT(dRa->text(), QStringLiteral("3.0 \""), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dDec->text(), QStringLiteral("12 \""), kWaitMs);
    QVERIFY(Child<QLineEdit>(*rig.guider, "measureTime")->text().endsWith(QStringLiteral(" Secs")));

    // "Stop": the results dialog; "Use RA Rate" takes only the RA rate.
    QString raShown;
    // The click on "Stop" further down does not return until the dialog closes, so this has to be
    // scheduled first. It then runs inside the dialog's event loop.
    QTimer::singleShot(0, rig.guider, [&] {
        QTRY_VERIFY(qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget()));
        auto* dialog = qobject_cast<CMeasureResultDialog*>(QApplication::activeModalWidget());
        // The rate depends on how long the measurement took, so the shown text is kept for
        // comparison instead of a fixed number.
        raShown = dialog->findChild<QLineEdit*>(QStringLiteral("raRate"))->text();
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("raMovement"))->text(), QStringLiteral("3.0"));
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("decMovement"))->text(), QStringLiteral("12"));
        dialog->findChild<QPushButton*>(QStringLiteral("useRa"))->click();
    });
    const double decBefore = rig.guider->Engine().Settings().decRate;
    rig.guider->MeasureStopButton()->click();
    // Shows that the scheduled part ran and found the dialog.
    QVERIFY(!raShown.isEmpty());
    QVERIFY(rig.guider->MeasureStartButton()->isEnabled());
    QVERIFY(!rig.guider->PadButton(kNorth)->isEnabled());
    QVERIFY(Child<QPushButton>(*rig.guider, "onButton")->isEnabled());
    // Compared with five decimals, the precision the dialog shows.
    QCOMPARE(QString::asprintf("%.5f", rig.guider->Engine().Settings().raRate), raShown);
    QVERIFY(rig.guider->Engine().Settings().raRate > 0.0);
    QCOMPARE(rig.guider->Engine().Settings().decRate, decBefore);
    // Saved as text with six decimals, one more than the dialog shows.
    QCOMPARE(Stored("RaArcSecPerSec").toString(), QString::asprintf("%lf", rig.guider->Engine().Settings().raRate));
}

void TestGuideSlewPage::measuredRateOutOfRangeNotKept()
{
    // Before, a measured 20"/s was refused by the field's prompt but kept in
    // the page's member, so "On" would guide at 20"/s.
    SlewRig rig;
    QVERIFY(rig.Ready());
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    // Known starting values, so that a kept rate can be told from a replaced one.
    rig.guider->Engine().Settings().raRate = 0.5;
    rig.guider->Engine().Settings().decRate = -0.25;
    MeasuredRates rates;
    rates.useRa = true;
    rates.useDec = true;
    // Outside the field's range of -12 to 12, while the declination rate below is within it.
    rates.raRate = 20.0;
    rates.decRate = 1.5;
    rig.guider->UseMeasuredRates(rates);
    QCOMPARE(m_prompts, QStringList{"Please enter a number between -12 and 12."});
    // Both the rate used for guiding and the text in the field must keep the old value, or they
    // would disagree.
    QCOMPARE(rig.guider->Engine().Settings().raRate, 0.5);
    QCOMPARE(Child<QLineEdit>(*rig.guider, "raRate")->text(), QStringLiteral("0.5"));
    // Each axis is judged alone: the refused right ascension rate does not hold back the valid
    // declination rate.
    QCOMPARE(rig.guider->Engine().Settings().decRate, 1.5);
    QCOMPARE(Stored("DecArcSecPerSec").toString().toDouble(), 1.5);
}

// Builds a QApplication, which the widgets need, and runs the slots. The .moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestGuideSlewPage)
#include "tst_guideslewpage.moc"
