// The Park/Rate page on a scripted mount: what parking, unparking, the
// tracking buttons and the countdown send, the park watch, STOP, and what
// the page does when the connection goes.

#include "AppRig.h"
#include "NamedChild.h"

#include "guiding/PulseGuiderPage.h"
#include "mount/ParkQueue.h"
#include "setup/ParkRatePage.h"
#include "setup/SiteFile.h"
#include "shell/FieldValidation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// An upper bound for each wait. The waits return as soon as their condition holds, so only a
// failing test takes this long.
constexpr int kWaitMs = 15000;

// Opens the application's default settings on each call, so it sees what the page has written by
// then. A key never written comes back as an invalid QVariant, which
// fieldsAreStoredWhenTheyValidate() relies on.
QVariant Stored(const QString& key)
{
    return QSettings().value(key);
}

// Writes the site file the page reads.
void WriteSites(const QList<SiteRecord>& sites)
{
    // The folder is created first because QFile::open makes the file but not its directory. Tests
    // call this before building a ParkRig so that the page finds the sites. A failed QVERIFY here
    // marks the test as failed but returns only from this helper.
    const QString path = DefaultSiteFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const SiteRecord& site : sites)
        file.write(FormatSiteLine(site) + '\n');
}

// Degrees go in unsigned, with the letters carrying the direction: 'E', 151, 12 is 151*12 east.
// The caller's list order becomes the order in the page's site list, after the entry that sends
// nothing.
SiteRecord Site(const QString& name, char ew, int lonD, int lonM, char ns, int latD, int latM, int latS)
{
    SiteRecord r;
    r.name = name;
    r.longitudeLetter = ew;
    r.longitudeDegrees = lonD;
    r.longitudeMinutes = lonM;
    r.latitudeLetter = ns;
    r.latitudeDegrees = latD;
    r.latitudeMinutes = latM;
    r.latitudeSeconds = latS;
    return r;
}

// The program connected to a scripted mount that reports the given site
// latitude (none: it never answers), with the Park/Rate page shown.
struct ParkRig : AppRig {
    explicit ParkRig(const QByteArray& latitudeReply, const QVariantMap& settings = {}) : AppRig(settings)
    {
        mount.AcceptSettings();
        mount.SetReply(":Gg#", "120*00:00#");
        mount.SetReply(":Gt#", latitudeReply.isEmpty() ? QByteArray() : latitudeReply + '#');
        mount.SetReply(":MS#", "0");
        page().OnConnect();
        connected = QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs);
        park = sheet().Page<CParkDialog>();
        if (!park)
            return;
        park->SetCountdownClock([this] { return now; });
        sheet().Tabs()->setCurrentWidget(park);
        if (!latitudeReply.isEmpty())
            connected = connected && QTest::qWaitFor([&] { return park->MountLatitude().has_value(); }, kWaitMs);
        else
            connected = connected && QTest::qWaitFor([&] { return mount.Commands().contains(":Gt#"); }, kWaitMs);
    }
    ~ParkRig()
    {
        // Nothing may keep the window from closing.
        if (park)
            park->OnConnectionGoing();
    }
    QList<QByteArray> CommandsSince(qsizetype from) const { return mount.Commands().mid(from); }
    bool WaitFor(const QByteArray& command, qsizetype from = 0)
    {
        return QTest::qWaitFor([&] { return CommandsSince(from).contains(command); }, kWaitMs);
    }
    // Waits until the link has written everything queued.
    bool WaitIdle()
    {
        return QTest::qWaitFor(
            [&] { return app->link().Queue().empty() && app->link().PendingState() == IDLE; }, kWaitMs);
    }
    QPushButton* ParkButton() { return Child<QPushButton>(*park, "parkButton"); }
    void SetCountdown(int h, int m, int s)
    {
        Child<QLineEdit>(*park, "countdownHours")->setText(QString::number(h));
        Child<QLineEdit>(*park, "countdownMinutes")->setText(QString::number(m));
        Child<QLineEdit>(*park, "countdownSeconds")->setText(QString::number(s));
    }
    // One tick of timer 10, the clock moved on by one second first.
    void Tick(std::chrono::milliseconds step = 1000ms)
    {
        now += step;
        park->OnCountdownTick();
    }
    QString CountdownText()
    {
        return Child<QLineEdit>(*park, "countdownHours")->text() + ':'
               + Child<QLineEdit>(*park, "countdownMinutes")->text() + ':'
               + Child<QLineEdit>(*park, "countdownSeconds")->text();
    }

    bool connected = false;
    CParkDialog* park = nullptr;
    std::chrono::steady_clock::time_point now{std::chrono::hours(5000)};
};

// Whether `wanted` appears in `seen` in this order (other commands between).
bool InOrder(const QList<QByteArray>& seen, const QList<QByteArray>& wanted, QByteArray* missing)
{
    // Never moves back: each wanted command is looked for behind the previous match, in a single
    // pass over what was sent.
    qsizetype at = 0;
    for (const QByteArray& command : wanted) {
        bool found = false;
        for (; at < seen.size(); ++at) {
            // A wanted text ending in '*' matches by its beginning, so ":SL *" accepts any time
            // sent. Commands end in '#', so a final '*' can't be meant literally.
            if (seen[at] == command || (command.endsWith('*') && seen[at].startsWith(command.chopped(1)))) {
                found = true;
                // Steps past the match, so that two equal entries in `wanted` need two commands in
                // `seen`.
                ++at;
                break;
            }
        }
        // `missing` is written only on failure and names the first command not found in its place,
        // which the tests print as the failure text.
        if (!found) {
            *missing = command;
            return false;
        }
    }
    return true;
}

} // namespace

