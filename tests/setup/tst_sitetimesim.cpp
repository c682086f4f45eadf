// The Site and Time pages against the virtual mount: the exact bytes sent,
// the values read back, and (with MARROWTIDE_SCREENSHOT_DIR set) pictures
// of both pages for a person to look at.

#include "AppRig.h"
#include "NamedChild.h"
#include "SimHarness.h"

#include "setup/SiteFile.h"
#include "setup/SitePage.h"
#include "setup/TimePage.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

namespace {

using simtest::SimProcess;

// Runs the real application against the virtual mount's process. Check started before Connect:
// without a serving mount no device has been set for the application to open.
struct SimRig {
    explicit SimRig(const QStringList& simOptions = {}) : sim(simOptions)
    {
        started = sim.IsServing();
        // The override must be in place before OnConnect opens the device. The rig already exists
        // at this point but has not connected.
        if (started)
            SetDeviceOverride(1, sim.Device());
    }
    bool Connect()
    {
        rig.page().OnConnect();
        return QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 5000);
    }
    CLocationDialog& site() { return *rig.sheet().Page<CLocationDialog>(); }
    CTimeDialog& time() { return *rig.sheet().Page<CTimeDialog>(); }
    void Show(QWidget& page) { rig.sheet().Tabs()->setCurrentWidget(&page); }
    // Joins the matching commands into one string, so a single comparison checks their bytes,
    // their order and their number.
    QByteArray Sent(const QByteArray& prefix)
    {
        QByteArray found;
        for (const QByteArray& c : sim.Commands())
            if (c.startsWith(prefix))
                found += c;
        return found;
    }
    // Members are destroyed in reverse order, so the application goes first and the mount outlives
    // its connection.
    SimProcess sim;
    AppRig rig;
    bool started = false;
};

// A macro because QSKIP and QVERIFY2 must return from the test itself, and the rig must live in
// the test's scope. A mount that isn't built skips the test; one that is built but doesn't start
// fails it.
#define START_SIM(rigName, ...)                                                \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    SimRig rigName{__VA_ARGS__};                                               \
    QVERIFY2(rigName.started, "the virtual mount did not start")

// The numbers are passed as text in the order degrees, minutes, seconds, so the same lists can be
// compared with the editor later.
void SetEditor(CLocationDialog& page, const QString& name, int ew, const QStringList& lon, int ns,
               const QStringList& lat)
{
    Child<QLineEdit>(page, "siteName")->setText(name);
    Child<QComboBox>(page, "longEW")->setCurrentIndex(ew);
    Child<QLineEdit>(page, "longDegrees")->setText(lon[0]);
    Child<QLineEdit>(page, "longMinutes")->setText(lon[1]);
    Child<QLineEdit>(page, "longSeconds")->setText(lon[2]);
    Child<QComboBox>(page, "latNS")->setCurrentIndex(ns);
    Child<QLineEdit>(page, "latDegrees")->setText(lat[0]);
    Child<QLineEdit>(page, "latMinutes")->setText(lat[1]);
    Child<QLineEdit>(page, "latSeconds")->setText(lat[2]);
}

// Returns the fields in the order in which the tests list them: longitude letter and numbers, then
// latitude.
QStringList Editor(CLocationDialog& page)
{
    return {Child<QComboBox>(page, "longEW")->currentText(), Child<QLineEdit>(page, "longDegrees")->text(),
            Child<QLineEdit>(page, "longMinutes")->text(),   Child<QLineEdit>(page, "longSeconds")->text(),
            Child<QComboBox>(page, "latNS")->currentText(),  Child<QLineEdit>(page, "latDegrees")->text(),
            Child<QLineEdit>(page, "latMinutes")->text(),    Child<QLineEdit>(page, "latSeconds")->text()};
}

} // namespace

class TestSiteTimeSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void siteSentAndReadBack_data();
    void siteSentAndReadBack();
    void clockSentAndShown();
    void screenshots();
};

// A site file left by an earlier run would fill the list, so it is removed once the test settings
// are in use.
void TestSiteTimeSim::initTestCase()
{
    UseTestSettingsStore();
    QFile::remove(DefaultSiteFilePath());
}

// The last column holds both commands joined, as SimRig::Sent returns them.
void TestSiteTimeSim::siteSentAndReadBack_data()
{
    QTest::addColumn<int>("ew");
    QTest::addColumn<QStringList>("lon");
    QTest::addColumn<int>("ns");
    QTest::addColumn<QStringList>("lat");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0 30 00 E, 33 52 00 S") << 0 << QStringList{"0", "30", "0"} << 1 << QStringList{"33", "52", "0"}
                                           << QByteArray(":Sg 359*30:00#:St -33*52:00#");
    // East is sent as its distance from 360: 360 - 75:30:15 = 284:29:45. The latitude keeps its
    // minus sign on zero degrees, without which it would arrive as north.
    QTest::newRow("75 30 15 E, 0 30 00 S") << 0 << QStringList{"75", "30", "15"} << 1 << QStringList{"0", "30", "0"}
                                           << QByteArray(":Sg 284*29:45#:St -0*30:00#");
    // West is sent as it stands, and north has no plus sign.
    QTest::newRow("120 00 00 W, 45 30 00 N") << 1 << QStringList{"120", "0", "0"} << 0
                                             << QStringList{"45", "30", "0"}
                                             << QByteArray(":Sg 120*00:00#:St 45*30:00#");
}

