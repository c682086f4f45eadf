// The command line of the program and the help request of the main window.

#include "AppRig.h"
#include "SimHarness.h"

#include "shell/HelpWindow.h"

#include "tools/ConnectDialog.h"

#include <QProcess>
#include <QTest>
#include <QTextBrowser>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The suite's environment with no display to be found: besides DISPLAY and
// WAYLAND_DISPLAY, a Wayland session's XDG_SESSION_TYPE would have Qt try
// the compositor's default socket in XDG_RUNTIME_DIR.
QProcessEnvironment WithoutDisplay()
{
    // The result is a copy meant for a child process; the suite's own environment stays as it is.
    // QT_QPA_PLATFORM goes too, because a platform chosen for the suite would otherwise be
    // inherited and let the child start its windows after all.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

} // namespace

// Checks the command line at three levels: the parser called directly, the built program run as a
// child process and judged by its exit code and output, and the application object started in this
// process. The last two groups share the QSettings store and the table of device overrides, so
// tests that set an override also take it back. Rows that need the program or the virtual mount
// are skipped when these are absent.
class TestApp : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot once before the others, so the store is chosen before a test clears
    // or writes QSettings.
    void initTestCase() { UseTestSettingsStore(); }
    void commandLine_data();
    void shareOptions_data();
    void shareOptions();
    void commandLine();
    void deviceOptionMapsThePort();
    void helpVersionAndUnknownOptions_data();
    void helpVersionAndUnknownOptions();
    void checkPort_data();
    void checkPort();
    void firstRunChoosesTheMappedPort();
    void helpRequestOpensThePageTopic();
};

void TestApp::commandLine_data()
{
    // The columns follow the fields of CommandLineOptions; values are streamed into a row in this
    // order and fetched by these names.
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
    // Without a leading dash or slash the word must not switch automation on, and it is reported
    // instead of being dropped silently.
    QTest::newRow("bare word is no option") << QStringList{"Automation"} << false << QStringList{}
                                            << QStringList{"Automation"};
    // In the joined form only the first '=' separates option and value: "--device=2=/dev/ttyUSB3"
    // gives "2=/dev/ttyUSB3". Both forms add to one list, in the order given.
    QTest::newRow("device, two forms") << QStringList{"--device", "1=/tmp/a", "--device=2=/dev/ttyUSB3"} << false
                                       << QStringList{"1=/tmp/a", "2=/dev/ttyUSB3"} << QStringList{};
    // With no value to take, the option's own name is what lands in rejected.
    QTest::newRow("device without value") << QStringList{"--device"} << false << QStringList{}
                                          << QStringList{"--device"};
    // An argument that is refused does not end the parsing: the -Automation after it still counts.
    QTest::newRow("unknown") << QStringList{"--frobnicate", "-Automation"} << true << QStringList{}
                             << QStringList{"--frobnicate"};
}

void TestApp::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, automation);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, rejected);
    // The program name goes first, as in a real argument list. It must be passed over, or it would
    // turn up in rejected.
    const CommandLineOptions options = ParseCommandLine(QStringList{"marrowtide"} + arguments);
    QCOMPARE(options.automation, automation);
    // Only "Automation" itself skips the exit question; "Embedding" does not.
    QCOMPARE(options.automationOption, automation && !arguments.join(' ').contains("mbedding", Qt::CaseInsensitive));
    QCOMPARE(options.deviceOptions, devices);
    QCOMPARE(options.rejected, rejected);
}

void TestApp::shareOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Expected sharePorts: -1 when sharing was not asked for, -2 when it was asked for without a
    // usable count, otherwise the count itself.
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<QStringList>("rejected");
    QTest::newRow("none") << QStringList{} << -1 << QString() << QStringList{};
    // The argument after --share is taken only if it is a count, so --connect here stays an option
    // of its own.
    QTest::newRow("share, stored count") << QStringList{"--share", "--connect"} << -2 << QString() << QStringList{};
    QTest::newRow("share 3") << QStringList{"--share", "3"} << 3 << QString() << QStringList{};
    // Zero is a count that was given, and must stay distinct from both negative values.
    QTest::newRow("share=0 and tcp") << QStringList{"--share=0", "--share-tcp", "4030"} << 0 << "4030" << QStringList{};
    // A bad count joined by '=' spoils the whole option, so sharePorts stays -1. In the next row
    // the 5 is a separate argument: --share stands without a count (-2) and only the "5" is
    // rejected.
    QTest::newRow("share=9 refused") << QStringList{"--share=9"} << -1 << QString() << QStringList{"--share=9"};
    QTest::newRow("count out of range is no count") << QStringList{"--share", "5"} << -2 << QString() << QStringList{"5"};
    QTest::newRow("tcp with address") << QStringList{"--share-tcp=0.0.0.0:4031"} << -1 << "0.0.0.0:4031" << QStringList{};
}

