// The Park/Rate page against the virtual mount: parking ends with the mount
// parked at the chosen Alt/Az in both hemispheres, the slew east runs its
// hours, STOP leaves the mount stopped, and unparking syncs on the position.
// Runs that go to a park position run the virtual mount's go-tos 20 times
// faster (--speed): the program's commands and where the mount ends are the
// same, and the run takes seconds instead of minutes.

#include "MessageBoxWatcher.h"
#include "NamedChild.h"
#include "SimHarness.h"

#include "link/PortDevices.h"
#include "setup/ParkRatePage.h"
#include "setup/SiteFile.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// Upper limit for the ordinary waits. They poll and return as soon as their condition holds, so a
// large value only costs time when something fails.
constexpr int kWaitMs = 20000;
constexpr int kParkWaitMs = 90000; // a go-to across the sky and the watch after it

// The virtual mount's arguments, go-tos sped up.
QStringList FastGoTos(QStringList arguments)
{
    // The pair goes at the end of whatever the test passes. The list is taken by value, so the
    // caller's own list stays as it was.
    return arguments << QStringLiteral("--speed") << QStringLiteral("20");
}

// The program connected to the virtual mount, Alt/Az polled every second,
// the Park/Rate page shown and the mount's latitude known.
struct SimParkRig {
    // Settings are stored and the device override set before the application is created and
    // connects. Each early return leaves ready false, so a test must check ready before it touches
    // app or park, which may still be null.
    SimParkRig(const QStringList& simArguments, const QVariantMap& settings) : sim(simArguments)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
        QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
        if (!sim.IsServing())
            return;
        QSettings store;
        // Each rig starts from empty settings, so nothing a previous test row stored carries over.
        // The caller's settings are written last and win over the two defaults set here.
        store.clear();
        store.setValue(QStringLiteral("Comm/Port"), 1);
        store.setValue(QStringLiteral("Settings/QueryAltAz"), 1);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
        store.sync();
        // The port number has to match the Comm/Port value stored above, since that is the port
        // the program is told to use.
        SetDeviceOverride(1, sim.Device());
        app = std::make_unique<CMarrowtideApp>();
        app->InitInstance({});
        sheet().ConnectPage()->OnConnect();
        // The running poll timer is taken as the sign that the connection stands.
        if (!QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs))
            return;
        park = sheet().Page<CParkDialog>();
        sheet().Tabs()->setCurrentWidget(park);
        ready = QTest::qWaitFor([&] { return park->MountLatitude().has_value(); }, kWaitMs);
    }
    // The page hears that the connection is going while the sheet still exists, then the
    // application exits and is destroyed. Tests that read the simulator's summary do these steps
    // themselves and reset app, so the block is skipped and the by then dangling park is not
    // touched. After a failed check that returned early, this does the whole teardown.
    ~SimParkRig()
    {
        if (app) {
            if (park)
                park->OnConnectionGoing();
            app->ExitInstance();
            app.reset();
        }
        SetDeviceOverride(1, QString());
    }
    CMarrowtideSheet& sheet() { return *app->sheet(); }
    QList<QByteArray> Commands() const { return sim.Commands(); }
    // The index from is a position in the recorded commands, taken before the action under test,
    // so an earlier identical command does not satisfy the wait. A whole command must match, and a
    // timeout gives false.
    bool WaitFor(const QByteArray& command, qsizetype from = 0, int ms = kWaitMs)
    {
        return QTest::qWaitFor([&] { return Commands().mid(from).contains(command); }, ms);
    }
    // Arc-seconds of an Alt or Az reading of the status.
    static int Arcsec(const DmsValue& v) { return v.degrees * 3600 + (v.degrees < 0 ? -1 : 1) * (v.minutes * 60 + v.seconds); }

    // Declared first, so it is constructed before the application and destroyed after it: the
    // device outlives the program that talks to it.
    simtest::SimProcess sim;
    MessageBoxWatcher boxes;
    std::unique_ptr<CMarrowtideApp> app;
    // Not owned here. It comes from the sheet and must not be used after app is reset.
    CParkDialog* park = nullptr;
    bool ready = false;
};