// A round trip: the editor's values go to the mount, the editor is overwritten, and reading the
// mount must bring the same values back.
void TestSiteTimeSim::siteSentAndReadBack()
{
    QFETCH(int, ew);
    QFETCH(QStringList, lon);
    QFETCH(int, ns);
    QFETCH(QStringList, lat);
    QFETCH(QByteArray, bytes);
    START_SIM(s, QStringList{});
    QVERIFY(s.Connect());
    s.Show(s.site());
    SetEditor(s.site(), "Sent", ew, lon, ns, lat);
    s.site().OnSendToMount();
    QTRY_COMPARE_WITH_TIMEOUT(s.Sent(":S"), bytes, 5000);
    // The raw input is checked too, for the first command up to and including its '#', so it must
    // have arrived in one unbroken piece.
    QVERIFY(s.sim.Received().contains(bytes.left(bytes.indexOf('#') + 1)));

    // What the mount now holds comes back into the editor as it was sent.
    SetEditor(s.site(), "", 1 - ew, {"1", "1", "1"}, 1 - ns, {"1", "1", "1"});
    // Both letters were flipped with 1 - ew and 1 - ns and the numbers set to 1, so a field the
    // reply does not fill would show.
    s.site().OnGetFromMount();
    QTRY_COMPARE_WITH_TIMEOUT(Child<QLineEdit>(s.site(), "siteName")->text(), QStringLiteral("Got Long/Lat OK"), 5000);
    const QStringList expected{ew == 0 ? "E" : "W", lon[0], lon[1], lon[2], ns == 0 ? "N" : "S", lat[0], lat[1], lat[2]};
    QCOMPARE(Editor(s.site()), expected);
    // The two commands must be next to each other in the raw input, with nothing in between.
    QVERIFY(s.sim.Received().contains(":U#:Gg#"));
}

void TestSiteTimeSim::clockSentAndShown()
{
    START_SIM(s, QStringList{});
    QVERIFY(s.Connect());
    s.Show(s.time());
    // The moment is chosen: 21:07:05.935 local time today.
    const QDateTime local(QDate::currentDate(), QTime(21, 7, 5, 935));
    // Whole milliseconds since the epoch, so the .935 of the chosen time reaches the page
    // unchanged.
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
    // The page asks this function for the time instead of the PC's clock. The moment is copied
    // into it and stands still.
    s.time().SetClock([now] { return now; });
    s.time().OnSetPcTime();
    const QByteArray date = QStringLiteral(":SC %1#").arg(local.toString("MM/dd/yy")).toLatin1();
    // The time goes first, rounded up from 05.935 to 06.0, and the date follows. The display check
    // after this accepts 21:07:06 to 21:07:09, since the mount's clock keeps running.
    QTRY_COMPARE_WITH_TIMEOUT(s.Sent(":S"), ":SL 21:07:06.0#" + date, 5000);
    // The mount's clock now runs from 21:07:06.0 and the page shows it.
    QTRY_VERIFY_WITH_TIMEOUT(Child<QLineEdit>(s.time(), "mountTime")->text().startsWith("21:07:0"), 5000);
}

// Makes pictures only when a folder is named in the environment. The folder must exist, because
// save fails without it and so does the test.
void TestSiteTimeSim::screenshots()
{
    const QString dirName = qEnvironmentVariable("MARROWTIDE_SCREENSHOT_DIR");
    if (dirName.isEmpty())
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    QFile file(DefaultSiteFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The members stand in the record's own order, with both letters before the numbers. The empty
    // braces leave the second member at its default.
    const SiteRecord sites[] = {
        {"Backyard", {}, 'W', 'N', 120, 0, 0, 45, 30, 0},
        {"Dark Sky Park, Cherry Springs", {}, 'W', 'N', 77, 49, 24, 41, 39, 48},
        {"Siding Spring", {}, 'E', 'S', 149, 3, 40, 31, 16, 24},
        {"alpine hut", {}, 'E', 'N', 7, 39, 0, 45, 58, 30},
    };
    for (const SiteRecord& r : sites)
        file.write(FormatSiteLine(r) + '\n');
    // Closing flushes the file, so the page finds all four sites when it is shown.
    file.close();
    START_SIM(s, QStringList{"--firmware", "G"});
    QVERIFY(s.Connect());
    // The window must be on screen before it is grabbed, so that its layout is final.
    QVERIFY(QTest::qWaitForWindowExposed(&s.rig.sheet()));
    const QDir dir(dirName);
    s.Show(s.site());
    // The list sorts without regard to case, which puts "alpine hut" first and makes row 1
    // "Backyard".
    Child<QTableWidget>(s.site(), "siteList")->selectRow(1);
    QTest::qWait(300);
    QVERIFY(s.rig.sheet().grab().save(dir.filePath("site-page.png")));
    s.Show(s.time());
    // The time zone comes from the mount, so the picture waits until the reply has filled the box.
    QTRY_VERIFY_WITH_TIMEOUT(!Child<QLineEdit>(s.time(), "mountTimeZone")->text().isEmpty(), 5000);
    // More than one second, so the running clock has time to tick.
    QTest::qWait(1200);
    QVERIFY(s.rig.sheet().grab().save(dir.filePath("time-page.png")));
}

QTEST_MAIN(TestSiteTimeSim)
#include "tst_sitetimesim.moc"