void TestApp::shareOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, ports);
    QFETCH(QString, tcp);
    QFETCH(QStringList, rejected);
    const CommandLineOptions options = ParseCommandLine(QStringList{"marrowtide"} + arguments);
    QCOMPARE(options.sharePorts, ports);
    QCOMPARE(options.shareTcp, tcp);
    QCOMPARE(options.rejected, rejected);
    // There is no column for this flag; the expected value comes from the arguments, and is true
    // just for the row that passes --connect.
    QCOMPARE(options.connect, arguments.contains("--connect"));
}

void TestApp::helpVersionAndUnknownOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << QStringList{"Usage: marrowtide", "--device N=PATH", "--sites FILE", "--automation",
                                           "--embedding", "--version"}
                            << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QStringList{"Usage: marrowtide"} << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringList{QStringLiteral("Marrowtide %1").arg(QLatin1String(MARROWTIDE_VERSION))}
                               << QString();
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << QStringList{}
                                    << "marrowtide: unknown option '--frobnicate'";
    QTest::newRow("device without value") << QStringList{"--device"} << 2 << QStringList{}
                                          << "unknown option '--device'";
    QTest::newRow("check-port without value") << QStringList{"--check-port"} << 2 << QStringList{}
                                              << "--check-port needs a device";
    // Before, the help named exit codes 0, 1 and 3 only.
    QTest::newRow("check-port in the help")
        << QStringList{"--help"} << 0
        << QStringList{"--check-port DEVICE", "2 the\n                    option was used wrongly", "4 the answers carried stray bytes"}
        << QString();
    // Before, both asked the window system first: without a display the
    // program aborted instead of printing.
    QTest::newRow("--help, no display") << QStringList{"--help"} << 0 << QStringList{"Usage: marrowtide"} << QString();
    QTest::newRow("--version, no display") << QStringList{"--version"} << 0 << QStringList{"Marrowtide "} << QString();
    // Help is answered first, also beside a --check-port that lacks its device.
    QTest::newRow("--help with --check-port lacking its device, no display")
        << QStringList{"--help", "--check-port"} << 0 << QStringList{"Usage: marrowtide"} << QString();
}

// The program itself: help and version print and end, an unknown option
// ends with a message (before, both were ignored with a warning).
void TestApp::helpVersionAndUnknownOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QString, stderrHas);
    // The path of the built program comes from the environment; without it the rows are skipped,
    // not failed.
    const QString program = qEnvironmentVariable("MARROWTIDE_PROGRAM");
    if (program.isEmpty())
        QSKIP("MARROWTIDE_PROGRAM is not set");
    QProcess process;
    // The end of the row's name decides how the program is started, so renaming a row can change
    // what it tests.
    if (QString(QTest::currentDataTag()).endsWith(QLatin1String("no display"))) {
        process.setProcessEnvironment(WithoutDisplay());
        process.start(program, arguments);
    } else {
        // The offscreen platform lets the program run on a machine without a screen, even if it
        // gets as far as creating its application object.
        process.start(program, arguments + QStringList{"-platform", "offscreen"});
    }
    // A program that opened its window instead of printing and ending would run into this limit of
    // ten seconds.
    QVERIFY(process.waitForFinished(10000));
    // Checked before the exit code, which means nothing after a crash or an abort.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    for (const QString& text : stdoutHas)
        QVERIFY2(out.contains(text), qPrintable(out));
    if (!stderrHas.isEmpty())
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
}

// "--check-port" on the virtual mount, without a window (no -platform
// given, no display needed): what it says and how it ends.
void TestApp::checkPort_data()
{
    QTest::addColumn<QStringList>("simOptions"); // empty: no virtual mount
    QTest::addColumn<QString>("how");            // "path", "number", "held" or a device path
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");
    QTest::newRow("answering") << QStringList{"--firmware", "G"} << "path" << 0
                               << QStringList{": the mount answered \":V#\" with \"G#\"."};
    QTest::newRow("answering, by port number") << QStringList{"--firmware", "G"} << "number" << 0
                                               << QStringList{"the mount answered \":V#\""};
    // Before, stray bytes before every reply were printed as the answer, with 0.
    QTest::newRow("noisy line") << QStringList{"--garbage"} << "path" << 4
                                << QStringList{"carry stray bytes", "line to the mount is noisy", "9600 baud"};
    QTest::newRow("silent") << QStringList{"--silent-after", "0"} << "path" << 1
                            << QStringList{"opened, but the mount did not answer", "power", "cable",
                                           "its other end is marrowtide-sim"};
    QTest::newRow("held by another process") << QStringList{"--firmware", "G"} << "held" << 3
                                             << QStringList{"Cannot open", "in use by another program",
                                                            QStringLiteral("- tst_app (process %1)").arg(::getpid()),
                                                            "its other end is marrowtide-sim"};
    // Before, a missing device was found only after the window system was
    // asked for: without a display the program aborted.
    QTest::newRow("no device, no display") << QStringList{} << QString() << 2
                                           << QStringList{"--check-port needs a device (a path, or a port number 1-10)"};
    QTest::newRow("gone") << QStringList{} << "/dev/serial/by-id/usb-Gone_Adapter_0000-if00-port0" << 3
                          << QStringList{"/dev/serial/by-id/usb-Gone_Adapter_0000-if00-port0 does not exist",
                                         "belongs to one adapter"};
}

