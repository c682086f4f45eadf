// The mount initialization: the order of what it queues for each choice,
// the site lookup, the hemisphere without a site, and the dialog's storing
// and enable rules.

#include "PtyPair.h"
#include "setup/MountInitDialog.h"
#include "setup/MountInitSequence.h"
#include "setup/SiteChoice.h"
#include "setup/SiteFile.h"

#include "link/CommandLog.h"
#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "shell/FieldValidation.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

using Commands = QList<QByteArray>;

// Degrees, minutes and seconds are given without a sign; the letters carry the direction. 'S', 31,
// 16, 0 is expected to leave as ":St -31*16:00#", and 'E' longitudes are turned into westward ones
// when the command is built.
SiteRecord Site(const char* name, char lonLetter, int lonD, int lonM, int lonS, char latLetter, int latD, int latM,
                int latS)
{
    SiteRecord site;
    site.name = QString::fromLatin1(name);
    site.longitudeLetter = lonLetter;
    site.longitudeDegrees = lonD;
    site.longitudeMinutes = lonM;
    site.longitudeSeconds = lonS;
    site.latitudeLetter = latLetter;
    site.latitudeDegrees = latD;
    site.latitudeMinutes = latM;
    site.latitudeSeconds = latS;
    return site;
}

// The queue after the sequence, with the clock commands shown as ":SL" and
// ":SC" (their values depend on the time of the run).
Commands QueuedTexts(const MountLink& link)
{
    Commands texts;
    for (const QueuedCommand& queued : link.Queue()) {
        // The text is copied by its stored length, so the comparison does not rely on a
        // terminating zero.
        QByteArray text(queued.text, queued.length);
        if (text.startsWith(":SL ") || text.startsWith(":SC "))
            text = text.left(3);
        // Only the two clock commands are cut to three characters. ":SG " stays whole, because the
        // zone comes from the settings and can be compared exactly.
        texts << text;
    }
    return texts;
}

// A link on a pseudo-terminal nobody answers: a first command stands
// outstanding, so everything the sequence queues stays in the queue to be read.
struct Rig {
    // The device has to be open before ":GR#" is handed over, so that this command is the one
    // outstanding. It is then no longer in Queue(), which is why no expected list contains it and
    // a sequence that queues nothing leaves the queue empty.
    Rig()
    {
        link.OpenMountDevice(pty.slavePath());
        link.QueueCommandText(ASKING_MOUNT_RA, ":GR#");
    }
    // The order of these members matters: the link is built from the log's address and uses the
    // terminal's device, so both are constructed before it and destroyed after it.
    PtyPair pty;
    CommandLog log;
    MountLink link{&log};
};

// Empties the store that a plain QSettings opens, which is chosen by the organization and
// application names. Those names must therefore be set before the first call; sync() then writes
// the empty state out, so that no value from an earlier test remains.
void ClearSettings()
{
    QSettings store;
    store.clear();
    store.sync();
}

// The zone is zero here because the rows that use this list leave the hours and minutes of the
// settings at their defaults. The order counts as well, since the whole queue is compared as a
// list.
const Commands kTimeAndZone = {":SL", ":SC", ":SG 00:00.0#"};

} // namespace

// Lets the optionals be columns of the data tables and be fetched again by type. The macro must
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<SiteRecord>)
Q_DECLARE_METATYPE(std::optional<Latitude>)

class TestMountInit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { ClearSettings(); }
    void sequenceOrder_data();
    void sequenceOrder();
    void cancelAtTheMissingSiteQueuesNothing();
    void ratesAreStoredAndSet();
    void settingsLoadWithTheirDefaults();
    void storedSiteSelectsOneEntry_data();
    void storedSiteSelectsOneEntry();
    void dialogStartsWithTheCallersUnparkChoice_data();
    void dialogStartsWithTheCallersUnparkChoice();
    void dialogStoresChoicesAndFollowsItsBoxes();
    void dialogFieldsCarryTheirCaptionsNames();
    void dialogRefusesAnOutOfRangeBacklash();
    void valueTypedLastIsStoredByInitialize();
    void dialogSelectsTheStoredSiteWhateverItsCase();
    void initializeKeepsAStoredSiteTheListCannotSelect_data();
    void initializeKeepsAStoredSiteTheListCannotSelect();
    void chosenSiteReopensAfterARestart_data();
    void chosenSiteReopensAfterARestart();

