// The Pulse Guider page in the whole program on a scripted mount: the
// firmware decision, rate fields with their prompts and steps, "On" and
// "Off" with the Connect page's boxes and the main window's delayed start,
// "Off" at every stage of a start, offset-rate mode, a rate changed while
// guiding, and a port that vanishes while guiding.

#include "AppRig.h"
#include "NamedChild.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuidingHooks.h"
#include "guiding/PulseGuiderPage.h"
#include "shell/FieldValidation.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Upper limit in milliseconds for a wait, not a delay: qWaitFor and the QTRY macros return as soon
// as their condition holds, so the full ten seconds pass only when a test is about to fail.
constexpr int kWaitMs = 10000;

// Lets a test name a field without knowing its widget: findChild gives null when no line edit has
// that name, and the lookup then goes on to the labels.
QString Text(QWidget& page, const char* name)
{
    if (auto* edit = page.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return edit->text();
    return Child<QLabel>(page, name)->text();
}

// Reads through a new QSettings each time, so it sees what the program has written so far. A key
// that was not written gives an invalid QVariant, whose toString() is empty; the tests use both to
// show that nothing was stored.
QVariant Stored(const char* key)
{
    return QSettings().value(QStringLiteral("Settings/") + QLatin1String(key));
}

// Compares whole commands, so ":Q#" and the ":RG" commands that "Off" sends do not count as
// pulses. Each axis has two moves but one stop here: ":Qe#" ends ":Me#" and ":Mw#", ":Qn#" ends
// ":Mn#" and ":Ms#".
bool IsPulseCommand(const QByteArray& c)
{
    return c == ":Me#" || c == ":Mw#" || c == ":Mn#" || c == ":Ms#" || c == ":Qe#" || c == ":Qn#";
}

// The program connected to a scripted mount with the given firmware, the
// Pulse Guider page shown.
struct GuiderRig : AppRig {
    // The reply to ":V#" has to be set before OnConnect(), because connecting is what asks for the
    // firmware. A constructor cannot fail a test by itself, so the outcome is left in `connected`
    // and `guider`, and a test checks the pointer before it uses the page.
    explicit GuiderRig(const QByteArray& firmware, const QVariantMap& settings = {}) : AppRig(settings)
    {
        // "E" becomes the reply "E#"; an empty firmware gives an empty reply without even the
        // closing '#'.
        mount.SetReply(":V#", firmware.isEmpty() ? QByteArray() : firmware + '#');
        page().OnConnect();
        // The running poll timer is taken as the sign that connecting has finished.
        connected = QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs);
        guider = qobject_cast<CMarrowtideDlg*>(sheet().PulseGuiderPage());
        if (guider)
            sheet().Tabs()->setCurrentWidget(guider);
    }
    // Returns a copy of the log from an index on. Tests take that index with CommandCount() just
    // before an action, so that earlier traffic, such as that of connecting, cannot satisfy or
    // spoil a check.
    QList<QByteArray> CommandsSince(qsizetype from) const { return mount.Commands().mid(from); }
    // Waits until the mount has seen `command` at or after index from.
    bool WaitFor(const QByteArray& command, qsizetype from = 0)
    {
        // Searches the recorded log again on each pass, so a command that arrived before this call
        // still counts. With the default index 0 that includes anything since the rig was made.
        return QTest::qWaitFor([&] { return CommandsSince(from).contains(command); }, kWaitMs);
    }
    // Waits for `polls` more position polls (":GR#") after index from.
    bool WaitPolls(int polls, qsizetype from)
    {
        // Serves as a clock for tests that expect silence: a command that must not come can be
        // ruled out only after time has passed on the line, and the polls prove that it has. It
        // needs position polling to be on.
        return QTest::qWaitFor([&] { return CommandsSince(from).count(":GR#") >= polls; }, kWaitMs);
    }
    // setText() moves no focus, so the handlers that read, check and store a rate are called by
    // hand. With guiding on, these handlers also send rates or restart the pulses, so the tests
    // call this before "On".
    void SetRates(const QString& ra, const QString& dec)
    {
        Child<QLineEdit>(*guider, "raRate")->setText(ra);
        guider->OnRaFieldFocusLoss();
        Child<QLineEdit>(*guider, "decRate")->setText(dec);
        guider->OnDecFieldFocusLoss();
    }

    bool connected = false;
    CMarrowtideDlg* guider = nullptr;
};

} // namespace

