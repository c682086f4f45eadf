// The PEM/Other page on a scripted mount: PEM and reticle commands, the
// record clock, the backlash fields and their set buttons, the focuser on
// the line, and the backlash test dialog with polling suspended.

#include "AppRig.h"
#include "NamedChild.h"

#include "guiding/PulseGuiderPage.h"
#include "shell/FieldValidation.h"
#include "tools/BacklashTestDialog.h"
#include "tools/FocusButton.h"
#include "tools/PemPage.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// Upper bound for each wait on the scripted mount. The waits return as soon as their condition
// holds, so a passing test does not spend this time; only a failing one does.
constexpr int kWaitMs = 5000;

// Reads the store through a new QSettings object, so the tests see what the page wrote there and
// not a copy held by the page. A missing key gives an invalid QVariant, which toInt() turns into
// 0.
QVariant Stored(const char* key)
{
    return QSettings().value(QStringLiteral("Settings/") + QLatin1String(key));
}

// The program connected to a scripted mount, the PEM/Other page shown.
struct PemRig : AppRig {
    // The running poll timer is the sign that the connection is complete, so the page is shown
    // only after waiting for it. QVERIFY cannot end a test from inside a constructor; the outcome
    // is kept in connected, and each test checks it before anything else.
    explicit PemRig(const QVariantMap& settings = {}) : AppRig(settings)
    {
        page().OnConnect();
        connected = QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs);
        pem = sheet().Page<CPemDialog>();
        sheet().Tabs()->setCurrentWidget(pem);
    }
    // from is a CommandCount() taken earlier and serves as an index: with 12 commands seen so far,
    // mid(12) begins at the next one to arrive.
    QList<QByteArray> CommandsSince(qsizetype from) const { return mount.Commands().mid(from); }
    // Matches a whole command, terminator included, at from or later, so that the same command
    // sent earlier cannot satisfy the wait. It says nothing about order; tests that care about
    // order compare lists. A from of 0 searches everything since the mount was made.
    bool WaitFor(const QByteArray& command, qsizetype from)
    {
        return QTest::qWaitFor([&] { return CommandsSince(from).contains(command); }, kWaitMs);
    }
    // Looks the control up by object name below the PEM page, as a push button unless another type
    // is given. It dereferences pem, so it can be used only while that page exists.
    template <typename T = QPushButton>
    T* Control(const char* name) const
    {
        return Child<T>(*pem, name);
    }
    QString Text(const char* name) const { return Control<QLineEdit>(name)->text(); }
    // The focuser commands the mount has seen since from.
    QList<QByteArray> FocusCommandsSince(qsizetype from) const
    {
        QList<QByteArray> focus;
        // Poll queries arrive between the focuser commands at times the test does not control.
        // Dropping them leaves a list that can be compared exactly, order and repeats included.
        for (const QByteArray& c : CommandsSince(from))
            if (c.startsWith(":F"))
                focus << c;
        return focus;
    }
    bool connected = false;
    // Belongs to the main window, not to the rig: once ExitInstance() has taken the window down,
    // this pointer must not be used.
    CPemDialog* pem = nullptr;
};

} // namespace

// Qt Test runs the private slots in this order and calls a test once for each row of the slot with
// the same name plus "_data". Each test builds its own rig, so connection, page state and command
// log start anew for every row.
class TestPemPage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the settings store is chosen before a rig
    // reads or writes it.
    void initTestCase() { UseTestSettingsStore(); }

    void valuesOnFirstShow_data();
    void valuesOnFirstShow();
    void pemAndReticleCommands();
    void pemRecord_data();
    void pemRecord();
    void backlashSetButtons_data();
    void backlashSetButtons();
    void backlashFieldRefusesBadValues_data();
    void backlashFieldRefusesBadValues();
    void focusSpeed();
    void focusClickOnTheLine();
    void focusHoldEndsWhenThePageOrConnectionGoes_data();
    void focusHoldEndsWhenThePageOrConnectionGoes();
    void backlashTestsSuspendPollingAndWatchdog();
    void backlashTestsNotWhileGuiding();
    void connectionGoingEndsRecordClockAndTests();
    void windowGoingWithTheTestsOpen();
};