class TestParkRatePage : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before every test and every data row, so no row inherits the site file or
    // prompts of the one before.
    void init()
    {
        QFile::remove(DefaultSiteFilePath());
        m_prompts.clear();
        // Field prompts are collected in m_prompts instead of being shown. The function captures
        // this object, so cleanup() takes it out again after each run.
        SetFieldPromptFunction([this](QWidget*, const QString& t) { m_prompts << t; });
    }
    void cleanup() { SetFieldPromptFunction({}); }

    void parkGoesToThePositionAndWatchesUntilStill_data();
    void parkGoesToThePositionAndWatchesUntilStill();
    void parkAtCurrentPositionEndsAtOnce();
    void initMountsUnparkEndsTheParkedMount_data();
    void initMountsUnparkEndsTheParkedMount();
    void parkWithoutTheMountsLatitudeParksWhereItStands();
    void stopDiscardsWhatIsQueued();
    void stopDuringTheSlewEast();
    void refusedParkGoToIsNotParked();
    void refusedUnparkFromChangeRestoresTheList();
    void stopBeforeTheSlewEastStarts();
    void countdownParkIsStoppedByTheButton();

    void trackingButtons();
    void countdownFromOneMinute();
    void countdownStopStoresTheRemainder();
    void countdownTickLeavesTheOtherFieldsAlone();
    void zeroTurnsGuidingOffFirst_data();
    void zeroTurnsGuidingOffFirst();
    void actionChangedDuringTheCountdown();
    void fieldsAreStoredWhenTheyValidate_data();
    void fieldsAreStoredWhenTheyValidate();
    void busyRefusesCloseAndDisconnect();
    void connectionGoingEndsEverything();

    void unpark_data();
    void unpark();
    void unparkAnsweredNoSendsNothing();
    void chosenUnparkSiteReopens_data();
    void chosenUnparkSiteReopens();
    void screenshots();

private:
    QStringList m_prompts;
};

// ---------------------------------------------------------------- park

void TestParkRatePage::parkGoesToThePositionAndWatchesUntilStill_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("latitude");
    QTest::addColumn<QByteArray>("alt");
    QTest::addColumn<QByteArray>("az");
    QTest::newRow("1 north") << 1 << QByteArray("+45*00:00") << QByteArray(":Sa +00*00:10#")
                             << QByteArray(":Sz +359*59:50#");
    QTest::newRow("1 south") << 1 << QByteArray("-33*52:00") << QByteArray(":Sa +00*00:10#")
                             << QByteArray(":Sz +180*00:10#");
    // For a southern mount the ten arcseconds fall on the other side of east: 89*59:50, where the
    // north would use 90*00:10.
    QTest::newRow("2 south") << 2 << QByteArray("-33*52:00") << QByteArray(":Sa +00*00:10#")
                             << QByteArray(":Sz +89*59:50#");
    // The altitude is the mount's own latitude plus ten arcseconds, 45*59:55 + 10 s = 46*00:05, so
    // the reply to ":Gt#" has to reach the target complete with its seconds.
    QTest::newRow("3 north") << 3 << QByteArray("+45*59:55") << QByteArray(":Sa +46*00:05#")
                             << QByteArray(":Sz +359*59:50#");
    // The user Alt/Az of 30 and 360 is set for every row, but only position 4 may use it. The
    // southern latitude has no effect here.
    QTest::newRow("4 user, 360 sent as 0") << 4 << QByteArray("-10*00:00") << QByteArray(":Sa +30*00:00#")
                                           << QByteArray(":Sz +00*00:00#");
}

void TestParkRatePage::parkGoesToThePositionAndWatchesUntilStill()
{
    QFETCH(int, position);
    QFETCH(QByteArray, latitude);
    QFETCH(QByteArray, alt);
    QFETCH(QByteArray, az);
    ParkRig rig(latitude, {{"Settings/ParkPosition", position}, {"Settings/UserParkAlt", 30},
                           {"Settings/UserParkAz", 360}});
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton(); // the watcher answers Yes
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("STOP"));
    QVERIFY(rig.park->ParkMonitorActive());
    QVERIFY(Child<QCheckBox>(*rig.park, "slewEastFirstBox")->isHidden());
    QVERIFY(rig.WaitFor(":GA#", from));
    QByteArray missing;
    QVERIFY2(InOrder(rig.CommandsSince(from), {":SL *", ":SC *", alt, az, ":MS#", ":KA#", ":GZ#", ":GA#"}, &missing),
             missing.constData());
    // Before, a running park watch was refused with the countdown's text.
    QCOMPARE(rig.park->BusyMessage(), QStringLiteral("Cannot %1 - Park in Progress"));
    // The scripted mount stands still: the watch ends after four equal readings.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->ParkMonitorActive(), kWaitMs);
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
    QVERIFY(!Child<QCheckBox>(*rig.park, "slewEastFirstBox")->isHidden());
    // Before, the controls came back as "Slew East First:", not the caption the page starts with.
    QCOMPARE(Child<QLabel>(*rig.park, "slewEastLabel")->text(), QStringLiteral("Slew East first:"));
    QVERIFY(rig.park->BusyMessage().isEmpty());
    QVERIFY(rig.boxes.Texts().size() == 1); // the question only
}

void TestParkRatePage::parkAtCurrentPositionEndsAtOnce()
{
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QCOMPARE(rig.boxes.Texts().value(0), QStringLiteral("This will park the mount.\n Are you sure you want to continue?"));
    // Without a go-to there is nothing to watch, so for the page the park is over when
    // OnParkButton returns, while its commands are still awaited below.
    QVERIFY(!rig.park->IsCountdownOrParkActive());
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
    QVERIFY(rig.WaitFor(":KA#", from));
    QVERIFY(rig.WaitIdle());
    QByteArray missing;
    // Even a park in place sets the mount's time before ":KA#".
    QVERIFY2(InOrder(rig.CommandsSince(from), {":SL *", ":SC *", ":KA#"}, &missing), missing.constData());
    QVERIFY(!rig.CommandsSince(from).contains(":MS#"));
}

void TestParkRatePage::initMountsUnparkEndsTheParkedMount_data()
{
    QTest::addColumn<bool>("unparked"); // the initialization queued ":PO#"
    QTest::addColumn<bool>("pageShown");
    QTest::newRow("unparked, page shown") << true << true;
    QTest::newRow("unparked, another page shown") << true << false;
    QTest::newRow("unpark left out") << false << true;
}

