// Pictures of the main windows for a person to look at: run with
// MARROWTIDE_SCREENSHOT_DIR set (for example under xvfb-run with the xcb
// platform); without it the suite is skipped.

#include "AppRig.h"
#include "SimHarness.h"

#include "shell/HelpWindow.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>

using simtest::SimProcess;

class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void mainWindows();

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

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