private:
    // Shared by all tests of the run and deleted with the test object. Files stay from one test to
    // the next, so a test that needs "sites.dat" writes it anew, while "none.dat", "missing.dat"
    // and "elsewhere.dat" must never be created: they stand for an absent site file.
    QTemporaryDir m_dir;
};

void TestMountInit::initTestCase()
{
    // Runs before the first init(), which already opens the store under these names. The
    // application name also shows up in the window title that
    // dialogStartsWithTheCallersUnparkChoice() expects.
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
    // Prompts are written to the test log, so a refused field does not wait for somebody to
    // answer. dialogRefusesAnOutOfRangeBacklash() swaps in its own function for a while and puts
    // this one back.
    SetFieldPromptFunction([](QWidget*, const QString& text) { qInfo("prompt: %s", qPrintable(text)); });
}

// Each row gives the inputs of one run and the complete queue it must leave. A command too many,
// one missing or two exchanged all fail the row. The last column says whether the user must be
// told something.
void TestMountInit::sequenceOrder_data()
{
    QTest::addColumn<MountInitSettings>("settings");
    QTest::addColumn<std::optional<SiteRecord>>("site");
    QTest::addColumn<std::optional<Latitude>>("mountLatitude");
    QTest::addColumn<Commands>("expected");
    QTest::addColumn<bool>("toldSomething");

    const SiteRecord north = Site("Home", 'W', 75, 30, 0, 'N', 40, 15, 0);
    const SiteRecord south = Site("Siding Spring", 'E', 149, 4, 0, 'S', 31, 16, 0);
    // The first argument of Longitude() is true for east, that of Latitude() is false for north.
    // Longitude() returns an optional and is dereferenced, so it may only be given values it
    // accepts.
    const Commands northSite = {*CommandText::Longitude(false, 75, 30, 0), CommandText::Latitude(false, 40, 15, 0)};
    // What follows the site, time and unpark commands when no optional rate is chosen. ":RT2#"
    // comes here even if another tracking rate is set; the chosen one follows at the very end.
    const Commands tail = {":Q#", ":RT2#", ":p#"};

    MountInitSettings defaults;
    // With the default starting position, ":PO#" goes out alone: no altitude, azimuth or ":CM#"
    // comes before it.
    QTest::newRow("defaults with a site") << defaults << std::optional(north) << std::optional<Latitude>()
                                          << northSite + kTimeAndZone + Commands{":PO#"} + tail << false;

    MountInitSettings position1 = defaults;
    // Starting from a numbered position puts a sync before the unpark: altitude, azimuth, ":CM#",
    // then ":PO#". Position 1 depends on the hemisphere, and the southern site gives azimuth 180
    // degrees plus ten seconds of arc.
    position1.unparkFromPosition = 1;
    QTest::newRow("position 1, southern site")
        << position1 << std::optional(south) << std::optional<Latitude>()
        << Commands{*CommandText::Longitude(true, 149, 4, 0), ":St -31*16:00#"} + kTimeAndZone
               + Commands{":Sa +00*00:10#", ":Sz +180*00:10#", ":CM#", ":PO#"} + tail
        << false;

    MountInitSettings noUnpark = defaults;
    // Without the unpark just ":PO#" drops out; site, time and the closing commands are still
    // queued.
    noUnpark.doUnpark = false;
    QTest::newRow("no unpark") << noUnpark << std::optional(north) << std::optional<Latitude>()
                               << northSite + kTimeAndZone + tail << false;

    // Turns on several options at once to fix their order. A Dec backlash of 75 seconds must be
    // split into minutes and seconds, 60 + 15, giving "0*01:15"; the RA value is left at its
    // default of 15 and gives "0*00:15". Enabling PEM replaces ":p#" by ":pP#", and tracking rate
    // 3 is sent as ":RT9#" after everything else.
    MountInitSettings tracking = defaults;
    tracking.setTrackingRate = true;
    tracking.trackingRate = 3;
    tracking.enablePem = true;
    tracking.setDecBacklash = true;
    tracking.decBacklash = 75;
    tracking.setRaBacklash = true;
    tracking.setGuideRate = true;
    tracking.guideRate = 1;
    QTest::newRow("PEM, backlash, guide and tracking rates")
        << tracking << std::optional(north) << std::optional<Latitude>()
        << northSite + kTimeAndZone
               + Commands{":PO#", ":Q#", ":RT2#", ":pP#", ":Bd 0*01:15#", ":Br 0*00:15#", ":RG1#", ":RT9#"}
        << false;

    // The slew rate comes after the closing commands. With both time options clear, the unpark
    // follows directly on the site.
    MountInitSettings slew = defaults;
    slew.setSlewRate = true;
    slew.slewRate = 1;
    slew.setPcTime = false;
    slew.setTzOffset = false;
    QTest::newRow("slew rate 1, no time") << slew << std::optional(north) << std::optional<Latitude>()
                                          << northSite + Commands{":PO#"} + tail + Commands{":RS1#"} << false;

    // The longitude command counts westward through the full circle, so one second east becomes
    // 360 degrees less one second: 359*59:59. This row would show a borrow lost between seconds,
    // minutes and degrees.
    QTest::newRow("longitude 0 00 01 E")
        << noUnpark << std::optional(Site("Greenwich", 'E', 0, 0, 1, 'N', 51, 28, 40)) << std::optional<Latitude>()
        << Commands{":Sg 359*59:59#", CommandText::Latitude(false, 51, 28, 40)} + kTimeAndZone + tail << false;
    // The point where both directions meet: 360 - 180 is again 180, so the east longitude leaves
    // with the same number.
    QTest::newRow("longitude 180 E")
        << noUnpark << std::optional(Site("Dateline", 'E', 180, 0, 0, 'S', 16, 30, 0)) << std::optional<Latitude>()
        << Commands{":Sg 180*00:00#", ":St -16*30:00#"} + kTimeAndZone + tail << false;

    MountInitSettings position3 = defaults;
    // A site almost at the pole tests the altitude at its upper end: latitude 89 59 55 must give
    // exactly +90*00:00, with no figure above 90 degrees. The azimuth lies ten seconds short of
    // the full circle.
    position3.unparkFromPosition = 3;
    QTest::newRow("position 3, latitude 89 59 55")
        << position3 << std::optional(Site("Pole", 'W', 0, 0, 0, 'N', 89, 59, 55)) << std::optional<Latitude>()
        << Commands{*CommandText::Longitude(false, 0, 0, 0), CommandText::Latitude(false, 89, 59, 55)} + kTimeAndZone
               + Commands{":Sa +90*00:00#", ":Sz +359*59:50#", ":CM#", ":PO#"} + tail
        << false;
    // Position 3 takes its altitude from the site. With no site the sync is left out, but the
    // unpark is still sent and the user is not told anything, unlike position 1 with an unknown
    // hemisphere.
    QTest::newRow("position 3 without a site") << position3 << std::optional<SiteRecord>()
                                               << std::optional<Latitude>() << kTimeAndZone + Commands{":PO#"} + tail
                                               << false;

    // An altitude and azimuth entered by the user need neither site nor hemisphere, so the sync is
    // sent without them. Azimuth 360 is brought back into the circle and goes out as +00*00:00.
    MountInitSettings user = defaults;
    user.unparkFromPosition = 4;
    user.userParkAlt = 30;
    user.userParkAz = 360;
    QTest::newRow("user Alt/Az without a site")
        << user << std::optional<SiteRecord>() << std::optional<Latitude>()
        << kTimeAndZone + Commands{":Sa +30*00:00#", ":Sz +00*00:00#", ":CM#", ":PO#"} + tail << false;

    // Before: no site meant the northern hemisphere, and a southern mount was
    // synced half a turn off.
    QTest::newRow("position 1, no site, hemisphere unknown")
        << position1 << std::optional<SiteRecord>() << std::optional<Latitude>() << kTimeAndZone + tail << true;
    // The latitude reported by the mount stands in for the missing site when the hemisphere is
    // chosen. Mind the flag: the first member of Latitude is true for north, the reverse of the
    // first argument of CommandText::Latitude().
    QTest::newRow("position 1, no site, mount reported south")
        << position1 << std::optional<SiteRecord>() << std::optional(Latitude{false, 33, 52, 0})
        << kTimeAndZone + Commands{":Sa +00*00:10#", ":Sz +180*00:10#", ":CM#", ":PO#"} + tail << false;
    // Position 2 also needs a hemisphere; a northern report gives azimuth 90 degrees plus ten
    // seconds.
    MountInitSettings position2 = defaults;
    position2.unparkFromPosition = 2;
    QTest::newRow("position 2, no site, mount reported north")
        << position2 << std::optional<SiteRecord>() << std::optional(Latitude{true, 40, 0, 0})
        << kTimeAndZone + Commands{":Sa +00*00:10#", ":Sz +90*00:10#", ":CM#", ":PO#"} + tail << false;
}