void TestParkRatePage::initMountsUnparkEndsTheParkedMount()
{
    // Before, "Init Mount" with its unpark left the page saying "The mount
    // is parked." and guiding refused with "Mount Parked" on a tracking mount.
    QFETCH(bool, unparked);
    QFETCH(bool, pageShown);
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    rig.park->OnParkButton();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().Mount().Park().IsParked(), kWaitMs);
    CMarrowtideDlg* guider = rig.sheet().Page<CMarrowtideDlg>();
    QVERIFY(guider);
    if (!pageShown)
        rig.sheet().Tabs()->setCurrentWidget(guider);

    rig.sheet().Mount().ReportInitialized(MountInitialized{unparked, QStringLiteral("off"), std::nullopt});
    rig.sheet().Tabs()->setCurrentWidget(rig.park);
    QCOMPARE(rig.sheet().Mount().Park().IsParked(), !unparked);
    QCOMPARE(Child<QLabel>(*rig.park, "parkedLabel")->isVisible(), !unparked);
    QCOMPARE(rig.ParkButton()->isEnabled(), unparked);
    guider->OnGuidingOn();
    QCOMPARE(guider->IsGuidingOn(), unparked);
    QCOMPARE(rig.boxes.Texts().contains(QStringLiteral("Cannot Start Guiding - Mount Parked")), !unparked);
    if (guider->IsGuidingOn())
        guider->OnGuidingOff();
}

void TestParkRatePage::parkWithoutTheMountsLatitudeParksWhereItStands()
{
    // Before, an unknown hemisphere counted as north: a southern mount went
    // to a position 180 degrees off.
    ParkRig rig(QByteArray(), {{"Settings/ParkPosition", 1}});
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    // The first box is the usual question, the second the notice that the chosen position can't be
    // used. Position 1 needs the hemisphere, and this mount never answers ":Gt#".
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.Texts().size(), 2, kWaitMs);
    QCOMPARE(rig.boxes.Texts().at(1), QStringLiteral("Latitude not available... parking at current position"));
    QVERIFY(rig.WaitFor(":KA#", from));
    // A go-to would have to come before the park command, so once ":KA#" has been seen its absence
    // is conclusive.
    QVERIFY(!rig.CommandsSince(from).contains(":MS#"));
    QVERIFY(!rig.park->ParkMonitorActive());
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
}

void TestParkRatePage::stopDiscardsWhatIsQueued()
{
    // Before, STOP put its two stops at the head of the queue and the go-to
    // and park still waiting behind them ran afterwards, unwatched.
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 2}});
    QVERIFY(rig.connected);
    QVERIFY(rig.WaitIdle());
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(!rig.app->link().Queue().empty());
    rig.park->OnParkButton(); // STOP, before the link has written the go-to
    QVERIFY(!rig.park->IsCountdownOrParkActive());
    // Nothing of the park's motion is left waiting (its time commands may).
    for (const QueuedCommand& queued : rig.app->link().Queue())
        QVERIFY2(!ParkQueue::IsParkMotion(QByteArray(queued.text, queued.length)), queued.text);
    QTRY_VERIFY_WITH_TIMEOUT(rig.CommandsSince(from).count(":Q#") == 2, kWaitMs);
    QVERIFY(rig.WaitIdle());
    const QList<QByteArray> sent = rig.CommandsSince(from);
    QVERIFY(!sent.contains(":MS#"));
    QVERIFY(!sent.contains(":KA#"));
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
    QVERIFY(!rig.sheet().Mount().Park().WatchTimerRunning()); // the park watch's timer 12 stopped

    // Before, the go-to taken back unsent still counted as owed an answer:
    // the next park's answer was taken for it, and that park never sent
    // ":KA#" and watched for ever.
    const qsizetype again = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":MS#", again));
    QVERIFY(rig.WaitFor(":KA#", again));
    rig.park->OnParkButton(); // STOP
    QVERIFY(!rig.park->IsCountdownOrParkActive());
}

void TestParkRatePage::refusedParkGoToIsNotParked()
{
    // Before, the ":KA#" queued behind a refused ":MS#" parked the mount
    // where it stood, and the page showed "*** Parking ***" as if parked.
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 1}});
    QVERIFY(rig.connected);
    // A leading 1 means refusal and the text up to '#' is the reason, where the "0" set by the rig
    // means accepted. The page has to show the reason without the code or the end mark.
    rig.mount.SetReply(":MS#", "1Object Below Horizon #");
    QVERIFY(rig.WaitIdle());
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":MS#", from));
    // The park ends when the answer has been read, not when the go-to is sent, so this has to be
    // awaited. The message box may follow later and gets its own wait.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->IsParkActive(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.boxes.Texts().join('\n').contains(
                                 QStringLiteral("The mount refused the park go-to: Object Below Horizon")),
                             kWaitMs);
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
    QVERIFY(rig.park->BusyMessage().isEmpty());
    QVERIFY(rig.WaitIdle());
    QTest::qWait(1200); // a tick of the watch would have queried Alt/Az
    // ":KA#" depends on an accepted go-to, and ":GZ#" would show that the watch was still running.
    QVERIFY(!rig.CommandsSince(from).contains(":KA#"));
    QVERIFY(!rig.CommandsSince(from).contains(":GZ#"));
}

void TestParkRatePage::refusedUnparkFromChangeRestoresTheList()
{
    // Before, a change refused by a field's range check left the list
    // showing a position the unpark would not use.
    ParkRig rig("+45*00:00", {{"Settings/UnparkFromPosition", 0}});
    QVERIFY(rig.connected);
    auto* list = Child<QComboBox>(*rig.park, "unparkFromList");
    Child<QLineEdit>(*rig.park, "userParkAlt")->setText(QStringLiteral("95"));
    // Setting the index from code doesn't emit activated, so the signal is sent by hand to act as
    // the user's choice. The same pair of lines recurs wherever a test picks from a list.
    list->setCurrentIndex(2);
    emit list->activated(2);
    // The invalid altitude of 95 blocks the whole change, so both the list and the store must be
    // back at the old position.
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(Stored("Settings/UnparkFromPosition").toInt(), 0);
    // With the field put right the change is taken.
    Child<QLineEdit>(*rig.park, "userParkAlt")->setText(QStringLiteral("30"));
    list->setCurrentIndex(2);
    emit list->activated(2);
    QCOMPARE(list->currentIndex(), 2);
    QCOMPARE(Stored("Settings/UnparkFromPosition").toInt(), 2);
}