void TestPemPage::valuesOnFirstShow_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("ra");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<bool>("fast");
    QTest::newRow("empty store") << QVariantMap{} << "15" << "0" << false;
    QTest::newRow("stored values")
        << QVariantMap{{"Settings/RaBacklash", 75}, {"Settings/DecBacklash", 300}, {"Settings/FocusSpeed", 1}}
        << "75" << "300" << true;
    // Each value fails in its own way and falls back alone: 301 is one above the limit of 300, "x"
    // is no number, and 7 is neither of the two speeds. The results are the same as for the empty
    // store.
    QTest::newRow("damaged values read as defaults")
        << QVariantMap{{"Settings/RaBacklash", 301}, {"Settings/DecBacklash", "x"}, {"Settings/FocusSpeed", 7}}
        << "15" << "0" << false;
}

void TestPemPage::valuesOnFirstShow()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, ra);
    QFETCH(QString, dec);
    QFETCH(bool, fast);
    PemRig rig(settings);
    QVERIFY(rig.connected);
    QCOMPARE(rig.Text("raBacklash"), ra);
    QCOMPARE(rig.Text("decBacklash"), dec);
    QCOMPARE(rig.Control<QRadioButton>("focusFast")->isChecked(), fast);
    QCOMPARE(rig.Control<QRadioButton>("focusSlow")->isChecked(), !fast);
    // The focus position starts at 0 in all three rows, the one with a stored focus speed
    // included.
    QCOMPARE(rig.Text("focusPosition"), QStringLiteral("0"));
    QVERIFY(!rig.Control("stopTimer")->isEnabled());
    QVERIFY(rig.Control("pemRecord")->isEnabled());
    QVERIFY(rig.Control("backlashTests")->isEnabled());
}

void TestPemPage::pemAndReticleCommands()
{
    PemRig rig;
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    rig.Control("pemOn")->click();
    // The text of the last command changes within the click, so it is compared at once, while the
    // command itself may still be on its way to the mount.
    QCOMPARE(rig.pem->LastSent(), QStringLiteral("ON"));
    rig.Control("pemOff")->click();
    QCOMPARE(rig.pem->LastSent(), QStringLiteral("off"));
    rig.Control("reticleUp")->click();
    rig.Control("reticleDown")->click();
    // ":B-#" is the last of the four commands. Once it has arrived the other three must have come
    // before it, and the filtered list can be compared without further waiting.
    QVERIFY(rig.WaitFor(":B-#", from));
    QList<QByteArray> accessory;
    for (const QByteArray& c : rig.CommandsSince(from))
        if (c.startsWith(":p") || c.startsWith(":B"))
            accessory << c;
    QCOMPARE(accessory, (QList<QByteArray>{":pP#", ":p#", ":B+#", ":B-#"}));
}