// Each test builds its own GuiderRig and so its own program and mount; what the tests have in
// common is the settings store and m_prompts, which init() empties.
class TestPulseGuiderPage : public QObject {
    Q_OBJECT
private slots:
    // Has to come before the first rig, since the program and Stored() both open the default
    // QSettings.
    void initTestCase() { UseTestSettingsStore(); }
    // Prompts for bad field text go into the list in the order they come, so a test can compare
    // both their wording and their number.
    void init() { m_prompts.clear(); SetFieldPromptFunction([this](QWidget*, const QString& t) { m_prompts << t; }); }
    // The installed function holds `this`; an empty one replaces it after each test so that it is
    // not kept beyond the test object.
    void cleanup() { SetFieldPromptFunction({}); }

    void storedSettingsLoadAtStartUp();
    void firmwareDecidesTheMode_data();
    void firmwareDecidesTheMode();
    void modeDecidedAgainOnReconnect();
    void rateFieldRefusesBadText_data();
    void rateFieldRefusesBadText();
    void rateStoredOnRealFocusLoss();
    void plusAndMinusSteps_data();
    void plusAndMinusSteps();
    void onAndOffInPulseMode();
    void offAtEveryStageOfAStart_data();
    void offAtEveryStageOfAStart();
    void rateChangeWhileRunningRestarts();
    void rateChangeStopsTheAxesFirst();
    void offsetRateMode();
    void disconnectCancelsAPendingStart();
    void disconnectInOffsetRateModeZeroesTheRates();
    void portVanishesWhileGuiding();

private:
    QStringList m_prompts;
};

void TestPulseGuiderPage::storedSettingsLoadAtStartUp()
{
    // Rates and limits are stored as text with six decimals, the pulse count as a number.
    // "Settings/MaxForRate1X" is left out on purpose of the check further down, which then sees
    // the default.
    GuiderRig rig("E", {{QStringLiteral("Settings/RaArcSecPerSec"), QStringLiteral("0.750000")},
                        {QStringLiteral("Settings/DecArcSecPerSec"), QStringLiteral("-1.250000")},
                        {QStringLiteral("Settings/MaxForRate050X"), QStringLiteral("0.300000")},
                        {QStringLiteral("Settings/MaxPulsesPerSec"), 3}});
    QVERIFY(rig.guider);
    // No field has been edited at this point, so these values can have reached the engine only by
    // loading at start-up.
    const GuideSettings& engine = rig.guider->Engine().Settings();
    QCOMPARE(engine.raRate, 0.75);
    QCOMPARE(engine.decRate, -1.25);
    QCOMPARE(engine.maxForRate050X, 0.3);
    QCOMPARE(engine.maxPulsesPerSec, 3);
    // The field shows the shortest form of the number: the stored "0.750000" appears as "0.75".
    QCOMPARE(Text(*rig.guider, "raRate"), QStringLiteral("0.75"));
    QCOMPARE(Text(*rig.guider, "decRate"), QStringLiteral("-1.25"));
    QWidget& config = *rig.sheet().Configure();
    rig.sheet().Tabs()->setCurrentWidget(&config);
    QCOMPARE(Text(config, "maxForRate050X"), QStringLiteral("0.3"));
    QCOMPARE(Text(config, "maxPulsesPerSec"), QStringLiteral("3"));
    // Not among the settings given to the rig, so this is the default of 0.8.
    QCOMPARE(Text(config, "maxForRate1X"), QStringLiteral("0.8"));
}