void TestParkRatePage::stopDuringTheSlewEast()
{
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 1}, {"Settings/SlewEastFirst", 1},
                              {"Settings/SlewEastHours", 2}, {"Settings/QueryAltAz", 1}});
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(rig.park->SlewEastArmed());
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("STOP"));
    QVERIFY(!rig.sheet().Session().AltAzDisplay());
    QVERIFY(!Child<QCheckBox>(*rig.sheet().ConnectPage(), "displayAltAz")->isEnabled());
    QCOMPARE(rig.park->BusyMessage(), QStringLiteral("Cannot %1 - Park in Progress"));
    QVERIFY(rig.WaitFor(":Me#", from));
    QVERIFY(rig.park->SlewEastActive());
    QCOMPARE(rig.park->BusyMessage(), QStringLiteral("Cannot %1 - Park in Progress"));
    QVERIFY(!rig.sheet().CanClose());
    QCOMPARE(rig.boxes.Texts().last(), QStringLiteral("Cannot Close - Park in Progress"));
    QVERIFY(!Child<QLineEdit>(*rig.park, "slewEastHours")->isEnabled());
    const qsizetype before = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(!rig.park->IsCountdownOrParkActive());
    QTRY_VERIFY_WITH_TIMEOUT(rig.CommandsSince(before).count(":Q#") == 2, kWaitMs);
    // Before, the controls came back as "Slew East First:", not the caption the page starts with.
    QCOMPARE(Child<QLabel>(*rig.park, "slewEastLabel")->text(), QStringLiteral("Slew East first:"));
    QVERIFY(Child<QLineEdit>(*rig.park, "slewEastHours")->isEnabled());
    QVERIFY(Child<QCheckBox>(*rig.sheet().ConnectPage(), "displayAltAz")->isEnabled());
    QVERIFY(rig.sheet().Session().AltAzDisplay()); // the Connect page's choice is back
    QVERIFY(!rig.CommandsSince(before).contains(":Mw#"));
    QVERIFY(!rig.CommandsSince(before).contains(":KA#"));
}

void TestParkRatePage::stopBeforeTheSlewEastStarts()
{
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 1}, {"Settings/SlewEastFirst", 1},
                              {"Settings/SlewEastHours", 2}});
    QVERIFY(rig.connected);
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(rig.park->SlewEastArmed());
    rig.park->OnParkButton(); // STOP before the next RA reading
    QVERIFY(!rig.park->SlewEastArmed());
    QVERIFY(rig.park->BusyMessage().isEmpty());
    QVERIFY(Child<QCheckBox>(*rig.sheet().ConnectPage(), "displayAltAz")->isEnabled());
    const qsizetype polled = rig.mount.CommandCount();
    // An armed slew begins at the next RA reading. Waiting for two further ":GR#" lets at least
    // one reading be answered and handled, so the missing ":Me#" is not just a matter of timing.
    QTRY_VERIFY_WITH_TIMEOUT(rig.CommandsSince(polled).count(":GR#") >= 2, kWaitMs);
    QVERIFY(!rig.CommandsSince(from).contains(":Me#"));
    QVERIFY(!rig.CommandsSince(from).contains(":RC2#"));
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
}

void TestParkRatePage::countdownParkIsStoppedByTheButton()
{
    // Before, a park started by the countdown kept the caption "Park": a
    // press started a second park instead of stopping the first.
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 1}, {"Settings/DelayedStopOrPark", 1}});
    QVERIFY(rig.connected);
    // A countdown from zero acts at its first tick, so a single Tick() starts the park.
    rig.SetCountdown(0, 0, 0);
    rig.park->OnCountdownStart();
    rig.Tick();
    QVERIFY(rig.park->ParkMonitorActive());
    QVERIFY(!rig.park->CountdownRunning());
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("STOP"));
    // The countdown's park asks no question, unlike the button's, so the list of boxes is empty
    // both before and after the press on STOP.
    QVERIFY(rig.boxes.Texts().isEmpty());
    const qsizetype from = rig.mount.CommandCount();
    rig.park->OnParkButton();
    QVERIFY(rig.boxes.Texts().isEmpty()); // no second park asked for
    QVERIFY(!rig.park->ParkMonitorActive());
    QVERIFY(rig.park->BusyMessage().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(rig.CommandsSince(from).count(":Q#") == 2, kWaitMs);
}

// ---------------------------------------------------------------- tracking, countdown

void TestParkRatePage::trackingButtons()
{
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    // Each case pairs a button with the command it sends and the text the page then shows as the
    // last rate sent.
    const struct {
        const char* button;
        QByteArray command;
        QString shown;
    } cases[] = {{"siderealButton", ":RT2#", "Sidereal"},
                 {"solarButton", ":RT1#", "Solar"},
                 {"lunarButton", ":RT0#", "Lunar"},
                 {"zeroButton", ":RT9#", "Zero - Mount Stopped"}};
    auto* lastSent = Child<QLineEdit>(*rig.park, "lastSentRate");
    QVERIFY(lastSent->text().isEmpty());
    for (const auto& c : cases) {
        // Marked anew for each button, so a command is credited only to the press that caused it.
        const qsizetype from = rig.mount.CommandCount();
        Child<QPushButton>(*rig.park, c.button)->click();
        QCOMPARE(lastSent->text(), c.shown);
        QVERIFY2(rig.WaitFor(c.command, from), c.button);
    }
}