void TestMountInit::sequenceOrder()
{
    QFETCH(MountInitSettings, settings);
    QFETCH(std::optional<SiteRecord>, site);
    QFETCH(std::optional<Latitude>, mountLatitude);
    QFETCH(Commands, expected);
    QFETCH(bool, toldSomething);

    Rig rig;
    QStringList told;
    // The first function answers the question about a missing site, here with "go on"; the second
    // collects what the user is told. It refers to the local list, which must outlive the call.
    MountInitInputs inputs{settings, site, mountLatitude, [](const QString&) { return true; },
                           [&told](const QString& text) { told << text; }};
    const MountInitOutcome outcome = InitializeMount(rig.link, inputs);
    QVERIFY(outcome.ran);
    QCOMPARE(QueuedTexts(rig.link), expected);
    // A run can complete without unparking: in the row with the unknown hemisphere the outcome has
    // ran set, but unparked must be false because no ":PO#" was queued.
    QCOMPARE(outcome.unparked, expected.contains(":PO#"));
    QCOMPARE(!told.isEmpty(), toldSomething);
    if (toldSomething)
        QVERIFY2(told.first().contains(QStringLiteral("AP Park Position 1")), qPrintable(told.first()));
    // The PEM state is reported in both cases, since one of ":pP#" and ":p#" is always sent, and
    // the spelling "ON" and "off" is part of the check. The slew rate is reported only if it was
    // set; otherwise the optional stays empty.
    QCOMPARE(outcome.pemLastSent, settings.enablePem ? QStringLiteral("ON") : QStringLiteral("off"));
    if (settings.setSlewRate)
        QCOMPARE(outcome.slewLastSent, std::optional(QString::fromLatin1(InitSlewRate(settings.slewRate).name)));
    else
        QVERIFY(!outcome.slewLastSent);
}