void TestPulseGuiderPage::firmwareDecidesTheMode_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<bool>("offsetRates");
    QTest::addColumn<QStringList>("messages");
    const QStringList none;
    // Without a version the page falls back to pulse mode and the user gets one message.
    QTest::newRow("none") << QByteArray() << false
                          << QStringList{"Unknown Firmware Revision. Try disconnecting and reconnecting to the mount "
                                         "to get firmware version"};
    QTest::newRow("E") << QByteArray("E") << false << none;
    // Versions are compared as text: "E9" sorts before "F" because the first character decides,
    // whatever follows it. From "F" on the page uses offset rates.
    QTest::newRow("E9") << QByteArray("E9") << false << none;
    QTest::newRow("F") << QByteArray("F") << true << none;
    QTest::newRow("G") << QByteArray("G") << true << none;
    // Character codes decide, not the alphabet: 'a' is 0x61 and 'F' is 0x46, so "a" counts as
    // later.
    QTest::newRow("lower-case a sorts after F") << QByteArray("a") << true << none;
}

void TestPulseGuiderPage::firmwareDecidesTheMode()
{
    QFETCH(QByteArray, firmware);
    QFETCH(bool, offsetRates);
    QFETCH(QStringList, messages);
    GuiderRig rig(firmware);
    QVERIFY(rig.connected);
    QVERIFY(rig.guider);
    QCOMPARE(rig.page().FirmwareVersion(), QString::fromLatin1(firmware));
    // Compares the complete list, so for a known firmware this also proves that no box appeared at
    // all.
    QCOMPARE(rig.boxes.Texts(), messages);
    QCOMPARE(rig.guider->Engine().OffsetRateMode, offsetRates);
    QCOMPARE(Child<QGroupBox>(*rig.guider, "guidingGroup")->title(),
             offsetRates ? QStringLiteral("Set RA/Dec Offset Rate") : QStringLiteral("Pulse Guiding"));
    // "On" is available in both modes, even when the firmware is unknown.
    QVERIFY(Child<QPushButton>(*rig.guider, "onButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(*rig.guider, "offButton")->isEnabled());
}

void TestPulseGuiderPage::modeDecidedAgainOnReconnect()
{
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    QVERIFY(!rig.guider->Engine().OffsetRateMode);
    rig.page().OnDisconnect();
    QVERIFY(!rig.sheet().IsConnected());
    // The same page object lives through both connections, so a mode kept from the "E" connection
    // would show up in the checks below.
    rig.mount.SetReply(":V#", "G#");
    rig.page().OnConnect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId), kWaitMs);
    QCOMPARE(rig.page().FirmwareVersion(), QStringLiteral("G"));
    rig.sheet().Tabs()->setCurrentWidget(rig.guider);
    QVERIFY(rig.guider->Engine().OffsetRateMode);
    QCOMPARE(Child<QGroupBox>(*rig.guider, "guidingGroup")->title(), QStringLiteral("Set RA/Dec Offset Rate"));
}

void TestPulseGuiderPage::rateFieldRefusesBadText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("letters") << "fast" << "Please enter a number.";
    QTest::newRow("empty") << "" << "Please enter a number.";
    // The limits themselves are allowed: the step tests below reach 12 and -12 without a prompt.
    QTest::newRow("above 12") << "12.5" << "Please enter a number between -12 and 12.";
    QTest::newRow("below -12") << "-12.01" << "Please enter a number between -12 and 12.";
    QTest::newRow("inf") << "inf" << "Please enter a number.";
}

void TestPulseGuiderPage::rateFieldRefusesBadText()
{
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    GuiderRig rig("F");
    QVERIFY(rig.guider);
    rig.guider->OnGuidingOn(); // offset-rate mode, on: a good rate would be sent at once
    // Switching on sends the current rates, here zero. Waiting for ":RR", the later of the two
    // commands, before taking the mark keeps them out of the check for silence.
    QVERIFY(rig.WaitFor(":RR +0.0000#"));
    const qsizetype mark = rig.mount.CommandCount();
    Child<QLineEdit>(*rig.guider, "raRate")->setText(text);
    rig.guider->OnRaFieldFocusLoss();
    QCOMPARE(m_prompts, QStringList{prompt});
    QVERIFY(!Stored("RaArcSecPerSec").isValid());
    // A refused text must leave the engine at its former rate, not just keep the bad value out of
    // the store.
    QCOMPARE(rig.guider->Engine().Settings().raRate, 0.0);
    QVERIFY(rig.WaitPolls(2, mark));
    for (const QByteArray& c : rig.CommandsSince(mark))
        QVERIFY2(!c.startsWith(":RR") && !c.startsWith(":RD"), c.constData());
    rig.guider->OnGuidingOff();
}