// Shortest distance between two angles in arc-seconds, whichever side of north they lie on. A
// reading of 5 against 1295990 (10 short of the full circle) gives -1295985, which the second
// correction turns into 15.
int AngleDiff(int a, int b)
{
    // The remainder keeps the sign of the difference and stays within one turn, so a single
    // correction by a full turn is enough in either direction.
    int d = (a - b) % (360 * 3600);
    if (d > 180 * 3600)
        d -= 360 * 3600;
    if (d < -180 * 3600)
        d += 360 * 3600;
    return std::abs(d);
}

// Replaces the whole site file. It returns void because QVERIFY leaves the function with a bare
// return when it fails.
void WriteSites(const QList<SiteRecord>& sites)
{
    const QString path = DefaultSiteFilePath();
    // Opening a file for writing does not create missing directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const SiteRecord& site : sites)
        file.write(FormatSiteLine(site) + '\n');
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name, and every row builds
// its own SimParkRig with a fresh virtual mount and application.
class TestParkRateSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class, so none of them has to ask
        // again.
        if (!simtest::SimProcess::IsAvailable())
            QSKIP("the virtual mount is not built");
    }
    void parkEndsParkedAtThePosition_data();
    void parkEndsParkedAtThePosition();
    void slewEastFirstThenPark();
    void stopLeavesTheMountStopped_data();
    void stopLeavesTheMountStopped();
    void unparkSyncsOnThePosition_data();
    void unparkSyncsOnThePosition();
};

void TestParkRateSim::parkEndsParkedAtThePosition_data()
{
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("alt"); // arc-seconds
    QTest::addColumn<int>("az");
    // Ten arc-seconds short of a full turn. A mount that settles just past north reads near zero,
    // which is why the check goes through AngleDiff.
    QTest::newRow("1 north") << "45" << 1 << 10 << (360 * 3600 - 10);
    QTest::newRow("1 south") << "-33.5" << 1 << 10 << (180 * 3600 + 10);
    QTest::newRow("2 north") << "45" << 2 << 10 << (90 * 3600 + 10);
    QTest::newRow("2 south") << "-33.5" << 2 << 10 << (90 * 3600 - 10);
    QTest::newRow("3 north") << "45" << 3 << (45 * 3600 + 10) << (360 * 3600 - 10);
    // For position 3 the altitude follows the size of the latitude: 33.5 degrees is 120600
    // arc-seconds, plus 10. The azimuth in these rows is not compared.
    QTest::newRow("3 south") << "-33.5" << 3 << (33 * 3600 + 30 * 60 + 10) << (180 * 3600 - 10);
    // Matches the UserParkAlt of 20 and UserParkAz of 200 that the test stores for every row.
    QTest::newRow("4 south") << "-33.5" << 4 << (20 * 3600) << (200 * 3600);
}