// Answering the missing-site question with "no" must end the sequence before its first command,
// although the rate copies have already been written to the store.
void TestMountInit::cancelAtTheMissingSiteQueuesNothing()
{
    Rig rig;
    MountInitSettings settings;
    settings.guideRate = 0;
    settings.buttonRate = 6;
    QString asked;
    // The function for telling the user may be left empty here, because the run ends at the
    // question.
    MountInitInputs inputs{settings, std::nullopt, std::nullopt, [&](const QString& text) {
                               asked = text;
                               return false;
                           }, {}};
    const MountInitOutcome outcome = InitializeMount(rig.link, inputs);
    QVERIFY(!outcome.ran);
    QCOMPARE(asked, QString::fromLatin1(kInitNoSiteWarning));
    QVERIFY(rig.link.Queue().empty());
    // The rate copies are made before the question.
    QCOMPARE(QSettings().value(QStringLiteral("Settings/GuideRate")).toInt(), 0);
    QCOMPARE(QSettings().value(QStringLiteral("Settings/ButtonRate")).toInt(), 6);
}

// Unpark, time and zone are switched off, so the queue holds just the closing commands and any
// rate command sent by mistake would stand out.
void TestMountInit::ratesAreStoredAndSet()
{
    Rig rig;
    MountInitSettings settings;
    settings.setButtonRate = true;
    settings.buttonRate = 5;
    settings.doUnpark = false;
    settings.setPcTime = false;
    settings.setTzOffset = false;
    settings.guideRate = 1; // not the default: the copy must show
    MountInitInputs inputs{settings, std::nullopt, std::nullopt, [](const QString&) { return true; }, {}};
    InitializeMount(rig.link, inputs);
    // The button rate is kept in the link as an index and its command, 5 and ":RC2#", instead of
    // being queued.
    QCOMPARE(rig.link.m_buttonRateIndex, 5);
    QCOMPARE(rig.link.m_buttonRateCommand, QByteArray(":RC2#"));
    QCOMPARE(QueuedTexts(rig.link), (Commands{":Q#", ":RT2#", ":p#"})); // the button rate goes with the next move
    // "Set Guide Rate" clear: the guide rate index is copied all the same,
    // and nothing is sent for it (the check compared with the default before).
    QCOMPARE(QSettings().value(QStringLiteral("Settings/GuideRate")).toInt(), 1);
    QVERIFY(rig.link.m_guideRateCommand.isEmpty());
}

