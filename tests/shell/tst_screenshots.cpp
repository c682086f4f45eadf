// Pictures of the main windows for a person to look at: run with
// MARROWTIDE_SCREENSHOT_DIR set (for example under xvfb-run with the xcb
// platform); without it the suite is skipped.

#include "AppRig.h"
#include "FakePortSystem.h"
#include "NamedChild.h"
#include "SimHarness.h"

#include "link/MountStatus.h"
#include "link/PortDoctor.h"
#include "setup/MountClock.h"
#include "setup/SiteFile.h"
#include "setup/TimePage.h"
#include "setup/ZoneOffsetWatch.h"

#include "shell/HelpWindow.h"
#include "shell/NightVision.h"
#include "shell/ShareHost.h"
#include "tools/ShareDialog.h"
#include "setup/MountInitDialog.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using simtest::SimProcess;

class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        UseTestSettingsStore();
        NightVision::Install(*qApp);
    }
    void mainWindows();
    void everyPageByDayAndNight();
    void whenTheNightGoesWrong();
    void shareDialogByDayAndNight();
    void noisyLineBadSitesAndTheZoneOffset();

private:
    // Returns a bool so that the caller's QVERIFY ends the slot; a QVERIFY in here would only
    // leave this helper. The box uses show(), not exec(), which would block until somebody pressed
    // OK.
    static bool SaveBox(const QString& text, const QString& name)
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Marrowtide"), text, QMessageBox::Ok);
        box.show();
        if (!QTest::qWaitForWindowExposed(&box))
            return false;
        return Save(&box, name);
    }
    static bool Save(QWidget* widget, const QString& name)
    {
        // An empty variable would make this the current directory; the skip at the top of each
        // picture slot prevents that.
        const QDir dir(qEnvironmentVariable("MARROWTIDE_SCREENSHOT_DIR"));
        // grab() paints the widget itself, so windows lying over it do not matter. save() takes
        // the format from the name's suffix and returns false if the directory does not exist, as
        // it creates none.
        return widget->grab().save(dir.filePath(name));
    }
};

void TestScreenshots::mainWindows()
{
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    // Declared before the rig and so destroyed after it: the program lets go of the device while
    // the mount still runs.
    SimProcess sim({QStringLiteral("--firmware"), QStringLiteral("G")});
    AppRig rig;
    QVERIFY(sim.IsServing());
    SetDeviceOverride(1, sim.Device());
    CMarrowtideSheet& sheet = rig.sheet();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QVERIFY(Save(&sheet, QStringLiteral("connect-before.png")));

    // Opened before connecting, so the window is there while the connect traffic comes in.
    rig.page().findChild<QPushButton*>(QStringLiteral("logWindowButton"))->click();
    rig.page().OnConnect();
    // The panes fill from the mount's answers, so the event loop must run until they have text; a
    // grab straight after OnConnect could show them empty.
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(4).startsWith(QStringLiteral("HA = ")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(2).startsWith(QStringLiteral("Side = ")), 5000);
    QVERIFY(Save(&sheet, QStringLiteral("connect-after.png")));
    QVERIFY(Save(sheet.StatusBar(), QStringLiteral("statusbar.png")));

    QDialog* log = sheet.LogWindow();
    QVERIFY(log);
    QTRY_VERIFY_WITH_TIMEOUT(log->findChild<QPlainTextEdit*>()->blockCount() > 20, 5000);
    QVERIFY(Save(log, QStringLiteral("log.png")));

    sheet.OnHelp(0);
    QTextBrowser* help = HelpBrowser();
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowExposed(help->window()));
    QVERIFY(Save(help->window(), QStringLiteral("help.png")));
}

