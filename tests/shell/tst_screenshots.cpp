// Pictures of the main windows for a person to look at: run with
// MARROWTIDE_SCREENSHOT_DIR set (for example under xvfb-run with the xcb
// platform); without it the suite is skipped.

#include "AppRig.h"
#include "SimHarness.h"

#include "shell/HelpWindow.h"
#include "shell/NightVision.h"
#include "setup/MountInitDialog.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>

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

private:
    static bool Save(QWidget* widget, const QString& name)
    {
        const QDir dir(qEnvironmentVariable("MARROWTIDE_SCREENSHOT_DIR"));
        return widget->grab().save(dir.filePath(name));
    }
};

void TestScreenshots::mainWindows()
{
    if (qEnvironmentVariableIsEmpty("MARROWTIDE_SCREENSHOT_DIR"))
        QSKIP("MARROWTIDE_SCREENSHOT_DIR is not set");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    SimProcess sim({QStringLiteral("--firmware"), QStringLiteral("G")});
    AppRig rig;
    QVERIFY(sim.IsServing());
    SetDeviceOverride(1, sim.Device());
    CMarrowtideSheet& sheet = rig.sheet();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QVERIFY(Save(&sheet, QStringLiteral("connect-before.png")));

    rig.page().findChild<QPushButton*>(QStringLiteral("logWindowButton"))->click();
    rig.page().OnConnect();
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
        for (int i = 0; i < sheet.Tabs()->count(); ++i) {
            sheet.Tabs()->setCurrentIndex(i);
            QTest::qWait(50);
            QVERIFY(Save(&sheet, QStringLiteral("page%1-%2.png").arg(i).arg(mode)));
        }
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

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