void TestPemPage::pemRecord_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void TestPemPage::pemRecord()
{
    QFETCH(bool, yes);
    PemRig rig;
    QVERIFY(rig.connected);
    // Gives the text a known value, so that the "No" row can show it untouched and the "Yes" row
    // can show it replaced by "RECORD".
    rig.pem->SetLastSent(QStringLiteral("off"));
    const qsizetype from = rig.mount.CommandCount();
    // The answer has to be in place before the click, because the question is asked and answered
    // inside it: the box's text is already there on the next line.
    rig.boxes.Answer(yes ? QMessageBox::Yes : QMessageBox::No);
    rig.Control("pemRecord")->click();
    QCOMPARE(rig.boxes.Texts(), QStringList{"This will start a PEM record... Are you sure you want to continue?"});
    if (!yes) {
        QCOMPARE(rig.pem->LastSent(), QStringLiteral("off"));
        QVERIFY(!rig.pem->IsRecordTimerRunning());
        QVERIFY(rig.Control("pemOn")->isEnabled());
        QVERIFY(rig.Control("pemRecord")->isEnabled());
        QVERIFY(!rig.Control("stopTimer")->isEnabled());
        QVERIFY(rig.WaitFor(":GR#", from)); // a poll went out, and nothing else of ours
        QVERIFY(!rig.CommandsSince(from).contains(":pR#"));
        return;
    }
    QVERIFY(rig.WaitFor(":pR#", from));
    QCOMPARE(rig.pem->LastSent(), QStringLiteral("RECORD"));
    QCOMPARE(rig.Text("recordTime"), QStringLiteral("0:00"));
    QVERIFY(rig.Control("stopTimer")->isEnabled());
    for (const char* locked : {"pemOn", "pemOff", "pemRecord"})
        QVERIFY2(!rig.Control(locked)->isEnabled(), locked);
    // Waits for a real tick of the record clock, about a second after the start. The check for
    // "0:00" above works only because it runs before that tick.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("recordTime"), QStringLiteral("0:01"), kWaitMs);

    // Showing the page again keeps "PEM Record" locked while the clock runs.
    rig.sheet().Tabs()->setCurrentIndex(0);
    rig.sheet().Tabs()->setCurrentWidget(rig.pem);
    QVERIFY(!rig.Control("pemRecord")->isEnabled());

    // Counted just before the stop, so that the ":pR#" which began the recording is left out of
    // the loop at the end.
    const qsizetype beforeStop = rig.mount.CommandCount();
    rig.Control("stopTimer")->click();
    QVERIFY(!rig.pem->IsRecordTimerRunning());
    QVERIFY(!rig.Control("stopTimer")->isEnabled());
    for (const char* freed : {"pemOn", "pemOff", "pemRecord"})
        QVERIFY2(rig.Control(freed)->isEnabled(), freed);
    const QString shown = rig.Text("recordTime");
    // The clock is stopped by now, but it may have ticked once more between the wait for "0:01"
    // and the click, so both readings are accepted.
    QVERIFY(shown == "0:01" || shown == "0:02");
    for (const QByteArray& c : rig.CommandsSince(beforeStop))
        QVERIFY2(!c.startsWith(":p"), c.constData()); // the mount records on
}

void TestPemPage::backlashSetButtons_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("key");
    // The seconds typed are sent as minutes and seconds behind a fixed "0*": 75 is 1 * 60 + 15 and
    // goes out as "01:15", 300 as "05:00". Zero is a valid setting and is sent as well, and 300 is
    // the largest value the field takes.
    QTest::newRow("RA 75") << QByteArray("raBacklash") << QByteArray("setRa") << "75" << QByteArray(":Br 0*01:15#")
                           << QByteArray("RaBacklash");
    QTest::newRow("RA 0") << QByteArray("raBacklash") << QByteArray("setRa") << "0" << QByteArray(":Br 0*00:00#")
                          << QByteArray("RaBacklash");
    QTest::newRow("Dec 15") << QByteArray("decBacklash") << QByteArray("setDec") << "15"
                            << QByteArray(":Bd 0*00:15#") << QByteArray("DecBacklash");
    QTest::newRow("Dec 300") << QByteArray("decBacklash") << QByteArray("setDec") << "300"
                             << QByteArray(":Bd 0*05:00#") << QByteArray("DecBacklash");
}

void TestPemPage::backlashSetButtons()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, button);
    QFETCH(QString, typed);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, key);
    PemRig rig;
    QVERIFY(rig.connected);
    // Keyboard focus needs an active window. The field must really have the focus, so that the
    // button is pressed in the middle of an edit, as a user would do it.
    QVERIFY(QTest::qWaitForWindowActive(&rig.sheet()));
    auto* edit = rig.Control<QLineEdit>(field.constData());
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    // Typing replaces the selected text. Without the selection, "75" would be added to the "15"
    // already in the field.
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    // One click stores the typed value and sends it.
    const qsizetype from = rig.mount.CommandCount();
    // Real mouse events are sent here instead of calling click(), which would leave the keyboard
    // focus where it is and so skip that part of what a user's click sets off.
    QTest::mouseClick(rig.Control(button.constData()), Qt::LeftButton);
    QVERIFY(rig.WaitFor(sent, from));
    QCOMPARE(Stored(key.constData()).toInt(), typed.toInt());
}