void TestParkRateSim::parkEndsParkedAtThePosition()
{
    QFETCH(QString, latitude);
    QFETCH(int, position);
    QFETCH(int, alt);
    QFETCH(int, az);
    SimParkRig rig(FastGoTos({QStringLiteral("--latitude"), latitude}),
                   {{"Settings/ParkPosition", position}, {"Settings/UserParkAlt", 20}, {"Settings/UserParkAz", 200}});
    QVERIFY(rig.ready);
    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    // Checked without waiting: the monitor has to be active as soon as the button handler returns,
    // otherwise the wait for its end below would pass at once.
    QVERIFY(rig.park->ParkMonitorActive());
    QVERIFY(rig.WaitFor(":KA#", from));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->ParkMonitorActive(), kParkWaitMs);
    QCOMPARE(Child<QPushButton>(*rig.park, "parkButton")->text(), QStringLiteral("Park"));
    // A reference into the sheet, so it shows the latest poll and is valid only until app is reset
    // below.
    const MountStatus& status = rig.sheet().m_mountStatus;
    QVERIFY(status.alt && status.az);
    // Where it stands, to the minute (the go-to aims at the position and
    // the readings are whole seconds).
    QVERIFY2(AngleDiff(SimParkRig::Arcsec(*status.alt), alt) < 60, qPrintable(QString::number(SimParkRig::Arcsec(*status.alt))));
    // At the pole (position 3) the azimuth says little.
    if (position != 3)
        QVERIFY2(AngleDiff(SimParkRig::Arcsec(*status.az), az) < 60,
                 qPrintable(QString::number(SimParkRig::Arcsec(*status.az))));
    // The program is shut down before the simulator is stopped, because the summary comes from
    // Stop. Resetting app also tells the rig's destructor that this work is done.
    rig.park->OnConnectionGoing();
    rig.app->ExitInstance();
    rig.app.reset();
    const QHash<QString, QString> summary = rig.sim.Stop();
    QCOMPARE(summary.value("parks"), QStringLiteral("1"));
    QCOMPARE(summary.value("parked"), QStringLiteral("1"));
}

// Checks the order of the commands: :RC2# before :Me#, then two :Q# and :RC1# to end the slew, and
// :KA# only after that.
void TestParkRateSim::slewEastFirstThenPark()
{
    SimParkRig rig(FastGoTos({}), {{"Settings/ParkPosition", 0}, {"Settings/SlewEastFirst", 1}, {"Settings/SlewEastHours", 2}});
    QVERIFY(rig.ready);
    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":Me#", from));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->IsParkActive(), kParkWaitMs);
    QVERIFY(rig.WaitFor(":KA#", from));
    const QList<QByteArray> sent = rig.Commands().mid(from);
    const qsizetype east = sent.indexOf(":Me#");
    // A missing command gives index -1, which would pass the "less than east" check below. Taking
    // one element from -1 yields an empty list, so this comparison fails in that case.
    QCOMPARE(sent.mid(sent.indexOf(":RC2#"), 1), QList<QByteArray>{":RC2#"});
    QVERIFY(sent.indexOf(":RC2#") < east);
    // Searched from the slew onwards, so that an :RC1# sent before it is not mistaken for the one
    // that ends it.
    const qsizetype finish = sent.indexOf(":RC1#", east);
    QVERIFY(finish > east);
    // The three commands must be adjacent, with no poll between them.
    QCOMPARE(sent.mid(finish - 2, 3), (QList<QByteArray>{":Q#", ":Q#", ":RC1#"}));
    QVERIFY(sent.indexOf(":KA#", finish) > finish);
    rig.park->OnConnectionGoing();
    rig.app->ExitInstance();
    rig.app.reset();
    const QHash<QString, QString> summary = rig.sim.Stop();
    // Two hours east and a little more: the reading that passes the goal ends it.
    const double moved = summary.value("ra_center_arcsec").toDouble() / (15.0 * 3600.0);
    // An hour of right ascension is 15 degrees, or 54000 arc-seconds, so the mount's centre must
    // have moved between 108000 and 135000 arc-seconds.
    QVERIFY2(moved > 2.0 && moved < 2.5, qPrintable(QString::number(moved)));
    QCOMPARE(summary.value("parked"), QStringLiteral("1"));
}

void TestParkRateSim::stopLeavesTheMountStopped_data()
{
    QTest::addColumn<QByteArray>("stopAfter");
    QTest::addColumn<bool>("slewEast");
    QTest::newRow("during the go-to") << QByteArray(":MS#") << false;
    // With slewEast set the park begins with the slew, so :Me# is the command to wait for before
    // pressing STOP.
    QTest::newRow("during the slew east") << QByteArray(":Me#") << true;
}