void TestPulseGuiderPage::rateStoredOnRealFocusLoss()
{
    // Pulse mode, guiding off: the rate is stored and nothing is sent.
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    // Qt delivers focus events only in the active window; without this the field would not get the
    // focus and could not lose it.
    rig.sheet().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.sheet()));
    auto* ra = Child<QLineEdit>(*rig.guider, "raRate");
    ra->setFocus();
    QTRY_VERIFY(ra->hasFocus());
    ra->setText(QStringLiteral("1.25"));
    const qsizetype mark = rig.mount.CommandCount();
    // Moving the focus to the other field is what makes the RA field lose it; no handler is called
    // by hand here.
    Child<QLineEdit>(*rig.guider, "decRate")->setFocus();
    QTRY_COMPARE(Stored("RaArcSecPerSec").toString(), QStringLiteral("1.250000"));
    QCOMPARE(rig.guider->Engine().Settings().raRate, 1.25);
    QVERIFY(rig.WaitPolls(1, mark));
    // ":RG" is checked as well because a start of pulse guiding would first set the guide speed.
    for (const QByteArray& c : rig.CommandsSince(mark))
        QVERIFY2(!c.startsWith(":RR") && !c.startsWith(":RG"), c.constData());
}

void TestPulseGuiderPage::plusAndMinusSteps_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    QTest::newRow("0 +") << "0" << true << "0.01" << "0.010000";
    QTest::newRow("0 -") << "0" << false << "-0.01" << "-0.010000";
    QTest::newRow("11.99 +") << "11.99" << true << "12" << "12.000000";
    // 11.995 + 0.01 = 12.005 lies beyond 12, so the step is dropped whole; the value is not cut to
    // 12 and nothing is stored.
    QTest::newRow("11.995 +: no step") << "11.995" << true << "11.995" << "";
    QTest::newRow("-11.99 -") << "-11.99" << false << "-12" << "-12.000000";
    QTest::newRow("-12 -: no step") << "-12" << false << "-12" << "";
    QTest::newRow("12 -") << "12" << false << "11.99" << "11.990000";
}

void TestPulseGuiderPage::plusAndMinusSteps()
{
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    for (const char* axis : {"ra", "dec"}) {
        // Empties the group for each axis, so that a value found afterwards comes from this click.
        // For the "no step" rows the missing key reads as an empty string, which equals the empty
        // `stored` column.
        QSettings().remove(QStringLiteral("Settings"));
        const bool ra = axis[0] == 'r';
        auto* field = Child<QLineEdit>(*rig.guider, ra ? "raRate" : "decRate");
        field->setText(start);
        // Builds the button's name from axis and direction, such as "raUp" or "decDown". click()
        // runs the handler before it returns, so the checks need no wait.
        Child<QPushButton>(*rig.guider, qPrintable(QString::fromLatin1(axis) + (up ? "Up" : "Down")))->click();
        QCOMPARE(field->text(), shown);
        QCOMPARE(Stored(ra ? "RaArcSecPerSec" : "DecArcSecPerSec").toString(), stored);
    }
    // A step that would leave the range is ignored silently, unlike a typed value, which brings a
    // prompt.
    QVERIFY(m_prompts.isEmpty());
}