void TestMountInit::settingsLoadWithTheirDefaults()
{
    // The store is empty at this point, so the first load shows the fallback of each key.
    MountInitSettings loaded = LoadMountInitSettings();
    QVERIFY(loaded.setPcTime && loaded.setTzOffset && loaded.doUnpark && !loaded.enablePem);
    QCOMPARE(loaded.guideRate, 2);
    QCOMPARE(loaded.buttonRate, 4);
    QCOMPARE(loaded.slewRate, 2);
    QCOMPARE(loaded.raBacklash, 15);
    QSettings store;
    store.setValue(QStringLiteral("MountInit/SlewRate"), 7); // out of range: the default
    store.setValue(QStringLiteral("MountInit/UnparkFromPosition"), 3);
    store.setValue(QStringLiteral("Settings/TzHours"), -5);
    store.setValue(QStringLiteral("Settings/UnParkLocation"), QStringLiteral("Home"));
    store.sync();
    loaded = LoadMountInitSettings();
    QCOMPARE(loaded.slewRate, 2);
    QCOMPARE(loaded.unparkFromPosition, 3);
    QCOMPARE(loaded.tzHours, -5);
    QCOMPARE(loaded.unparkLocation, QStringLiteral("Home"));
}

// Entry 0 is the one that sends nothing, so the sites of the file count from 1 in file order.
void TestMountInit::storedSiteSelectsOneEntry_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("entry");
    // The file: Backyard, BACKYARD, "DO NOT SEND LONG/LAT", Dark Site.
    QTest::newRow("same case") << "Backyard" << 1;
    QTest::newRow("the other case of a pair") << "BACKYARD" << 2;
    QTest::newRow("letter case ignored when nothing matches exactly") << "dark SITE" << 4;
    QTest::newRow("blanks at both ends") << "  Dark Site  " << 4;
    QTest::newRow("send nothing, beside a site of that name") << "DO NOT SEND LONG/LAT" << 0;
    // One blank at the end separates the site from the send-nothing entry of the same text. The
    // exact stored text must therefore be looked at before blanks are trimmed; trimming first
    // would turn entry 3 into entry 0.
    QTest::newRow("the site of that name, as its choice is stored") << "DO NOT SEND LONG/LAT " << 3;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no such site") << "Elsewhere" << 0;
}

void TestMountInit::storedSiteSelectsOneEntry()
{
    // Two names differing only in case both found the first, a leading blank
    // found nothing in the lists, and "send nothing" sent a site of that name.
    QFETCH(QString, stored);
    QFETCH(int, entry);
    const QString path = m_dir.filePath(QStringLiteral("Locations.dat"));
    QVERIFY(SaveSiteList(path,
                         {Site("Backyard", 'W', 1, 2, 3, 'N', 4, 5, 6), Site("BACKYARD", 'E', 2, 0, 0, 'S', 3, 0, 0),
                          Site("DO NOT SEND LONG/LAT", 'W', 5, 0, 0, 'N', 5, 0, 0),
                          Site("Dark Site", 'W', 7, 8, 9, 'S', 1, 2, 3)},
                         {}));
    const SiteChoices choices = SiteChoices::Read(path);
    QCOMPARE(choices.EntryTexts(), (QStringList{"DO NOT SEND LONG/LAT", "Backyard", "BACKYARD", "DO NOT SEND LONG/LAT",
                                                "Dark Site"}));
    QCOMPARE(choices.EntryFor(stored), entry);
    // The entry decides what is sent: entry 0 nothing, every other its own site.
    QVERIFY(!choices.SiteAt(0));
    // East can only be the second site, BACKYARD, and 5 degrees only the third, so these two
    // checks show that entry n leads to site n and not to the first one with a similar name.
    QCOMPARE(choices.SiteAt(2)->longitudeLetter, 'E');
    QCOMPARE(choices.SiteAt(3)->longitudeDegrees, 5);
    // Four sites make entries 0 to 4; an index past the end gives no site.
    QVERIFY(!choices.SiteAt(5));
    // A site file that does not exist leaves the list with its send-nothing entry alone.
    QVERIFY(SiteChoices::Read(m_dir.filePath(QStringLiteral("missing.dat"))).EntryTexts().size() == 1);
}

