// The command line of the program and the help request of the main window.

#include "AppRig.h"

#include "shell/HelpWindow.h"

#include <QTest>
#include <QTextBrowser>

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void commandLine_data();
    void commandLine();
    void deviceOptionMapsThePort();
    void helpRequestOpensThePageTopic();
};

void TestApp::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("automation");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("rejected");
    QTest::newRow("nothing") << QStringList{} << false << QStringList{} << QStringList{};
    QTest::newRow("-Automation") << QStringList{"-Automation"} << true << QStringList{} << QStringList{};
    QTest::newRow("/Automation") << QStringList{"/Automation"} << true << QStringList{} << QStringList{};
    QTest::newRow("--automation") << QStringList{"--automation"} << true << QStringList{} << QStringList{};
    QTest::newRow("-Embedding") << QStringList{"-Embedding"} << true << QStringList{} << QStringList{};
    QTest::newRow("/embedding") << QStringList{"/embedding"} << true << QStringList{} << QStringList{};
    QTest::newRow("bare word is no option") << QStringList{"Automation"} << false << QStringList{}
                                            << QStringList{"Automation"};
    QTest::newRow("device, two forms") << QStringList{"--device", "1=/tmp/a", "--device=2=/dev/ttyUSB3"} << false
                                       << QStringList{"1=/tmp/a", "2=/dev/ttyUSB3"} << QStringList{};
    QTest::newRow("device without value") << QStringList{"--device"} << false << QStringList{}
                                          << QStringList{"--device"};
    QTest::newRow("unknown") << QStringList{"--frobnicate", "-Automation"} << true << QStringList{}
                             << QStringList{"--frobnicate"};
}

void TestApp::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, automation);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, rejected);
    const CommandLineOptions options = ParseCommandLine(QStringList{"marrowtide"} + arguments);
    QCOMPARE(options.automation, automation);
    // Only "Automation" itself skips the exit question; "Embedding" does not.
    QCOMPARE(options.automationOption, automation && !arguments.join(' ').contains("mbedding", Qt::CaseInsensitive));
    QCOMPARE(options.deviceOptions, devices);
    QCOMPARE(options.rejected, rejected);
}

void TestApp::deviceOptionMapsThePort()
{
    QSettings().clear();
    CMarrowtideApp app;
    CommandLineOptions options;
    options.deviceOptions = {"3=/tmp/mount-link", "11=/tmp/nowhere", "x"};
    QVERIFY(app.InitInstance(options));
    QCOMPARE(DeviceForPort(3), QStringLiteral("/tmp/mount-link"));
    QVERIFY(!HasDeviceOverride(1));
    // Nothing of the run's mapping is stored.
    QVERIFY(!QSettings().contains(QStringLiteral("Comm/Device3")));
    app.ExitInstance();
    SetDeviceOverride(3, QString());
}

void TestApp::helpRequestOpensThePageTopic()
{
    AppRig rig;
    rig.sheet().OnHelp(0);
    QVERIFY(rig.boxes.Texts().isEmpty());
    QTextBrowser* browser = HelpBrowser();
    QVERIFY(browser);
    QCOMPARE(browser->source(), HelpTopicUrl(6));
    rig.sheet().AddMountPages();
    rig.sheet().Tabs()->setCurrentIndex(7);
    rig.sheet().SetBacklashTestOpen(true);
    rig.sheet().OnHelp(0);
    QCOMPARE(browser->source(), HelpTopicUrl(24));
    browser->window()->close();
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