void TestPulseGuiderPage::onAndOffInPulseMode()
{
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    // Polling is turned off first so that the check below can show "On" turning it back on.
    rig.sheet().SetPositionPollingOff(true);
    auto* disableBox = Child<QCheckBox>(rig.page(), "disablePositionDisplay");
    auto* altAzBox = Child<QCheckBox>(rig.page(), "displayAltAz");
    const qsizetype mark = rig.mount.CommandCount();

    Child<QPushButton>(page, "onButton")->click();
    QVERIFY(!Child<QPushButton>(page, "onButton")->isEnabled());
    QVERIFY(Child<QPushButton>(page, "offButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(page, "measureStart")->isEnabled());
    QVERIFY(!Child<QPushButton>(page, "measureStop")->isEnabled());
    QVERIFY(!disableBox->isEnabled());
    QVERIFY(!altAzBox->isEnabled());
    // These session flags have to change during the click itself, before the delayed start; the
    // two boxes are locked at the same time so the user cannot change them while guiding.
    QVERIFY(!rig.sheet().Session().PositionPollingOff());
    QVERIFY(!rig.sheet().Session().AltAzDisplay());
    QVERIFY(rig.sheet().Session().PulseStartPending());

    // The delayed start: ":RG0#" queued, then the RA and the Dec chains.
    QVERIFY(rig.WaitFor(":RG0#", mark));
    QTRY_VERIFY_WITH_TIMEOUT(page.IsPulseRunning(), kWaitMs);
    QVERIFY(rig.WaitFor(":Me#", mark));
    QVERIFY(rig.WaitFor(":Mn#", mark)); // negative Dec, east of the pier
    QVERIFY(rig.WaitFor(":Qe#", mark));
    QVERIFY(rig.WaitFor(":Qn#", mark));
    // The rates are small: 0.5 / 15 = 0.033 of the 15 arc-seconds per second that 1x stands for,
    // so the slowest speed seen in these tests is enough.
    QCOMPARE(Text(page, "guideRate"), QStringLiteral("0.25 x"));
    QTRY_VERIFY_WITH_TIMEOUT(Text(page, "raPulses").endsWith(QLatin1String("/sec)")), kWaitMs);
    QCOMPARE(page.BusyMessage(), QStringLiteral("Cannot %1 - Pulse Guiding Active"));
    QVERIFY(rig.sheet().IsBusy(QStringLiteral("Close")));
    // IsBusy() puts its argument in place of %1 and gives its answer at once; the box may come
    // later, hence the wait.
    QTRY_VERIFY(rig.boxes.Texts().contains(QStringLiteral("Cannot Close - Pulse Guiding Active")));

    const qsizetype offMark = rig.mount.CommandCount();
    Child<QPushButton>(page, "offButton")->click();
    QVERIFY(!page.IsPulseRunning());
    QVERIFY(Child<QPushButton>(page, "onButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(page, "offButton")->isEnabled());
    QVERIFY(Child<QPushButton>(page, "measureStart")->isEnabled());
    QVERIFY(disableBox->isEnabled());
    QVERIFY(altAzBox->isEnabled());
    QVERIFY(rig.WaitFor(":RG2#", offMark));
    QVERIFY(rig.WaitFor(":Q#", offMark));
    // The status fields keep the last plan.
    QVERIFY(Text(page, "raPulseOn").endsWith(QLatin1String("  mSecs")));
    // Nothing of the chains after the stop commands, over two more polls.
    const qsizetype stopAt = rig.mount.Commands().lastIndexOf(":Q#");
    QVERIFY(rig.WaitPolls(2, stopAt));
    for (const QByteArray& c : rig.CommandsSince(stopAt))
        QVERIFY2(!IsPulseCommand(c), c.constData());
}

void TestPulseGuiderPage::offAtEveryStageOfAStart_data()
{
    QTest::addColumn<int>("stage");
    // Stage 0 calls "Off" straight after "On", stage 1 once the start timer is running, and stage
    // 2 from inside the signal that starts the chains.
    QTest::newRow("before the one-second tick") << 0;
    QTest::newRow("inside the 500 ms window") << 1;
    QTest::newRow("right after the start") << 2;
}

void TestPulseGuiderPage::offAtEveryStageOfAStart()
{
    QFETCH(int, stage);
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    bool started = false;
    // Runs after the page's own start.
    connect(&rig.sheet().Session(), &ConnectionSession::pulseStartDue, this, [&] {
        started = true;
        // "Off" runs while the signal is still being delivered, before control goes back to the
        // event loop, so the chains have had no turn to write a pulse.
        if (stage == 2)
            page.OnGuidingOff();
    });
    const qsizetype mark = rig.mount.CommandCount();
    page.OnGuidingOn();
    if (stage == 1)
        QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId), kWaitMs);
    if (stage == 2)
        QTRY_VERIFY_WITH_TIMEOUT(started, kWaitMs);
    if (stage != 2)
        page.OnGuidingOff();
    // Checked without waiting: "Off" has to clear the request, the timer and the chains before it
    // returns.
    QVERIFY(!rig.sheet().Session().PulseStartPending());
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId));
    QVERIFY(!page.IsPulseRunning());
    // The stop commands go out at each stage, even when no axis has moved yet.
    QVERIFY(rig.WaitFor(":Q#", mark));
    QVERIFY(rig.WaitFor(":RG2#", mark));
    // Three more polls: no start, no pulse.
    QVERIFY(rig.WaitPolls(3, rig.mount.CommandCount()));
    // For stages 0 and 1 the signal must not have come at all, even after the extra polls; a start
    // that came and was then stopped would fail here.
    QCOMPARE(started, stage >= 2);
    for (const QByteArray& c : rig.CommandsSince(mark))
        QVERIFY2(!IsPulseCommand(c), c.constData());
    QVERIFY(!page.IsPulseRunning());
}