void TestApp::checkPort()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    const QString program = qEnvironmentVariable("MARROWTIDE_PROGRAM");
    if (program.isEmpty())
        QSKIP("MARROWTIDE_PROGRAM is not set");
    // Declared outside the block below, so that the virtual mount lives until the program has
    // ended and its output has been checked.
    std::unique_ptr<simtest::SimProcess> sim;
    // Without a virtual mount the column's text is the target itself; with one it only selects the
    // variant, and the target is replaced below.
    QString target = how;
    int held = -1;
    if (!simOptions.isEmpty()) {
        if (!simtest::SimProcess::IsAvailable())
            QSKIP("the virtual mount is not built");
        sim = std::make_unique<simtest::SimProcess>(simOptions);
        QVERIFY(sim->IsServing());
        target = sim->Device();
        if (how == QLatin1String("number")) {
            // The child process looks up port 4 in the stored settings, so the entry has to be
            // written out by sync() before the program starts.
            QSettings().setValue(QStringLiteral("Comm/Device4"), sim->Device());
            QSettings().sync();
            target = QStringLiteral("4");
        } else if (how == QLatin1String("held")) {
            // O_NOCTTY keeps the device from becoming this process's controlling terminal.
            held = ::open(sim->Device().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
            QVERIFY(held >= 0);
            // LOCK_NB makes a lock that is already taken fail the test at once instead of blocking
            // it.
            QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
    }
    QProcess process;
    process.setProcessEnvironment(WithoutDisplay());
    // The expected texts may come on either channel, so both are read as one stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("--check-port")};
    // An empty target must not be passed as an empty argument: the row without a device tests the
    // option standing alone.
    if (!target.isEmpty())
        arguments << target;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(20000));
    // The lock ends with the descriptor, so it may be closed only once the program has finished;
    // closed earlier, the port would be free.
    if (held >= 0)
        ::close(held);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // QVERIFY2 rather than QCOMPARE, so that a failure shows what the program printed.
    QVERIFY2(process.exitCode() == exitCode, qPrintable(out));
    for (const QString& text : says)
        QVERIFY2(out.contains(text), qPrintable(out + "\n-- lacks: " + text));
}

// A first run of scripts/run.sh maps COM1 to the virtual mount: the Connect
// page starts on that port, so "Connect" works at once.
void TestApp::firstRunChoosesTheMappedPort()
{
    // An empty store makes this a first run. The override has to be set before InitInstance, which
    // chooses the port.
    QSettings().clear();
    SetDeviceOverride(2, QStringLiteral("/tmp/mount-link"));
    {
        CMarrowtideApp app;
        QVERIFY(app.InitInstance(CommandLineOptions{}));
        QCOMPARE(app.sheet()->ConnectPage()->PortIndex(), 2);
        // The choice is already stored while the application is running, not only when it exits.
        QCOMPARE(QSettings().value(QStringLiteral("Comm/Port")).toInt(), 2);
        app.ExitInstance();
    }
    // A port the user chose stays chosen.
    QSettings().setValue(QStringLiteral("Comm/Port"), 0);
    {
        // The override of port 2 is still in force, so index 0 can come only from the stored
        // choice.
        CMarrowtideApp app;
        QVERIFY(app.InitInstance(CommandLineOptions{}));
        QCOMPARE(app.sheet()->ConnectPage()->PortIndex(), 0);
        app.ExitInstance();
    }
    // The override is kept outside the application object and would otherwise reach the tests that
    // follow.
    SetDeviceOverride(2, QString());
    QSettings().clear();
}

void TestApp::deviceOptionMapsThePort()
{
    QSettings().clear();
    CMarrowtideApp app;
    CommandLineOptions options;
    // One usable entry, one with a number beyond the ports 1 to 10, and one without a '='. The
    // last two must not keep InitInstance from succeeding.
    options.deviceOptions = {"3=/tmp/mount-link", "11=/tmp/nowhere", "x"};
    QVERIFY(app.InitInstance(options));
    QCOMPARE(DeviceForPort(3), QStringLiteral("/tmp/mount-link"));
    // The entry for 11 must not be taken for port 1, for example by reading only its first digit.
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
    // Help must open its window without a message box in between.
    QVERIFY(rig.boxes.Texts().isEmpty());
    QTextBrowser* browser = HelpBrowser();
    QVERIFY(browser);
    QCOMPARE(browser->source(), HelpTopicUrl(6));
    rig.sheet().AddMountPages();
    // The mount pages are added first because a tab widget ignores an index it does not have.
    rig.sheet().Tabs()->setCurrentIndex(7);
    rig.sheet().SetBacklashTestOpen(true);
    rig.sheet().OnHelp(0);
    // The pointer from the first request is used again: the second request must change the topic
    // in the same browser. With the backlash test open, the topic is 24.
    QCOMPARE(browser->source(), HelpTopicUrl(24));
    browser->window()->close();
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