// Each page, the initialization dialog, the log and help, by day and in
// night vision (run with QT_SCALE_FACTOR=2 as well to see them at 2x).
void TestScreenshots::everyPageByDayAndNight()
{
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    SimProcess sim;
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
    QVERIFY(sim.IsServing());
    SetDeviceOverride(1, sim.Device());
    CMarrowtideSheet& sheet = rig.sheet();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    rig.page().OnConnect();
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(4).startsWith(QStringLiteral("HA = ")), 5000);
    sheet.OpenLogWindow();
    for (const bool night : {false, true}) {
        NightVision::Instance().SetOn(night);
        const QString mode = night ? QStringLiteral("night") : QStringLiteral("day");
        // The tabs are counted after connecting. With nine of them the files run from
        // page0-day.png to page8-night.png.
        for (int i = 0; i < sheet.Tabs()->count(); ++i) {
            sheet.Tabs()->setCurrentIndex(i);
            QTest::qWait(50);
            QVERIFY(Save(&sheet, QStringLiteral("page%1-%2.png").arg(i).arg(mode)));
        }
        // Built anew on each pass, after the switch, so it is also seen being created under night
        // vision.
        CMountInitDialog init(true, QStringLiteral("/nonexistent"), &sheet);
        init.show();
        QVERIFY(QTest::qWaitForWindowExposed(&init));
        QVERIFY(Save(&init, QStringLiteral("init-%1.png").arg(mode)));
        init.close();
        QVERIFY(Save(sheet.LogWindow(), QStringLiteral("log-%1.png").arg(mode)));
        sheet.OnHelp(0);
        QVERIFY(QTest::qWaitForWindowExposed(HelpBrowser()->window()));
        QTest::qWait(50);
        QVERIFY(Save(HelpBrowser()->window(), QStringLiteral("help-%1.png").arg(mode)));
    }
    NightVision::Instance().SetOn(false);
}

// The port doctor's messages, the Time page's daylight-saving line and the
// start-up check's log line.
void TestScreenshots::whenTheNightGoesWrong()
{
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    const QString failed = QStringLiteral("Failed to Open Comm Port!\n\n");
    const SystemPortView system;
    const QString missing = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0");
    // This case asks the real system about a path that should not exist; the permission and busy
    // cases below use the fake, whose state builds up from one picture to the next.
    QVERIFY(SaveBox(failed + PortDoctor(system).OpenFailureText(missing, ENOENT, missing + " (open): No such file or directory"),
                    QStringLiteral("doctor-gone.png")));

    FakePortSystem fake;
    fake.devices["/dev/ttyUSB0"] = {true, 0, 20, 0660, "/dev/ttyUSB0"};
    QVERIFY(SaveBox(failed + PortDoctor(fake).OpenFailureText("/dev/ttyUSB0", EACCES, "/dev/ttyUSB0 (open): Permission denied"),
                    QStringLiteral("doctor-permission.png")));
    // The only change from the picture before: granted now holds 20, the number the device entry
    // carries. The error is still EACCES, but the advice differs.
    fake.granted = {1000, 20};
    QVERIFY(SaveBox(failed + PortDoctor(fake).OpenFailureText("/dev/ttyUSB0", EACCES, "/dev/ttyUSB0 (open): Permission denied"),
                    QStringLiteral("doctor-permission-relogin.png")));
    fake.processes[412] = {QStringLiteral("brltty"), QStringList{"/dev/ttyUSB0"}};
    QVERIFY(SaveBox(failed + PortDoctor(fake).OpenFailureText("/dev/ttyUSB0", EBUSY, "/dev/ttyUSB0 (lock): Device or resource busy"),
                    QStringLiteral("doctor-busy-brltty.png")));
    // Replaces brltty under the same key 412; with 977 added, two processes hold the port in this
    // picture.
    fake.processes[412] = {QStringLiteral("ModemManager"), QStringList{"/dev/ttyUSB0"}};
    fake.processes[977] = {QStringLiteral("gpsd"), QStringList{"/dev/ttyUSB0"}};
    QVERIFY(SaveBox(failed + PortDoctor(fake).OpenFailureText("/dev/ttyUSB0", EBUSY, "/dev/ttyUSB0 (lock): Device or resource busy"),
                    QStringLiteral("doctor-busy-services.png")));
    QVERIFY(SaveBox(QStringLiteral("Error: Mount is not responding!\n\n") + PortDoctor(system).Silent("/dev/ttyUSB0").text,
                    QStringLiteral("doctor-silent.png")));

    // An offset sent in winter, a summer evening now.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the new TZ, before the program is built and reads any local
    // time.
    tzset();
    SimProcess sim;
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
    QVERIFY(sim.IsServing());
    SetDeviceOverride(1, sim.Device());
    // 182 days are 26 weeks, which puts the record half a year back. It must be stored before
    // OnConnect for the check to find it.
    ZoneOffsetWatch::RecordSent(-1, 0, std::chrono::system_clock::now() - std::chrono::hours(24 * 182), true);
    CMarrowtideSheet& sheet = rig.sheet();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    // A virtual mount that does not answer: named as the pseudo-terminal's other end.
    QVERIFY(SaveBox(QStringLiteral("Error: Mount is not responding!\n\n") + PortDoctor(system).Silent(sim.Device()).text,
                    QStringLiteral("doctor-silent-virtual-mount.png")));
    sheet.OpenLogWindow();
    rig.page().OnConnect();
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(4).startsWith(QStringLiteral("HA = ")), 5000);
    auto* time = sheet.Page<CTimeDialog>();
    sheet.Tabs()->setCurrentWidget(time);
    QTRY_VERIFY_WITH_TIMEOUT(Child<QLabel>(*time, "clockComparison")->text().contains("Daylight saving"), 5000);
    QTest::qWait(50);
    QVERIFY(Save(&sheet, QStringLiteral("time-daylight-saving.png")));
    // The start-up check's line comes first.
    auto* view = sheet.LogWindow()->findChild<QPlainTextEdit*>();
    QVERIFY(view->toPlainText().contains(QStringLiteral("ERR: 'Daylight saving: ")));
    // Scrolls back to the top, since later lines may have pushed the first one out of view.
    view->moveCursor(QTextCursor::Start);
    view->ensureCursorVisible();
    QVERIFY(Save(sheet.LogWindow(), QStringLiteral("log-daylight-saving.png")));
    // Where the night's record is, as the help says it.
    sheet.OnHelp(0);
    QTextBrowser* help = HelpBrowser();
    QVERIFY(help);
    help->setSource(QUrl(QStringLiteral("qrc:/help/command_log.html")));
    QVERIFY(QTest::qWaitForWindowExposed(help->window()));
    // The scroll range is known only once the page is laid out, so this follows the wait for the
    // window.
    help->verticalScrollBar()->setValue(help->verticalScrollBar()->maximum());
    QVERIFY(Save(help->window(), QStringLiteral("help-night-record.png")));
    // The next slot runs in the same process and must not inherit Berlin time.
    qunsetenv("TZ");
    tzset();
}