void TestPulseGuiderPage::rateChangeWhileRunningRestarts()
{
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("0"));
    page.OnGuidingOn();
    QTRY_VERIFY_WITH_TIMEOUT(page.IsPulseRunning(), kWaitMs);
    QVERIFY(rig.WaitFor(":Me#"));
    // 0.25x is 3.75 arc-seconds per second, so 0.5 needs 0.5 / 3.75 = 133.3 ms of motion a second;
    // over five pulses that is 26.7 ms each, rounded to 27.
    QCOMPARE(page.Engine().OnMs(PulseGuidingEngine::Ra), 27);

    const qsizetype mark = rig.mount.CommandCount();
    Child<QLineEdit>(page, "raRate")->setText(QStringLiteral("-1"));
    page.OnRaFieldFocusLoss();
    QCOMPARE(Stored("RaArcSecPerSec").toString(), QStringLiteral("-1.000000"));
    // The change ends the running chains at once and goes through the delayed start again, so
    // there is a short time with a start pending and no pulses.
    QVERIFY(!page.IsPulseRunning());
    QVERIFY(rig.sheet().Session().PulseStartPending());
    QTRY_VERIFY_WITH_TIMEOUT(page.IsPulseRunning(), kWaitMs);
    QVERIFY(rig.WaitFor(":Mw#", mark));
    // 1 / 3.75 = 266.7 ms a second, over five pulses 53.3 ms each, rounded to 53. The sign affects
    // only the direction, seen above as ":Mw#" in place of ":Me#".
    QCOMPARE(page.Engine().OnMs(PulseGuidingEngine::Ra), 53);
    page.OnGuidingOff();
}

// Regression: the restart after a rate change stopped the chains without a
// stop command; an axis caught moving kept moving, for good when the new
// plan never started its chain.
void TestPulseGuiderPage::rateChangeStopsTheAxesFirst()
{
    // RA 3.745 at 0.25x needs 998.7 ms of motion a second: 200 ms on, 0 ms
    // off; the RA axis moves all the time and its chain never writes a stop.
    GuiderRig rig("E", {{QStringLiteral("Settings/MaxForRate025X"), QStringLiteral("0.3")}});
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    // Full speed at 0.25x is 3.75 arc-seconds per second, so 3.745 is just short of continuous
    // motion.
    rig.SetRates(QStringLiteral("3.745"), QStringLiteral("0"));
    page.OnGuidingOn();
    QTRY_VERIFY_WITH_TIMEOUT(page.IsPulseRunning(), kWaitMs);
    QVERIFY(rig.WaitFor(":Me#"));
    // Makes sure the case is really set up: with an off time the chain would write ":Qe#" by
    // itself and the test would prove nothing.
    QCOMPARE(page.Engine().OffMs(PulseGuidingEngine::Ra), 0);

    const qsizetype mark = rig.mount.CommandCount();
    Child<QLineEdit>(page, "raRate")->setText(QStringLiteral("0"));
    page.OnRaFieldFocusLoss();
    QTRY_VERIFY_WITH_TIMEOUT(page.IsPulseRunning(), kWaitMs); // restarted; RA 0 never starts its chain
    QVERIFY(rig.WaitPolls(2, mark));
    const QList<QByteArray> sent = rig.CommandsSince(mark);
    // Keeps the latest command of each axis, which tells whether the axis was left moving or
    // stopped. Both start empty, so an axis that got no command fails the comparison too.
    QByteArray lastRa, lastDec;
    for (const QByteArray& c : sent) {
        if (c == ":Me#" || c == ":Mw#" || c == ":Qe#")
            lastRa = c;
        if (c == ":Mn#" || c == ":Ms#" || c == ":Qn#")
            lastDec = c;
    }
    QCOMPARE(lastRa, QByteArray(":Qe#"));
    // Dec has a rate of 0 and no chain of its own, so its ":Qn#" has to come from the stop made at
    // the rate change.
    QCOMPARE(lastDec, QByteArray(":Qn#"));
    page.OnGuidingOff();
}