void TestParkRatePage::countdownFromOneMinute()
{
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    rig.SetCountdown(0, 1, 0);
    rig.park->OnCountdownStart();
    QVERIFY(rig.park->CountdownRunning());
    QVERIFY(!Child<QPushButton>(*rig.park, "countdownStart")->isEnabled());
    QVERIFY(Child<QPushButton>(*rig.park, "countdownStop")->isEnabled());
    // The time fields are locked while the countdown runs, but the action stays open: it may be
    // changed up to the last second, as actionChangedDuringTheCountdown() does.
    QVERIFY(!Child<QLineEdit>(*rig.park, "countdownSeconds")->isEnabled());
    QVERIFY(Child<QComboBox>(*rig.park, "countdownAction")->isEnabled());
    const qsizetype from = rig.mount.CommandCount();
    // Odd seconds tick 4 ms late and even ones make up for it, so the display must not skip or
    // repeat a second. After these 59 ticks 59.004 s have passed, and the plain tick below reaches
    // zero.
    for (int second = 59; second >= 1; --second) {
        rig.Tick(second % 2 ? 1004ms : 996ms);
        QCOMPARE(rig.CountdownText(), QStringLiteral("0:0:%1").arg(second));
    }
    QVERIFY(rig.park->CountdownRunning());
    rig.Tick();
    QVERIFY(!rig.park->CountdownRunning());
    QCOMPARE(rig.CountdownText(), QStringLiteral("0:0:0"));
    // No action was set, so the default applies: the mount is stopped by rate zero, and ":KA#"
    // must not appear.
    QCOMPARE(Child<QLineEdit>(*rig.park, "lastSentRate")->text(), QStringLiteral("Zero - Mount Stopped"));
    QVERIFY(rig.WaitFor(":RT9#", from));
    QVERIFY(!rig.CommandsSince(from).contains(":KA#"));
    // The zeros are stored as well, so the page doesn't come back with the time the countdown was
    // started from.
    QCOMPARE(Stored("Countdown/Hours").toInt(), 0);
    QCOMPARE(Stored("Countdown/Minutes").toInt(), 0);
    QCOMPARE(Stored("Countdown/Seconds").toInt(), 0);
    QVERIFY(Child<QPushButton>(*rig.park, "countdownStart")->isEnabled());
    QVERIFY(!Child<QPushButton>(*rig.park, "countdownStop")->isEnabled());
}

void TestParkRatePage::countdownStopStoresTheRemainder()
{
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    rig.SetCountdown(1, 0, 0);
    rig.park->OnCountdownStart();
    rig.Tick();
    QCOMPARE(rig.CountdownText(), QStringLiteral("0:59:59"));
    // A program held up for a minute: the next tick shows the clock's time.
    rig.Tick(61s);
    // 1 s + 61 s = 62 s gone; 3600 - 62 = 3538 s = 0:58:58.
    QCOMPARE(rig.CountdownText(), QStringLiteral("0:58:58"));
    // Leaves a part of a second, 3537.6 s in all. Stopping must neither change the displayed
    // second nor store a different one.
    rig.now += 400ms;
    Child<QPushButton>(*rig.park, "countdownStop")->click();
    QVERIFY(!rig.park->CountdownRunning());
    QCOMPARE(rig.CountdownText(), QStringLiteral("0:58:58"));
    QCOMPARE(Stored("Countdown/Hours").toInt(), 0);
    QCOMPARE(Stored("Countdown/Minutes").toInt(), 58);
    QCOMPARE(Stored("Countdown/Seconds").toInt(), 58);
    // Started again, it goes on from there.
    rig.park->OnCountdownStart();
    rig.Tick();
    // One second less than the stored 0:58:58, so the second start takes the remainder and not the
    // original hour.
    QCOMPARE(rig.CountdownText(), QStringLiteral("0:58:57"));
}

void TestParkRatePage::countdownTickLeavesTheOtherFieldsAlone()
{
    // Before, every tick re-read and rewrote the whole page: a half-typed
    // "User Park Alt" got a prompt each second and lost what was typed.
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    rig.SetCountdown(0, 0, 30);
    rig.park->OnCountdownStart();
    auto* alt = Child<QLineEdit>(*rig.park, "userParkAlt");
    // Text that would fail validation as a number. The ticks may rewrite the countdown fields but
    // must not read, check or restore this one.
    alt->setText(QStringLiteral("9x"));
    for (int i = 0; i < 5; ++i)
        rig.Tick();
    QVERIFY2(m_prompts.isEmpty(), qPrintable(m_prompts.join('|')));
    QCOMPARE(alt->text(), QStringLiteral("9x"));
    // Five ticks from 30 s, which shows that the ticks did run while the other field was left
    // alone.
    QCOMPARE(rig.CountdownText(), QStringLiteral("0:0:25"));
}

void TestParkRatePage::zeroTurnsGuidingOffFirst_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("stop mount") << 0 << QByteArray(":RT9#");
    QTest::newRow("park mount") << 1 << QByteArray(":KA#");
}

void TestParkRatePage::zeroTurnsGuidingOffFirst()
{
    // Before, pulse guiding or offset rates kept moving the mount after the
    // stop or through the park.
    QFETCH(int, action);
    QFETCH(QByteArray, command);
    ParkRig rig("+45*00:00", {{"Settings/DelayedStopOrPark", action}});
    QVERIFY(rig.connected);
    CMarrowtideDlg* guider = rig.sheet().Page<CMarrowtideDlg>();
    QVERIFY(guider);
    // Guiding has to be on before the countdown reaches zero, or there would be nothing to turn
    // off and the order checked below would mean little.
    guider->OnGuidingOn();
    QVERIFY(guider->IsGuidingOn());
    rig.SetCountdown(0, 0, 0);
    rig.park->OnCountdownStart();
    const qsizetype from = rig.mount.CommandCount();
    rig.Tick();
    QVERIFY(!guider->IsGuidingOn());
    QVERIFY(rig.WaitFor(command, from));
    const QList<QByteArray> sent = rig.CommandsSince(from);
    // Guiding is ended with ":Q#", which must come ahead of the stop or park. indexOf finds the
    // first of each, and -1 for a missing ":Q#" is ruled out first.
    const qsizetype stop = sent.indexOf(":Q#");
    QVERIFY(stop >= 0);
    QVERIFY(stop < sent.indexOf(command));
}

void TestParkRatePage::actionChangedDuringTheCountdown()
{
    ParkRig rig("+45*00:00", {{"Settings/DelayedStopOrPark", 0}});
    QVERIFY(rig.connected);
    rig.SetCountdown(0, 0, 2);
    rig.park->OnCountdownStart();
    // One of the two seconds is used up, so the action changes while the countdown is running and
    // still has a tick to go.
    rig.Tick();
    auto* action = Child<QComboBox>(*rig.park, "countdownAction");
    action->setCurrentIndex(CParkDialog::kParkMount);
    emit action->activated(CParkDialog::kParkMount);
    // The choice is stored at once, not when the countdown ends, and the tick below then acts on
    // the new one.
    QCOMPARE(Stored("Settings/DelayedStopOrPark").toInt(), 1);
    const qsizetype from = rig.mount.CommandCount();
    rig.Tick();
    QVERIFY(rig.WaitFor(":KA#", from)); // park position 0: parked where it stands
    QVERIFY(!rig.CommandsSince(from).contains(":RT9#"));
}