void TestParkRateSim::stopLeavesTheMountStopped()
{
    QFETCH(QByteArray, stopAfter);
    QFETCH(bool, slewEast);
    // At the go-to's own speed, so that STOP comes while it still moves.
    SimParkRig rig({}, {{"Settings/ParkPosition", 1}, {"Settings/SlewEastFirst", slewEast ? 1 : 0},
                        {"Settings/SlewEastHours", 3}});
    QVERIFY(rig.ready);
    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(stopAfter, from));
    QTest::qWait(1500); // moving
    // Counted before STOP: read after it, the mount may already have
    // recorded the ":Q#" it sends (the test then waited for a second one).
    const qsizetype stopped = rig.Commands().size();
    rig.park->OnParkButton(); // STOP
    // The page must have dropped its countdown and park state by the time the handler returns.
    QVERIFY(!rig.park->IsCountdownOrParkActive());
    QVERIFY(rig.WaitFor(":Q#", stopped));
    // Two polls apart, the mount reads the same position: nothing moves it.
    QVERIFY(rig.WaitFor(":GR#", stopped));
    const qsizetype polled = rig.Commands().size();
    // A recorded :GR# shows that the request reached the mount, not that its answer is already in
    // the status. Waiting for more than one gives the status time to hold a reading taken after
    // STOP.
    QVERIFY(QTest::qWaitFor([&] { return rig.Commands().mid(polled).count(":GR#") >= 2; }, kWaitMs));
    // Copies, not references, because later polls overwrite the status they are compared with.
    const RaValue first = *rig.sheet().m_mountStatus.ra;
    const DecValue firstDec = *rig.sheet().m_mountStatus.dec;
    const qsizetype again = rig.Commands().size();
    QVERIFY(QTest::qWaitFor([&] { return rig.Commands().mid(again).count(":GR#") >= 3; }, kWaitMs));
    const RaValue second = *rig.sheet().m_mountStatus.ra;
    // Hours and minutes packed into one number: 5 h 12 m gives 3120. Minutes add at most 590, so
    // two different times cannot give the same value.
    QCOMPARE(second.hours * 600 + second.minutes * 10, first.hours * 600 + first.minutes * 10);
    QCOMPARE(second.seconds, first.seconds);
    QCOMPARE(rig.sheet().m_mountStatus.dec->degrees, firstDec.degrees);
    QCOMPARE(rig.sheet().m_mountStatus.dec->minutes, firstDec.minutes);
    const QList<QByteArray> after = rig.Commands().mid(stopped);
    // The list starts just before STOP was pressed, so a go-to, park or east or west move sent at
    // any point after it fails the test.
    for (const QByteArray& moving : {QByteArray(":MS#"), QByteArray(":KA#"), QByteArray(":Me#"), QByteArray(":Mw#")})
        QVERIFY2(!after.contains(moving), moving.constData());
    rig.park->OnConnectionGoing();
    rig.app->ExitInstance();
    rig.app.reset();
    const QHash<QString, QString> summary = rig.sim.Stop();
    QCOMPARE(summary.value("parks"), QStringLiteral("0"));
}

void TestParkRateSim::unparkSyncsOnThePosition_data()
{
    QTest::addColumn<QString>("latitude"); // of the virtual mount
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("site");
    QTest::addColumn<int>("alt"); // where the mount then says it points; -1: no sync
    // With -1 the azimuth is not compared. Only alt decides whether a sync is expected.
    QTest::addColumn<int>("az");
    // The mount and the named site have different latitudes here, while the rows without a site
    // leave only the mount's own latitude to go by.
    QTest::newRow("AP1, southern site") << "-10" << 1 << "Sydney" << 10 << (180 * 3600 + 10);
    QTest::newRow("AP1, no site, mount south") << "-33.5" << 1 << "" << 10 << (180 * 3600 + 10);
    QTest::newRow("AP2, no site, mount north") << "45" << 2 << "" << 10 << (90 * 3600 + 10);
    // The expected altitude is the 45 degrees of Backyard plus 10 arc-seconds, not the mount's 10
    // degrees: the named site's latitude is the one that counts.
    QTest::newRow("AP3, northern site") << "10" << 3 << "Backyard" << (45 * 3600 + 10) << -1;
    QTest::newRow("user Alt/Az, no site") << "-33.5" << 4 << "" << (20 * 3600) << (200 * 3600);
    QTest::newRow("last parked, no site") << "45" << 0 << "" << -1 << -1;
}