void TestMountInit::dialogStartsWithTheCallersUnparkChoice_data()
{
    QTest::addColumn<bool>("unpark");
    QTest::newRow("Init Mount button") << false;
    QTest::newRow("uninitialized mount") << true;
}

void TestMountInit::dialogStartsWithTheCallersUnparkChoice()
{
    QFETCH(bool, unpark);
    // The store is given the opposite of the caller's choice, so a box that followed the store
    // would fail.
    QSettings().setValue(QStringLiteral("MountInit/DoUnpark"), unpark ? 0 : 1);
    CMountInitDialog dialog(unpark, m_dir.filePath(QStringLiteral("none.dat")));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("unparkBox"))->isChecked(), unpark);
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("unparkFromList"))->isEnabled(), unpark);
    // The caller's choice has replaced the stored one as soon as the dialog is open, before
    // "Initialize" is pressed.
    QCOMPARE(QSettings().value(QStringLiteral("MountInit/DoUnpark")).toInt(), unpark ? 1 : 0);
    auto* sites = dialog.findChild<QComboBox*>(QStringLiteral("siteList"));
    QCOMPARE(sites->count(), 1); // no site file: only "DO NOT SEND LONG/LAT"
    QCOMPARE(sites->currentText(), QStringLiteral("DO NOT SEND LONG/LAT"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Marrowtide Mount Initialization"));
}

// Accessibility tools read each field by the captions around it.
void TestMountInit::dialogFieldsCarryTheirCaptionsNames()
{
    CMountInitDialog dialog(false, m_dir.filePath(QStringLiteral("none.dat")));
    const std::pair<const char*, const char*> fields[] = {{"tzHoursField", "Time Zone: Hours"},
                                                          {"tzMinutesField", "Time Zone: Mins"},
                                                          {"decBacklashField", "Set Dec Backlash: Arc Secs"},
                                                          {"raBacklashField", "Set RA Backlash: Arc Secs"}};
    for (const auto& [field, name] : fields) {
        auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(field));
        QVERIFY2(edit, field);
        QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name), QLatin1String(name));
    }
}

void TestMountInit::dialogStoresChoicesAndFollowsItsBoxes()
{
    // The keys must be written before the dialog is built, which reads them for its boxes and
    // lists.
    QSettings().setValue(QStringLiteral("MountInit/SetGuideRate"), 1);
    QSettings().setValue(QStringLiteral("MountInit/GuideRate"), 1);
    CMountInitDialog dialog(false, m_dir.filePath(QStringLiteral("none.dat")));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* setGuide = dialog.findChild<QCheckBox*>(QStringLiteral("setGuideRateBox"));
    auto* guide = dialog.findChild<QComboBox*>(QStringLiteral("guideRateList"));
    QVERIFY(setGuide->isChecked() && guide->isEnabled());
    QCOMPARE(guide->currentIndex(), 1);
    // Clearing the box disables the list and stores 0 for the box, but the rate chosen earlier
    // stays in the store and is there when the box is set again.
    setGuide->click();
    QVERIFY(!guide->isEnabled());
    QCOMPARE(QSettings().value(QStringLiteral("MountInit/SetGuideRate")).toInt(), 0);
    QCOMPARE(QSettings().value(QStringLiteral("MountInit/GuideRate")).toInt(), 1);

    auto* pem = dialog.findChild<QCheckBox*>(QStringLiteral("enablePemBox"));
    // A click is stored at once; OnInitialize() is not called anywhere in this test.
    pem->click();
    QCOMPARE(QSettings().value(QStringLiteral("MountInit/EnablePEM")).toInt(), 1);
    auto* unpark = dialog.findChild<QCheckBox*>(QStringLiteral("unparkBox"));
    unpark->click();
    QVERIFY(dialog.findChild<QComboBox*>(QStringLiteral("unparkFromList"))->isEnabled());
    QCOMPARE(QSettings().value(QStringLiteral("MountInit/DoUnpark")).toInt(), 1);
    // The button-rate list is always enabled.
    QVERIFY(dialog.findChild<QComboBox*>(QStringLiteral("buttonRateList"))->isEnabled());
}