void TestParkRatePage::fieldsAreStoredWhenTheyValidate_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("prompt"); // empty: stored
    QTest::newRow("slew east hours") << QByteArray("slewEastHours") << "11" << "Settings/SlewEastHours" << QString();
    // 11 is the largest number of hours accepted, the same limit the slew tests go up to.
    QTest::newRow("slew east hours 12") << QByteArray("slewEastHours") << "12" << "Settings/SlewEastHours"
                                        << "Please enter an integer between 0 and 11.";
    QTest::newRow("user alt") << QByteArray("userParkAlt") << "90" << "Settings/UserParkAlt" << QString();
    // The second character is the letter o. Text that is no number gets its own prompt, without
    // the range.
    QTest::newRow("user alt not a number") << QByteArray("userParkAlt") << "4o" << "Settings/UserParkAlt"
                                           << "Please enter an integer.";
    // 360 is accepted and stored as typed. It becomes 0 only when the target is sent, as the park
    // and unpark tests show.
    QTest::newRow("user az 360") << QByteArray("userParkAz") << "360" << "Settings/UserParkAz" << QString();
    QTest::newRow("user az 361") << QByteArray("userParkAz") << "361" << "Settings/UserParkAz"
                                 << "Please enter an integer between 0 and 360.";
    QTest::newRow("countdown hours") << QByteArray("countdownHours") << "18" << "Countdown/Hours" << QString();
    QTest::newRow("countdown hours 19") << QByteArray("countdownHours") << "19" << "Countdown/Hours"
                                        << "Please enter an integer between 0 and 18.";
    QTest::newRow("countdown minutes") << QByteArray("countdownMinutes") << "59" << "Countdown/Minutes" << QString();
    QTest::newRow("countdown seconds 60") << QByteArray("countdownSeconds") << "60" << "Countdown/Seconds"
                                          << "Please enter an integer between 0 and 59.";
}

void TestParkRatePage::fieldsAreStoredWhenTheyValidate()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, prompt);
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    auto* edit = Child<QLineEdit>(*rig.park, field.constData());
    edit->setText(text);
    // The window isn't shown, so moving the focus wouldn't reach the field reliably. The event is
    // sent directly, since leaving the field is what makes the page validate and store it.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &out);
    if (prompt.isEmpty()) {
        QVERIFY2(m_prompts.isEmpty(), qPrintable(m_prompts.join('|')));
        QCOMPARE(Stored(key).toString(), text);
    } else {
        QCOMPARE(m_prompts, QStringList{prompt});
        // A refused text leaves the key absent, so neither the bad text nor a corrected value has
        // been written.
        QVERIFY(!Stored(key).isValid());
    }
}

void TestParkRatePage::busyRefusesCloseAndDisconnect()
{
    ParkRig rig("+45*00:00");
    QVERIFY(rig.connected);
    rig.SetCountdown(0, 5, 0);
    rig.park->OnCountdownStart();
    // IsBusy does more than report: it also shows the box, with its argument put in place of %1.
    // Each refused call therefore adds one text.
    QVERIFY(rig.sheet().IsBusy(QStringLiteral("Disconnect")));
    QCOMPARE(rig.boxes.Texts().last(), QStringLiteral("Cannot Disconnect - Stop/Park Mount Countdown in Progress"));
    rig.page().OnDisconnect();
    // The refusal has to leave the connection up, not just show the message.
    QVERIFY(rig.sheet().IsConnected());
    QVERIFY(!rig.sheet().CanClose());
    QCOMPARE(rig.boxes.Texts().last(), QStringLiteral("Cannot Close - Stop/Park Mount Countdown in Progress"));
    rig.park->OnCountdownStop();
    QVERIFY(!rig.sheet().IsBusy(QStringLiteral("Disconnect")));
}

void TestParkRatePage::connectionGoingEndsEverything()
{
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 1}, {"Settings/SlewEastFirst", 1},
                              {"Settings/SlewEastHours", 3}});
    QVERIFY(rig.connected);
    rig.SetCountdown(0, 10, 0);
    rig.park->OnCountdownStart();
    // The countdown and the slew of a park now run side by side, so the lost connection has to end
    // both.
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":Me#"));
    QVERIFY(rig.park->SlewEastActive());
    QVERIFY(rig.WaitIdle());
    const qsizetype from = rig.mount.CommandCount();
    // Five seconds off ten minutes leave 9:55, the remainder expected in the store below.
    rig.Tick(5s);
    rig.page().OnDisconnect();
    QVERIFY(rig.sheet().IsConnected()); // refused while busy
    // Ending the session this way doesn't ask whether the page is busy, unlike OnDisconnect just
    // above. The page must tidy up by itself, without a chance to refuse.
    rig.sheet().Session().End(ConnectionSession::Cause::Watchdog); // the mount fell silent
    QVERIFY(!rig.sheet().IsConnected());
    QVERIFY(!rig.park->IsCountdownOrParkActive());
    QVERIFY(!rig.park->SlewEastArmed());
    QVERIFY(rig.park->BusyMessage().isEmpty());
    QCOMPARE(rig.ParkButton()->text(), QStringLiteral("Park"));
    QVERIFY(Child<QPushButton>(*rig.park, "countdownStart")->isEnabled());
    QCOMPARE(Stored("Countdown/Minutes").toInt(), 9);
    QCOMPARE(Stored("Countdown/Seconds").toInt(), 55);
    // The east move was stopped while the port was still open.
    QVERIFY(rig.WaitFor(":Q#", from));
}

// ---------------------------------------------------------------- unpark

