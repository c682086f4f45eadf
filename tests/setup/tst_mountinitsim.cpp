// The mount initialization against the virtual mount started powered-up and
// uninitialized: the dialog shows once per connection, "Initialize" leaves
// the mount with the site and time set, unparked and tracking, and "Cancel"
// sends nothing.

#include "AppRig.h"
#include "ModalDialogWatcher.h"
#include "SimHarness.h"

#include "setup/MountInitDialog.h"
#include "setup/SiteFile.h"
#include "tools/PemPage.h"

#include <QDateTime>
#include <QPushButton>
#include <QTest>

#include <ctime>

namespace {

using simtest::SimClient;
using simtest::SimProcess;

// Starts the virtual mount in a time zone seven hours from this process's,
// so that its clock is wrong until the initialization sets it.
struct OtherZone {
    OtherZone() : saved(qgetenv("TZ")), had(qEnvironmentVariableIsSet("TZ"))
    {
        const bool plusSeven = QDateTime::currentDateTime().offsetFromUtc() == 7 * 3600;
        qputenv("TZ", plusSeven ? "UTC+5" : "UTC-7");
    }
    void Restore()
    {
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    QByteArray saved;
    bool had;
};

struct SimRig {
    SimRig() : sim({QStringLiteral("--uninitialized")}), rig({{QStringLiteral("Settings/UnParkLocation"), QStringLiteral("Test Site")}})
    {
        zone.Restore();
        if (sim.IsServing())
            SetDeviceOverride(1, sim.Device());
    }
    OtherZone zone;
    bool Received(const QByteArray& bytes) const { return sim.Received().contains(bytes); }
    SimProcess sim;
    AppRig rig;
};

void WriteTestSite()
{
    SiteRecord site;
    site.name = QStringLiteral("Test Site");
    site.longitudeLetter = 'E';
    site.longitudeDegrees = 10;
    site.longitudeMinutes = 20;
    site.longitudeSeconds = 30;
    site.latitudeLetter = 'N';
    site.latitudeDegrees = 45;
    site.latitudeMinutes = 30;
    site.latitudeSeconds = 0;
    QVERIFY(SaveSiteList(DefaultSiteFilePath(), {site}, {}));
}

} // namespace

class TestMountInitSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void initializeBringsTheMountIntoService();
    void cancelSendsNothing();
};

void TestMountInitSim::initializeBringsTheMountIntoService()
{
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    SimRig s;
    QVERIFY(s.sim.IsServing());
    WriteTestSite();
    ModalDialogWatcher<CMountInitDialog> dialogs([](CMountInitDialog& dialog) {
        QVERIFY(dialog.Prompt().startsWith(QStringLiteral("Your mount is not yet initialized.")));
        dialog.findChild<QPushButton*>(QStringLiteral("initializeButton"))->click();
    });
    s.rig.page().OnConnect();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(s.Received(":PO#"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(s.Received(":RT2#:p#"), 5000);
    // Site, then time and zone, then the unpark, in that order.
    // A missing command failed nothing before (indexOf gives -1).
    const QByteArray received = s.sim.Received();
    qsizetype at = -1;
    for (const char* command : {":Sg ", ":St ", ":SL ", ":SC ", ":SG ", ":PO#"}) {
        const qsizetype next = received.indexOf(command, at + 1);
        QVERIFY2(next > at, command);
        at = next;
    }
    // Polls go on; the dialog does not come back on this connection.
    QTest::qWait(2500);
    QCOMPARE(dialogs.Count(), 1);
    QVERIFY(s.rig.boxes.Texts().isEmpty());
    // What the pages show afterwards.
    QCOMPARE(s.rig.sheet().Page<CPemDialog>()->LastSent(), QStringLiteral("off"));

    // Read back from the mount itself.
    s.rig.page().OnDisconnect();
    QVERIFY(!s.rig.app->link().IsPortOpen());
    SimClient client;
    QVERIFY(client.Open(s.sim.Device()));
    QVERIFY(client.Query(":Gg#").endsWith("349*39:30#")); // 10 20 30 E counted westward
    QVERIFY(client.Query(":Gt#").startsWith("+45*30"));
    // The mount's clock, seven hours off before, is the PC's local time now.
    const auto clock = simtest::TenthsFromTime(client.Query(":GL#"));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(clock);
    QVERIFY2(std::abs(simtest::WrapTenths(*clock - now.time().msecsSinceStartOfDay() / 100)) <= 100,
             "the mount's local time is the PC's");
    const QByteArray date = client.Query(":GC#");
    QVERIFY2(date.startsWith(now.date().toString(QStringLiteral("MM/dd/yy")).toLatin1())
                 || date.startsWith(now.addSecs(-10).date().toString(QStringLiteral("MM/dd/yy")).toLatin1()),
             date.constData());
    const auto ra1 = simtest::TenthsFromTime(client.Query(":GR#"));
    QTest::qWait(3000);
    const auto ra2 = simtest::TenthsFromTime(client.Query(":GR#"));
    QVERIFY(ra1 && ra2);
    QVERIFY2(std::abs(simtest::WrapTenths(*ra2 - *ra1)) <= 10, "tracking holds the RA");
}

void TestMountInitSim::cancelSendsNothing()
{
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    SimRig s;
    QVERIFY(s.sim.IsServing());
    WriteTestSite();
    ModalDialogWatcher<CMountInitDialog> dialogs([](CMountInitDialog& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    });
    s.rig.page().OnConnect();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(s.rig.boxes.Texts().contains(
                                 QStringLiteral("Initialization Canceled! You can initialize/unpark later from "
                                                "Park/Rate Page.")),
                             5000);
    QTest::qWait(1500);
    for (const char* command : {":Sg ", ":St ", ":SL ", ":SC ", ":SG ", ":PO#", ":CM#", ":RT2#"})
        QVERIFY2(!s.Received(command), command);
    QCOMPARE(dialogs.Count(), 1);
}

QTEST_MAIN(TestMountInitSim)
#include "tst_mountinitsim.moc"