void TestPemPage::backlashFieldRefusesBadValues_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("prompt");
    // One row for each prompt: a number just past the upper limit names the range, while an empty
    // field asks for a positive integer.
    QTest::newRow("301") << "301" << "Please enter an integer between 0 and 300.";
    QTest::newRow("empty") << "" << "Please enter a positive integer.";
}

void TestPemPage::backlashFieldRefusesBadValues()
{
    QFETCH(QString, typed);
    QFETCH(QString, prompt);
    // 40 differs from the default of 15, so the checks below can tell a return to the previous
    // value from a reset to the default.
    PemRig rig({{"Settings/RaBacklash", 40}});
    QVERIFY(rig.connected);
    QStringList prompts;
    const FieldPromptFunction previous =
        SetFieldPromptFunction([&](QWidget*, const QString& message) { prompts << message; });
    rig.Control<QLineEdit>("raBacklash")->setText(typed);
    rig.pem->OnRaBacklashFocusLoss();
    // Put back before the first check. A failing QCOMPARE leaves the function at once, and the
    // lambda, which refers to the local prompts, would otherwise stay installed after that list is
    // gone.
    SetFieldPromptFunction(previous);
    QCOMPARE(prompts, QStringList{prompt});
    QCOMPARE(rig.pem->RaBacklash(), 40);
    QCOMPARE(Stored("RaBacklash").toInt(), 40);
    // The set button's handler sends the value that was kept, not the refused text: 40 seconds go
    // out as "00:40".
    const qsizetype from = rig.mount.CommandCount();
    rig.pem->OnSetRa();
    QVERIFY(rig.WaitFor(":Br 0*00:40#", from));
}

void TestPemPage::focusSpeed()
{
    PemRig rig;
    QVERIFY(rig.connected);
    // Pressing counts one step straight away, and abandoning the hold keeps that count. At the
    // slow speed the step is 1, so the position reads 1 without any wait.
    rig.pem->FocusPlus()->Pulser().Press();
    rig.pem->FocusPlus()->Pulser().Abandon();
    QCOMPARE(rig.pem->FocusPosition(), 1);
    rig.Control<QRadioButton>("focusSlow")->click(); // already slow: the count stays
    QCOMPARE(rig.pem->FocusPosition(), 1);
    // A real change of speed sets the position back to 0, stores the new speed and makes the step
    // 100, negative for the minus button.
    rig.Control<QRadioButton>("focusFast")->click();
    QCOMPARE(rig.pem->FocusPosition(), 0);
    QCOMPARE(rig.Text("focusPosition"), QStringLiteral("0"));
    QCOMPARE(Stored("FocusSpeed").toInt(), 1);
    QCOMPARE(rig.pem->FocusMinus()->Pulser().Step(), -100);
    rig.pem->FocusMinus()->Pulser().Press();
    rig.pem->FocusMinus()->Pulser().Abandon();
    QCOMPARE(rig.Text("focusPosition"), QStringLiteral("-100"));
    rig.Control("resetPosition")->click();
    QCOMPARE(rig.Text("focusPosition"), QStringLiteral("0"));
}

void TestPemPage::focusClickOnTheLine()
{
    PemRig rig;
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    CFocusButton* plus = rig.pem->FocusPlus();
    QTest::mousePress(plus, Qt::LeftButton);
    QTest::mouseRelease(plus, Qt::LeftButton);
    // A short click sends exactly three commands: the slow speed, the move and the stop. The speed
    // goes first so that the move already runs at it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.FocusCommandsSince(from), (QList<QByteArray>{":FS#", ":F+#", ":FQ#"}), kWaitMs);
    QCOMPARE(rig.Text("focusPosition"), QStringLiteral("1"));
    // The pulse length as the mount saw it (a figure, not a check).
    const auto log = rig.mount.Log().mid(from);
    ScriptedMount::Clock::time_point start{}, stop{};
    // The exact comparison above has shown one start and one stop, so both times are set by this
    // loop. The log is indexed like the command list, which is why the same from fits.
    for (const auto& r : log) {
        if (r.command == ":F+#")
            start = r.at;
        if (r.command == ":FQ#")
            stop = r.at;
    }
    qInfo("focus pulse %.1f ms on the line",
          std::chrono::duration<double, std::milli>(stop - start).count());
}