void TestParkRatePage::unpark_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QByteArray>("latitude"); // the mount's; empty: never answered
    QTest::addColumn<QString>("site");        // chosen site; empty: do not send
    QTest::addColumn<QList<QByteArray>>("sent");      // in this order
    QTest::addColumn<QList<QByteArray>>("notSent");
    QTest::addColumn<QString>("message");             // besides the questions
    // The three commands that give the mount a new position: altitude, azimuth and the sync. They
    // belong together, so rows without a known position list all of them as not sent.
    const QList<QByteArray> sync{":Sa *", ":Sz *", ":CM#"};
    const QList<QByteArray> unparkTail{":SL *", ":SC *", ":SG *", ":PO#", ":Q#", ":RT2#"};

    // From the last parked position the mount keeps its own idea of where it points, so nothing is
    // synced. Without a chosen site, longitude and latitude aren't sent either.
    QTest::newRow("last parked, no site")
        << 0 << QByteArray("+45*00:00") << QString() << (QList<QByteArray>{"#", ":U#"} + unparkTail)
        << (sync + QList<QByteArray>{":Sg *", ":St *"}) << QString();
    // Longitude goes out counted westward: 360*00 - 151*12 east = 208*48. The site's southern
    // latitude decides the azimuth, 180*00:10, although the mount itself reports the north. Site
    // and time come before the sync, and ":PO#" after it.
    QTest::newRow("AP1 with a southern site")
        << 1 << QByteArray("+45*00:00") << QStringLiteral("Sydney")
        << QList<QByteArray>{"#", ":U#", ":Sg 208*48:00#", ":St -33*52:00#", ":SL *", ":SC *", ":SG *",
                             ":Sa +00*00:10#", ":Sz +180*00:10#", ":CM#", ":PO#", ":Q#", ":RT2#"}
        << QList<QByteArray>{} << QString();
    // Before, a mount unparked without a site was taken to be in the north.
    QTest::newRow("AP1 no site, mount in the south")
        << 1 << QByteArray("-33*52:00") << QString()
        << QList<QByteArray>{":SL *", ":Sa +00*00:10#", ":Sz +180*00:10#", ":CM#", ":PO#"}
        << QList<QByteArray>{":Sg *", ":St *"} << QString();
    // Refused as a whole: not even the opening "#" or the time is sent, because position 2 has a
    // different azimuth in each hemisphere.
    QTest::newRow("AP2 no site, hemisphere unknown")
        << 2 << QByteArray() << QString() << QList<QByteArray>{}
        << QList<QByteArray>{"#", ":SL *", ":Sa *", ":CM#", ":PO#"}
        << QStringLiteral("Latitude not available... cannot unpark from AP Park Position 2 without knowing the "
                          "hemisphere.\nChoose a site to send with the unpark, or unpark from the last parked "
                          "position.");
    // The mount's own latitude serves for the hemisphere but not as the altitude of position 3.
    // Without a site the unpark still goes ahead, only without a sync.
    QTest::newRow("AP3 no site")
        << 3 << QByteArray("+45*00:00") << QString() << (QList<QByteArray>{"#", ":U#"} + unparkTail) << sync
        << QStringLiteral("Latitude not available... unparking at current orientation");
    // The mount reports the south, but the chosen site wins: 45*59:55 + 10 s gives altitude
    // 46*00:05, with the northern azimuth.
    QTest::newRow("AP3 with a northern site")
        << 3 << QByteArray("-20*00:00") << QStringLiteral("Backyard")
        << QList<QByteArray>{":Sg 120*00:00#", ":St 45*59:55#", ":Sa +46*00:05#", ":Sz +359*59:50#", ":CM#", ":PO#"}
        << QList<QByteArray>{} << QString();
    // The user's own Alt/Az needs no latitude, so a silent mount doesn't hold it up. The azimuth
    // of 360 goes out as 0.
    QTest::newRow("user Alt/Az, azimuth 360")
        << 4 << QByteArray() << QString() << QList<QByteArray>{":Sa +30*00:00#", ":Sz +00*00:00#", ":CM#", ":PO#"}
        << QList<QByteArray>{} << QString();
}

void TestParkRatePage::unpark()
{
    QFETCH(int, from);
    QFETCH(QByteArray, latitude);
    QFETCH(QString, site);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QList<QByteArray>, notSent);
    QFETCH(QString, message);
    WriteSites({Site(QStringLiteral("Backyard"), 'W', 120, 0, 'N', 45, 59, 55),
                Site(QStringLiteral("Sydney"), 'E', 151, 12, 'S', 33, 52, 0)});
    ParkRig rig(latitude, {{"Settings/UnparkFromPosition", from},
                           {"Settings/UnParkLocation", site.isEmpty() ? QStringLiteral("DO NOT SEND LONG/LAT") : site},
                           {"Settings/UserParkAlt", 30},
                           {"Settings/UserParkAz", 360},
                           {"Settings/TzHours", 5}});
    QVERIFY(rig.connected);
    auto* sites = Child<QComboBox>(*rig.park, "unparkSiteList");
    // The two sites written above plus the entry that sends nothing.
    QCOMPARE(sites->count(), 3);
    QCOMPARE(sites->currentText(), site.isEmpty() ? QStringLiteral("DO NOT SEND LONG/LAT") : site);
    QVERIFY(rig.WaitIdle());
    const qsizetype start = rig.mount.CommandCount();
    // Drops the boxes from connecting, so that the first text below is the unpark's own.
    rig.boxes.Clear();
    rig.park->UnparkMount();
    QVERIFY(rig.WaitIdle());
    // Leaves a little time for anything queued late before the list is taken, since the rows also
    // check what must not be sent.
    QTest::qWait(50);
    const QList<QByteArray> seen = rig.CommandsSince(start);
    QByteArray missing;
    QVERIFY2(InOrder(seen, sent, &missing), missing.constData());
    // Each command is looked for by itself, so its place doesn't matter. InOrder is used for its
    // '*' endings, and the name it returns isn't needed.
    for (const QByteArray& command : notSent) {
        QByteArray unused;
        QVERIFY2(!InOrder(seen, {command}, &unused), command.constData());
    }
    // The time zone of 5 hours from the settings, in the form the mount takes. Rows that don't
    // list ":SG *" leave it unchecked.
    if (sent.contains(":SG *"))
        QVERIFY(seen.contains(":SG 05:00.0#"));
    const QStringList texts = rig.boxes.Texts();
    if (!message.isEmpty())
        QVERIFY2(texts.contains(message), qPrintable(texts.join(" | ")));
    // Every position other than the last parked one opens with a warning, even the row that is
    // refused afterwards. value(0) gives an empty string if no box appeared, which fails the
    // check.
    if (from != 0)
        QVERIFY(texts.value(0).startsWith(QStringLiteral("WARNING: You are going to unpark the mount from ")));
    // Only a completed unpark changes the page: sidereal is shown as the last rate, and a second
    // unpark isn't offered until the mount has been parked.
    if (sent.contains(":PO#")) {
        QCOMPARE(Child<QLineEdit>(*rig.park, "lastSentRate")->text(), QStringLiteral("Sidereal"));
        QVERIFY(!Child<QPushButton>(*rig.park, "unparkButton")->isEnabled());
        QVERIFY(rig.ParkButton()->isEnabled());
    }
}