void TestParkRateSim::unparkSyncsOnThePosition()
{
    QFETCH(QString, latitude);
    QFETCH(int, from);
    QFETCH(QString, site);
    QFETCH(int, alt);
    QFETCH(int, az);
    // Written before the rig is built, so the site named by a row is already in the file when the
    // application starts.
    WriteSites({[] {
                    SiteRecord r;
                    r.name = QStringLiteral("Backyard");
                    r.longitudeLetter = 'W';
                    r.longitudeDegrees = 120;
                    r.latitudeLetter = 'N';
                    r.latitudeDegrees = 45;
                    return r;
                }(),
                [] {
                    SiteRecord r;
                    r.name = QStringLiteral("Sydney");
                    r.longitudeLetter = 'E';
                    r.longitudeDegrees = 151;
                    r.longitudeMinutes = 12;
                    r.latitudeLetter = 'S';
                    r.latitudeDegrees = 33;
                    r.latitudeMinutes = 52;
                    return r;
                }()});
    SimParkRig rig({QStringLiteral("--uninitialized"), QStringLiteral("--latitude"), latitude},
                   {{"Settings/UnparkFromPosition", from},
                    {"Settings/UnParkLocation", site.isEmpty() ? QStringLiteral("DO NOT SEND LONG/LAT") : site},
                    {"Settings/UserParkAlt", 20},
                    {"Settings/UserParkAz", 200}});
    QVERIFY(rig.ready);
    // The button is only checked for being enabled. The unpark itself is called directly below.
    QVERIFY(Child<QPushButton>(*rig.park, "unparkButton")->isEnabled());
    const qsizetype start = rig.Commands().size();
    rig.park->UnparkMount();
    QVERIFY(rig.WaitFor(":RT2#", start));
    // Two Alt/Az polls after the unpark.
    const qsizetype after = rig.Commands().size();
    // Counted from after :RT2#, so that the status compared below comes from polls made once the
    // mount was unparked.
    QVERIFY(QTest::qWaitFor([&] { return rig.Commands().mid(after).count(":GA#") >= 2; }, kWaitMs));
    const MountStatus& status = rig.sheet().m_mountStatus;
    if (alt >= 0)
        QVERIFY2(AngleDiff(SimParkRig::Arcsec(*status.alt), alt) < 60,
                 qPrintable(QString::number(SimParkRig::Arcsec(*status.alt))));
    if (az >= 0)
        QVERIFY2(AngleDiff(SimParkRig::Arcsec(*status.az), az) < 60,
                 qPrintable(QString::number(SimParkRig::Arcsec(*status.az))));
    rig.park->OnConnectionGoing();
    rig.app->ExitInstance();
    rig.app.reset();
    const QHash<QString, QString> summary = rig.sim.Stop();
    QCOMPARE(summary.value("unparks"), QStringLiteral("1"));
    QCOMPARE(summary.value("parked"), QStringLiteral("0"));
    // One sync for each row with an expected altitude, and none for the last parked row, whose alt
    // is -1.
    QCOMPARE(summary.value("syncs"), alt >= 0 ? QStringLiteral("1") : QStringLiteral("0"));
}

// The test class is declared in this source file, so the moc output for its Q_OBJECT has to be
// included at the end.
QTEST_MAIN(TestParkRateSim)
#include "tst_parkratesim.moc"