// The Share dialog serving two virtual ports and TCP with a client on the
// first port, by day and in night vision; then with another address typed.
void TestScreenshots::shareDialogByDayAndNight()
{
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // Set before the program is built. The directory has mode 0700, as the XDG rules ask, and
    // outlives the rig because it is declared first.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SimProcess sim;
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
    QVERIFY(sim.IsServing());
    SetDeviceOverride(1, sim.Device());
    rig.page().OnConnect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().PaneText(4).startsWith(QStringLiteral("HA = ")), 5000);
    ShareHost& host = *rig.app->Share();
    ShareConfig config;
    config.enabled = true;
    config.tcp = true;
    QVERIFY(host.Apply(config));
    // With no port paths value(0) is an empty string, open fails and the next check reports it.
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    const int client = ::open(QFile::encodeName(host.Server().PortPaths().value(0)).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(client >= 0);
    // The server shares this thread's event loop, so the client is counted only while the loop
    // runs.
    QTRY_COMPARE_WITH_TIMEOUT(host.Server().ClientCount(), 1, 3000);
    ShowShareDialog(host, &rig.sheet());
    auto* dialog = rig.sheet().findChild<ShareDialog*>(QStringLiteral("shareDialog"));
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    for (const bool night : {false, true}) {
        NightVision::Instance().SetOn(night);
        QTest::qWait(100);
        QVERIFY(Save(dialog, QStringLiteral("share-%1.png").arg(night ? QStringLiteral("night") : QStringLiteral("day"))));
    }
    NightVision::Instance().SetOn(false);
    // Done last, because the changed field would otherwise show in the day and night pictures.
    dialog->findChild<QLineEdit*>(QStringLiteral("shareTcpAddress"))->setText(QStringLiteral("192.168.1.20"));
    QTest::qWait(100);
    QVERIFY(Save(dialog, QStringLiteral("share-address.png")));
    ::close(client);
    dialog->close();
}