void TestPemPage::focusHoldEndsWhenThePageOrConnectionGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("page switched") << "page";
    QTest::newRow("disconnected") << "disconnect";
    QTest::newRow("page destroyed") << "destroy";
}

void TestPemPage::focusHoldEndsWhenThePageOrConnectionGoes()
{
    QFETCH(QString, how);
    PemRig rig;
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    if (how == "destroy") {
        // A page of its own, so that the main window keeps its pages whole.
        auto page = std::make_unique<CPemDialog>(rig.sheet());
        page->show();
        QTest::mousePress(page->FocusMinus(), Qt::LeftButton);
        QVERIFY(page->FocusMinus()->Pulser().IsMoving());
        // The button goes with the page while it is still held. Nothing on the page can be asked
        // afterwards, so this row is judged only by the commands on the line.
        page.reset();
    } else {
        CFocusButton* minus = rig.pem->FocusMinus();
        QTest::mousePress(minus, Qt::LeftButton);
        QVERIFY(minus->Pulser().IsMoving());
        if (how == "page")
            rig.sheet().Tabs()->setCurrentIndex(0);
        else
            rig.page().OnDisconnect();
        // Both other ways end the hold within the call, with no mouse release. The step counted at
        // the press remains, hence the position of -1.
        QVERIFY(!minus->Pulser().IsHeld());
        QVERIFY(!minus->Pulser().IsMoving());
        QCOMPARE(rig.pem->FocusPosition(), -1);
    }
    // Whatever ended the hold, one stop must reach the mount, for a focuser that has been started
    // runs until it gets ":FQ#". After a disconnect the stop still has to get out.
    QTRY_COMPARE_WITH_TIMEOUT(rig.FocusCommandsSince(from), (QList<QByteArray>{":FS#", ":F-#", ":FQ#"}), kWaitMs);
}

void TestPemPage::backlashTestsSuspendPollingAndWatchdog()
{
    PemRig rig;
    QVERIFY(rig.connected);
    CMarrowtideSheet& sheet = rig.sheet();
    // The help topic follows the dialog: 13 with the page alone, 24 while the tests are open, and
    // 13 again after closing.
    QCOMPARE(sheet.HelpTopic(0), 13);
    rig.Control("backlashTests")->click();
    CBacklashTestDialog* dialog = rig.pem->BacklashTestDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(sheet.Session().BacklashTestOpen());
    QCOMPARE(sheet.HelpTopic(0), 24);

    // A silent mount, a dozen poll ticks: nothing is queried, nobody disconnects.
    rig.mount.SetSilent(true);
    // The link must be idle before commands are counted, or a query already under way could arrive
    // after from and look like a poll made during the tests.
    QTRY_COMPARE_WITH_TIMEOUT(sheet.App().link().PendingState(), int(IDLE), kWaitMs);
    const qsizetype from = rig.mount.CommandCount();
    // The handler is called directly, so the ticks take no real time and do not depend on the
    // running timer.
    for (int tick = 0; tick < 15; ++tick)
        sheet.OnTimer(CMarrowtideSheet::kPollTimerId);
    QVERIFY(sheet.IsConnected());
    QVERIFY(rig.CommandsSince(from).isEmpty());
    QVERIFY(rig.boxes.Texts().isEmpty());

    // Closing the dialog stops the mount and brings polling back.
    rig.mount.SetSilent(false);
    dialog->reject();
    QVERIFY(!sheet.Session().BacklashTestOpen());
    QVERIFY(!rig.pem->BacklashTestDialog());
    QCOMPARE(sheet.HelpTopic(0), 13);
    // from can be used again here: nothing had arrived since then while the dialog was open, so
    // both commands must come from closing it.
    QVERIFY(rig.WaitFor(":Q#", from));
    QVERIFY(rig.WaitFor(":GR#", from));
}