void TestPulseGuiderPage::offsetRateMode()
{
    GuiderRig rig("G");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    qsizetype mark = rig.mount.CommandCount();
    page.OnGuidingOn();
    // Offset rates are sent directly; the delayed start belongs to pulse mode.
    QVERIFY(!rig.sheet().Session().PulseStartPending());
    // The mount takes the rate divided by 15: 0.5 / 15 = 0.0333, and for Dec -0.2 / 15 = -0.0133.
    // RA is sent last, so once it has arrived the Dec command must already be in the log.
    QVERIFY(rig.WaitFor(":RR +0.0333#", mark));
    const QList<QByteArray> sent = rig.CommandsSince(mark);
    QVERIFY(sent.indexOf(":RD -0.0133#") >= 0 && sent.indexOf(":RD -0.0133#") < sent.indexOf(":RR +0.0333#"));
    for (const char* field : {"raPulseOn", "raPulseOff", "raPulses", "decPulseOn", "decPulseOff", "decPulses"})
        QCOMPARE(Text(page, field), QStringLiteral("N/A"));
    QCOMPARE(Text(page, "raCommanded"), QStringLiteral("0.50000"));
    QCOMPARE(Text(page, "decCommanded"), QStringLiteral("-0.20000"));

    // While on, a changed Dec rate sends only its own command.
    mark = rig.mount.CommandCount();
    Child<QLineEdit>(page, "decRate")->setText(QStringLiteral("1.5"));
    page.OnDecFieldFocusLoss();
    // 1.5 / 15 = 0.1.
    QVERIFY(rig.WaitFor(":RD +0.1000#", mark));
    QVERIFY(rig.WaitPolls(1, mark));
    for (const QByteArray& c : rig.CommandsSince(mark))
        QVERIFY2(!c.startsWith(":RR") && !IsPulseCommand(c), c.constData());
    QCOMPARE(Text(page, "decCommanded"), QStringLiteral("1.50000"));

    mark = rig.mount.CommandCount();
    page.OnGuidingOff();
    // The last command of the expected sequence, so the list taken next is complete.
    QVERIFY(rig.WaitFor(":RR +0.0000#", mark));
    const QList<QByteArray> off = rig.CommandsSince(mark);
    const QList<QByteArray> expected{":RG2#", ":Q#", ":RD +0.0000#", ":RR +0.0000#"};
    // Filters out the position polls that come in between and keeps the order of the rest.
    QList<QByteArray> seen;
    for (const QByteArray& c : off) {
        if (expected.contains(c))
            seen << c;
    }
    // ":RG2#" is written at once; the others wait their turn in the queue.
    QCOMPARE(seen, expected);
    // Here the status fields are emptied by "Off", while in pulse mode they keep the last plan.
    QCOMPARE(Text(page, "raCommanded"), QString());
    QCOMPARE(Text(page, "raPulseOn"), QString());
    QCOMPARE(rig.app->link().m_raRate, 0.0);

    // Off: a changed rate is only stored.
    mark = rig.mount.CommandCount();
    Child<QLineEdit>(page, "raRate")->setText(QStringLiteral("2"));
    page.OnRaFieldFocusLoss();
    QCOMPARE(Stored("RaArcSecPerSec").toString(), QStringLiteral("2.000000"));
    QVERIFY(rig.WaitPolls(1, mark));
    for (const QByteArray& c : rig.CommandsSince(mark))
        QVERIFY2(!c.startsWith(":RR"), c.constData());
}