void TestMountInit::dialogRefusesAnOutOfRangeBacklash()
{
    QStringList prompts;
    // The setter returns the function it replaces. The new one refers to the local list, so it
    // must not stay installed beyond this test.
    auto previous = SetFieldPromptFunction([&](QWidget*, const QString& text) { prompts << text; });
    QSettings().setValue(QStringLiteral("MountInit/SetDecBacklash"), 1);
    QSettings().setValue(QStringLiteral("Settings/DecBacklash"), 20);
    CMountInitDialog dialog(false, m_dir.filePath(QStringLiteral("none.dat")));
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("decBacklashField"));
    field->setText(QStringLiteral("400"));
    // setText() alone does not count as finishing an edit. The focus event is sent to the field
    // directly, as if the user had left it with Tab, and that starts the range check: 400 lies
    // above 300, so one prompt appears and the stored 20 stays.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &leave);
    QCOMPARE(prompts, QStringList{QStringLiteral("Please enter an integer between 0 and 300.")});
    QCOMPARE(QSettings().value(QStringLiteral("Settings/DecBacklash")).toInt(), 20);
    // The field still holds 400, so OnInitialize() returns false and the dialog stays open.
    QVERIFY(!dialog.OnInitialize());
    QVERIFY(dialog.isVisible());
    SetFieldPromptFunction(previous);
}

void TestMountInit::valueTypedLastIsStoredByInitialize()
{
    CMountInitDialog dialog(true, m_dir.filePath(QStringLiteral("none.dat")));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* hours = dialog.findChild<QLineEdit*>(QStringLiteral("tzHoursField"));
    hours->setFocus();
    hours->setText(QStringLiteral("-7"));
    // Return never moves the focus away, so the check and the storing cannot rely on a focus-out
    // event here; "Initialize" itself has to pick up the -7.
    QTest::keyClick(hours, Qt::Key_Return); // the default button, with the focus still in the field
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(QSettings().value(QStringLiteral("Settings/TzHours")).toInt(), -7);
}

void TestMountInit::dialogSelectsTheStoredSiteWhateverItsCase()
{
    const QString path = m_dir.filePath(QStringLiteral("sites.dat"));
    QVERIFY(SaveSiteList(path, {Site("Backyard", 'W', 1, 2, 3, 'N', 4, 5, 6), Site("Dark Site", 'W', 7, 8, 9, 'S', 1, 2, 3)},
                         {}));
    // No entry matches these capitals exactly, so the lookup falls back to ignoring letter case
    // and the list shows the name as the file spells it.
    QSettings().setValue(QStringLiteral("Settings/UnParkLocation"), QStringLiteral("DARK SITE"));
    CMountInitDialog dialog(true, path);
    auto* sites = dialog.findChild<QComboBox*>(QStringLiteral("siteList"));
    QCOMPARE(sites->count(), 3);
    QCOMPARE(sites->currentText(), QStringLiteral("Dark Site"));
    sites->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which Qt keeps for choices by the
    // user, so the test emits it itself.
    emit sites->activated(1); // as the user chooses
    QVERIFY(dialog.OnInitialize());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/UnParkLocation")).toString(), QStringLiteral("Backyard"));
    QCOMPARE(dialog.ChosenSite()->longitudeDegrees, 1);
}

// Two ways for the stored name to find no entry: the file exists but lacks the name, or the file
// itself is absent and the list has entry 0 alone.
void TestMountInit::initializeKeepsAStoredSiteTheListCannotSelect_data()
{
    QTest::addColumn<QString>("sitesFile");
    QTest::newRow("renamed site") << "sites.dat";
    QTest::newRow("another site file") << "elsewhere.dat";
}