// A noisy line (the virtual mount's --garbage): the panes and the notice; a
// site file with bad lines: its one message; the Time page's sidereal line
// and the question before an offset unlike the PC's; by day and at night.
void TestScreenshots::noisyLineBadSitesAndTheZoneOffset()
{
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    qputenv("TZ", "UTC");
    tzset();
    for (const bool night : {false, true}) {
        NightVision::Instance().SetOn(night);
        const QString mode = night ? QStringLiteral("night") : QStringLiteral("day");
        {
            SimProcess sim({QStringLiteral("--garbage")});
            AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
            QVERIFY(sim.IsServing());
            SetDeviceOverride(1, sim.Device());
            CMarrowtideSheet& sheet = rig.sheet();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            rig.page().OnConnect();
            QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(0) == QLatin1String("RA = unknown"), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.boxes.Texts().isEmpty(), 5000);
            QTest::qWait(1500);
            QVERIFY(Save(&sheet, QStringLiteral("noisy-line-%1.png").arg(mode)));
            QVERIFY(SaveBox(QString::fromLatin1(kNoisyLineNotice), QStringLiteral("noisy-line-box-%1.png").arg(mode)));
        }
        {
            SimProcess sim;
            AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
            QVERIFY(sim.IsServing());
            SetDeviceOverride(1, sim.Device());
            CMarrowtideSheet& sheet = rig.sheet();
            const QString path = sheet.SiteFilePath();
            SetSiteWarningFunction({}); // the day's run has said it already
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            SiteRecord home;
            home.name = QStringLiteral("Backyard");
            home.longitudeDegrees = 120;
            home.latitudeDegrees = 45;
            file.write(FormatSiteLine(home) + "\nHalf a line W 120\nPolar" + QByteArray(55, ' ') + " W 10 0 0 N 95 0 0\n");
            file.close();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            rig.page().OnConnect();
            QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(4).startsWith(QStringLiteral("HA = ")), 5000);
            sheet.Tabs()->setCurrentWidget(sheet.PageWidget(QStringLiteral("Site")));
            QTRY_VERIFY_WITH_TIMEOUT(!rig.boxes.Texts().isEmpty(), 5000);
            QTest::qWait(50);
            QVERIFY(Save(&sheet, QStringLiteral("site-page-%1.png").arg(mode)));
            QVERIFY(SaveBox(rig.boxes.Texts().first(), QStringLiteral("site-bad-lines-%1.png").arg(mode)));

            auto* time = sheet.Page<CTimeDialog>();
            sheet.Tabs()->setCurrentWidget(time);
            QTRY_VERIFY_WITH_TIMEOUT(Child<QLabel>(*time, "clockComparison")->text().contains(QStringLiteral(" W: mount - PC")), 5000);
            QTest::qWait(50);
            QVERIFY(Save(&sheet, QStringLiteral("time-page-%1.png").arg(mode)));
            QVERIFY(SaveBox(ZoneOffsetQuestion(-5, 0, std::chrono::system_clock::now()),
                            QStringLiteral("zone-offset-question-%1.png").arg(mode)));
            sheet.Tabs()->setCurrentWidget(sheet.PageWidget(QStringLiteral("MT Config")));
            QTest::qWait(50);
            QVERIFY(Save(&sheet, QStringLiteral("mt-config-%1.png").arg(mode)));
            sheet.Tabs()->setCurrentWidget(sheet.PageWidget(QStringLiteral("Park/Rate")));
            QTest::qWait(50);
            QVERIFY(Save(&sheet, QStringLiteral("park-rate-%1.png").arg(mode)));
        }
    }
    NightVision::Instance().SetOn(false);
    qunsetenv("TZ");
    tzset();
}

// Widgets need a QApplication, which the guiless main does not create.
QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