// Regression: "On" followed by a disconnect left the start pending; it
// started guiding unasked a second after the next connect.
void TestPulseGuiderPage::disconnectCancelsAPendingStart()
{
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    page.OnGuidingOn();
    QVERIFY(rig.sheet().Session().PulseStartPending());
    rig.page().OnDisconnect(); // not busy: the start is only pending
    QVERIFY(!rig.sheet().IsConnected());
    QVERIFY(!rig.sheet().Session().PulseStartPending());
    QVERIFY(Child<QPushButton>(page, "onButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(page, "offButton")->isEnabled());

    // Reconnected, the Pulse Guider page never shown: nothing starts.
    const qsizetype mark = rig.mount.CommandCount();
    rig.page().OnConnect();
    // Three polls give a leftover start time to show itself before the log is searched.
    QVERIFY(rig.WaitPolls(3, mark));
    for (const QByteArray& c : rig.CommandsSince(mark))
        QVERIFY2(!c.startsWith(":RG0") && !IsPulseCommand(c), c.constData());
    QVERIFY(!page.IsPulseRunning());
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId));
}

// Regression: in offset-rate mode the mount could be disconnected with its
// rates on; after reconnecting the page said "off" while the mount drifted.
void TestPulseGuiderPage::disconnectInOffsetRateModeZeroesTheRates()
{
    GuiderRig rig("G");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("0.5"), QStringLiteral("-0.2"));
    page.OnGuidingOn();
    QVERIFY(rig.WaitFor(":RR +0.0333#"));
    const qsizetype mark = rig.mount.CommandCount();
    rig.page().OnDisconnect();
    QVERIFY(!rig.sheet().IsConnected());
    // Disconnecting is neither refused nor questioned in this mode, unlike closing during pulse
    // guiding, which brings a box.
    QVERIFY(rig.boxes.Texts().isEmpty());
    // The mount can have recorded these only if they were written before the port was closed.
    QVERIFY(rig.WaitFor(":RR +0.0000#", mark));
    QVERIFY(rig.WaitFor(":RD +0.0000#", mark));
    QVERIFY(rig.WaitFor(":Q#", mark));
    // The link's own record of the rates has to be back at zero as well, not just the mount.
    QCOMPARE(rig.app->link().m_raRate, 0.0);
    QCOMPARE(rig.app->link().m_decRate, 0.0);
    QVERIFY(Child<QPushButton>(page, "onButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(page, "offButton")->isEnabled());
    QCOMPARE(Text(page, "raCommanded"), QString());
    QVERIFY(!page.IsGuidingOn());
}

void TestPulseGuiderPage::portVanishesWhileGuiding()
{
    GuiderRig rig("E");
    QVERIFY(rig.guider);
    CMarrowtideDlg& page = *rig.guider;
    rig.SetRates(QStringLiteral("12"), QStringLiteral("-12"));
    page.OnGuidingOn();
    QTRY_VERIFY_WITH_TIMEOUT(page.IsPulseRunning(), kWaitMs);
    QVERIFY(rig.WaitFor(":Qn#"));
    rig.mount.Vanish();
    // The connection ends at once, as for the watchdog: the chains stop and
    // one message says the device went away; nothing holds the program.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.boxes.Texts().isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sheet().IsConnected(), kWaitMs);
    QVERIFY(!page.IsPulseRunning());
    QCOMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY2(rig.boxes.Texts()[0].contains(QStringLiteral("went away")), qPrintable(rig.boxes.Texts()[0]));
    const std::uint32_t phases = page.Engine().PhaseCount(PulseGuidingEngine::Ra);
    QTest::qWait(300);
    QCOMPARE(page.Engine().PhaseCount(PulseGuidingEngine::Ra), phases);
    rig.boxes.Clear();
    QVERIFY(!rig.sheet().IsBusy(QStringLiteral("Close")));
    QVERIFY(Child<QPushButton>(page, "onButton")->isEnabled());
}

// Supplies main() with a QApplication and runs the private slots in the order they are declared.
// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestPulseGuiderPage)
#include "tst_pulseguiderpage.moc"