void TestPemPage::backlashTestsNotWhileGuiding()
{
    // The tests opened during pulse guiding, fought it, and stalled polling.
    PemRig rig;
    QVERIFY(rig.connected);
    auto* guider = rig.sheet().Page<CMarrowtideDlg>();
    rig.sheet().Tabs()->setCurrentWidget(guider);
    guider->OnGuidingOn();
    // Guiding is switched on first and the pulses follow, so the test waits until one is really
    // running before it goes back to the PEM page.
    QTRY_VERIFY_WITH_TIMEOUT(guider->IsPulseRunning(), kWaitMs);
    rig.sheet().Tabs()->setCurrentWidget(rig.pem);
    QVERIFY(!rig.Control("backlashTests")->isEnabled());
    QVERIFY(!rig.Control("pemRecord")->isEnabled());
    // Calls the handler past the disabled button: it has to refuse on its own, leaving neither a
    // dialog nor the session's flag behind.
    rig.pem->OnBacklashTests();
    QVERIFY(!rig.pem->BacklashTestDialog());
    QVERIFY(!rig.sheet().Session().BacklashTestOpen());

    rig.sheet().Tabs()->setCurrentWidget(guider);
    guider->OnGuidingOff();
    // Waits for both, the guiding switch being off and the last pulse over, before the page is
    // shown again and its buttons are expected back.
    QTRY_VERIFY_WITH_TIMEOUT(!guider->IsPulseRunning() && !guider->IsGuidingOn(), kWaitMs);
    rig.sheet().Tabs()->setCurrentWidget(rig.pem);
    QVERIFY(rig.Control("backlashTests")->isEnabled());
    QVERIFY(rig.Control("pemRecord")->isEnabled());
}

void TestPemPage::connectionGoingEndsRecordClockAndTests()
{
    PemRig rig;
    QVERIFY(rig.connected);
    rig.boxes.Answer(QMessageBox::Yes);
    rig.pem->OnPemRecord();
    QVERIFY(rig.pem->IsRecordTimerRunning());
    rig.pem->OnBacklashTests();
    CBacklashTestDialog* dialog = rig.pem->BacklashTestDialog();
    QVERIFY(dialog);
    // Starts a move, so that the disconnect finds a mount that has to be stopped. ":Me#" on the
    // line shows that it is under way.
    dialog->OnStartStop(1);
    QVERIFY(rig.WaitFor(":Me#", 0));
    // Taken after the move has begun, so only a stop sent by the disconnect can satisfy the last
    // wait.
    const qsizetype from = rig.mount.CommandCount();

    rig.page().OnDisconnect();
    QVERIFY(!rig.sheet().IsConnected());
    QVERIFY(!rig.pem->IsRecordTimerRunning());
    QVERIFY(!rig.pem->BacklashTestDialog());
    QVERIFY(!rig.sheet().Session().BacklashTestOpen());
    // The stop went out before the port closed, past the emptied queue.
    QVERIFY(rig.WaitFor(":Q#", from));
}

void TestPemPage::windowGoingWithTheTestsOpen()
{
    // The PEM page's destructor ended the open tests through the session the
    // main window had already destroyed.
    PemRig rig;
    QVERIFY(rig.connected);
    rig.pem->OnBacklashTests();
    CBacklashTestDialog* dialog = rig.pem->BacklashTestDialog();
    QVERIFY(dialog);
    dialog->OnStartStop(1);
    QVERIFY(rig.WaitFor(":Me#", 0));
    // Counted while the page still exists. After ExitInstance() the dialog and the page pointer
    // are gone, and only the scripted mount, which the rig holds itself, can still be asked.
    const qsizetype from = rig.mount.CommandCount();

    rig.app->ExitInstance(); // the main window and its pages go
    QVERIFY(!rig.app->sheet());
    QVERIFY(rig.WaitFor(":Q#", from)); // the test's move was stopped
}

// Supplies main() with an application object for the widgets. The moc output is included below it
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestPemPage)
#include "tst_pempage.moc"