void TestMountInit::initializeKeepsAStoredSiteTheListCannotSelect()
{
    // "Initialize" stored every list as shown: a stored site the list could
    // not select became "DO NOT SEND LONG/LAT" for good.
    QFETCH(QString, sitesFile);
    QVERIFY(SaveSiteList(m_dir.filePath(QStringLiteral("sites.dat")), {Site("Backyard", 'W', 1, 2, 3, 'N', 4, 5, 6)}, {}));
    QSettings().setValue(QStringLiteral("Settings/UnParkLocation"), QStringLiteral("Observatory"));
    QSettings().setValue(QStringLiteral("MountInit/TrackingRate"), 9); // out of range: the list shows 0
    CMountInitDialog dialog(true, m_dir.filePath(sitesFile));
    // The list shows the send-nothing entry and ChosenSite() is empty, so this run sends no site.
    // That must stay apart from what is stored: OnInitialize() succeeds and leaves both the name
    // and the 9 as they were.
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("siteList"))->currentIndex(), 0);
    QVERIFY(!dialog.ChosenSite());
    QVERIFY(dialog.OnInitialize());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/UnParkLocation")).toString(), QStringLiteral("Observatory"));
    QCOMPARE(QSettings().value(QStringLiteral("MountInit/TrackingRate")).toInt(), 9);
}

void TestMountInit::chosenSiteReopensAfterARestart_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("longitude"); // of the site sent, when one is
    // The file: Backyard, "DO NOT SEND LONG/LAT", Dark Site, "Do Not Send Long/Lat".
    QTest::newRow("send nothing, stored as it always was") << 0 << "DO NOT SEND LONG/LAT" << 0;
    // The added blank at the end is what lets the next start tell this site from entry 0, whose
    // stored text has none.
    QTest::newRow("a site named like the send-nothing entry") << 2 << "DO NOT SEND LONG/LAT " << 5;
    // Differs in letter case from entry 0, so it is stored unchanged. It finds entry 4 again only
    // because an exact match goes before one that ignores case.
    QTest::newRow("that name in other letter case") << 4 << "Do Not Send Long/Lat" << 11;
    QTest::newRow("an ordinary site") << 1 << "Backyard" << 1;
}

void TestMountInit::chosenSiteReopensAfterARestart()
{
    // A site literally named "DO NOT SEND LONG/LAT" was stored by its text and
    // reopened as the entry that sends nothing.
    QFETCH(int, entry);
    QFETCH(QString, stored);
    QFETCH(int, longitude);
    const QString path = m_dir.filePath(QStringLiteral("sites.dat"));
    QVERIFY(SaveSiteList(path,
                         {Site("Backyard", 'W', 1, 2, 3, 'N', 4, 5, 6), Site("DO NOT SEND LONG/LAT", 'W', 5, 0, 0, 'N', 5, 0, 0),
                          Site("Dark Site", 'W', 7, 8, 9, 'S', 1, 2, 3),
                          Site("Do Not Send Long/Lat", 'E', 11, 0, 0, 'N', 6, 0, 0)},
                         {}));
    // Starts at entry 3, which no row chooses, so each row makes a real change.
    QSettings().setValue(QStringLiteral("Settings/UnParkLocation"), QStringLiteral("Dark Site"));
    {
        // The inner block destroys the first dialog before the second is built, leaving the store
        // as the only link between them.
        CMountInitDialog dialog(true, path);
        auto* sites = dialog.findChild<QComboBox*>(QStringLiteral("siteList"));
        QCOMPARE(sites->currentIndex(), 3);
        sites->setCurrentIndex(entry);
        emit sites->activated(entry); // as the user chooses
        QVERIFY(dialog.OnInitialize());
    }
    QCOMPARE(QSettings().value(QStringLiteral("Settings/UnParkLocation")).toString(), stored);
    // A new dialog reads the store afresh, as the next start of the program does.
    CMountInitDialog again(true, path);
    QCOMPARE(again.findChild<QComboBox*>(QStringLiteral("siteList"))->currentIndex(), entry);
    const std::optional<SiteRecord> site = again.ChosenSite();
    // Entry 0 must give no site at all; the longitude in its row is a filler and is not compared.
    // For the others the degrees differ from site to site and so identify the one chosen.
    QCOMPARE(site.has_value(), entry != 0);
    if (site)
        QCOMPARE(site->longitudeDegrees, longitude);
}

// Supplies main() with an application object, which the widgets need. The .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMountInit)
#include "tst_mountinit.moc"