void TestParkRatePage::unparkAnsweredNoSendsNothing()
{
    ParkRig rig("+45*00:00", {{"Settings/UnparkFromPosition", 1}});
    QVERIFY(rig.connected);
    QVERIFY(rig.WaitIdle());
    const qsizetype start = rig.mount.CommandCount();
    // The first round answers No at once; the second answers Yes and then No. Either refusal has
    // to end the matter, so the number of boxes equals the number of questions reached.
    for (int questions = 1; questions <= 2; ++questions) {
        rig.boxes.Clear();
        for (int i = 1; i < questions; ++i)
            rig.boxes.Answer(QMessageBox::Yes);
        rig.boxes.Answer(QMessageBox::No);
        rig.park->UnparkMount();
        QCOMPARE(rig.boxes.Texts().size(), questions);
    }
    QTest::qWait(100);
    // Polling goes on regardless, so its status queries are the only commands allowed here.
    for (const QByteArray& command : rig.CommandsSince(start))
        QVERIFY2(command == ":GR#" || command == ":GD#" || command == ":pS#" || command == ":GG#" || command == ":GS#",
                 command.constData());
}

void TestParkRatePage::chosenUnparkSiteReopens_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("stored");
    // The list: "DO NOT SEND LONG/LAT", Backyard, a site named "DO NOT SEND
    // LONG/LAT", one named so in other letter case.
    QTest::newRow("send nothing, stored as it always was") << 0 << "DO NOT SEND LONG/LAT";
    // The stored text gets a trailing space, which sets the site apart from the send-nothing entry
    // whose text is otherwise identical.
    QTest::newRow("a site named like the send-nothing entry") << 2 << "DO NOT SEND LONG/LAT ";
    // The comparison with the send-nothing entry minds letter case, so this name is distinct
    // already and is stored unchanged.
    QTest::newRow("that name in other letter case") << 3 << "do not send long/lat";
}

void TestParkRatePage::chosenUnparkSiteReopens()
{
    // A site literally named "DO NOT SEND LONG/LAT" was stored by its text and
    // the page reopened with the entry that sends nothing.
    QFETCH(int, entry);
    QFETCH(QString, stored);
    WriteSites({Site(QStringLiteral("Backyard"), 'W', 120, 0, 'N', 45, 59, 55),
                Site(QStringLiteral("DO NOT SEND LONG/LAT"), 'E', 151, 12, 'S', 33, 52, 0),
                Site(QStringLiteral("do not send long/lat"), 'E', 10, 0, 'N', 50, 0, 0)});
    ParkRig rig("+45*00:00", {{"Settings/UnParkLocation", QStringLiteral("Backyard")}});
    QVERIFY(rig.connected);
    auto* sites = Child<QComboBox>(*rig.park, "unparkSiteList");
    // Backyard comes right after the send-nothing entry, so the page has opened with the stored
    // site.
    QCOMPARE(sites->currentIndex(), 1);
    sites->setCurrentIndex(entry);
    emit sites->activated(entry); // as the user chooses
    QCOMPARE(Stored("Settings/UnParkLocation").toString(), stored);
    // The page reads the store again whenever it is shown, as after a restart.
    sites->setCurrentIndex(1);
    // Leaving the tab and returning makes the page read its settings. The list was first moved to
    // another entry, so the index checked below can only come from the store.
    rig.sheet().Tabs()->setCurrentIndex(0);
    rig.sheet().Tabs()->setCurrentWidget(rig.park);
    QCOMPARE(sites->currentIndex(), entry);
}

// With MARROWTIDE_SCREENSHOT_DIR set: the window while parking (the watch
// running) and while counting down.
void TestParkRatePage::screenshots()
{
    // QSKIP leaves the function, so the lines below run only when a folder has been named.
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    const QDir dir(qEnvironmentVariable("MARROWTIDE_SCREENSHOT_DIR"));
    WriteSites({Site(QStringLiteral("Backyard"), 'W', 120, 0, 'N', 45, 59, 55)});
    ParkRig rig("+45*00:00", {{"Settings/ParkPosition", 1}, {"Settings/DelayedStopOrPark", 1}});
    QVERIFY(rig.connected);
    rig.sheet().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.sheet()));
    rig.SetCountdown(1, 30, 0);
    rig.park->OnCountdownStart();
    // 1:30:00 less 75 s shows 1:28:45 in the picture.
    rig.Tick(75s);
    Child<QPushButton>(*rig.park, "siderealButton")->click();
    QVERIFY(rig.sheet().grab().save(dir.filePath(QStringLiteral("parkrate-countdown.png"))));
    rig.park->OnCountdownStop();
    // Gives the azimuth query an answer that fits position 1 in the north, so the page has a
    // reading to show.
    rig.mount.SetReply(":GZ#", "359*59:50#");
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":GZ#"));
    // Long enough for the first readings to appear and short of the four equal ones that would end
    // the watch.
    QTest::qWait(1500);
    QVERIFY(rig.sheet().grab().save(dir.filePath(QStringLiteral("parkrate-parking.png"))));
}

// The page is made of widgets, so this test needs a full QApplication, unlike the planning tests.
QTEST_MAIN(TestParkRatePage)
#include "tst_parkratepage.moc"
