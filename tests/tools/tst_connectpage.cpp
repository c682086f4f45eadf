// The Connect page: defaults on an empty settings store, sane values from a
// damaged one, settings written the moment a control changes, the device
// behind a COM number, a port that cannot be opened, the busy refusal and
// the buttons that open other windows.

#include "AppRig.h"
#include "FakeSheetPage.h"
#include "setup/MountInitRunner.h"
#include "NamedChild.h"

#include "shell/FieldValidation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Reads through a QSettings object of its own, so a test sees what was really stored and not what
// the page shows.
QVariant Stored(const char* key)
{
    return QSettings().value(QString::fromLatin1(key));
}

} // namespace

class TestConnectPage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the store is chosen before a rig reads or
    // writes a setting.
    void initTestCase() { UseTestSettingsStore(); }

    void firstStartWithAnEmptyStore();
    void damagedSettingsReadAsDefaults_data();
    void damagedSettingsReadAsDefaults();
    void choosingAPortStoresItAtOnce();
    void checkBoxesStoreAtOnce_data();
    void checkBoxesStoreAtOnce();
    void positionDisplayBoxStartsUncheckedEveryTime();
    void deviceForTheChosenPort();
    void portThatCannotBeOpened();
    void portHeldByAnotherProgram();
    void connectedStateOfTheControls();
    void disconnectRefusedWhilePulseGuiding();
    void targetPortIsRangeChecked_data();
    void targetPortIsRangeChecked();
    void ipAddressStoredAsOneNumber();
    void aboutBox();
    void initMountRefusedWhileDisconnected();
};

void TestConnectPage::firstStartWithAnEmptyStore()
{
    AppRig rig;
    // Cleared after the rig is built and before the second start, because the rig brings settings
    // of its own, among them COM1 as the port.
    QSettings().clear();
    SetDeviceOverride(1, QString()); // no port mapped on the command line either
    CMarrowtideApp app2; // a second program start on the emptied store
    app2.InitInstance({});
    CConnectDialog& page = *app2.sheet()->ConnectPage();
    auto* ports = Child<QComboBox>(page, "portList");
    // Entry 0 is the IP address and entries 1 to 10 are COM1 to COM10, so the list index is also
    // the COM number.
    QCOMPARE(ports->count(), 11);
    QCOMPARE(ports->currentText(), QStringLiteral("IP Address - Don't USE"));
    QCOMPARE(ports->itemText(10), QStringLiteral("COM10"));
    // With the IP entry chosen there is no COM port to open, and Connect stays disabled.
    QVERIFY(!Child<QPushButton>(page, "connectButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(page, "disconnectButton")->isEnabled());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(Child<QSpinBox>(page, qPrintable(QStringLiteral("ipOctet%1").arg(i)))->value(), 0);
    QCOMPARE(Child<QLineEdit>(page, "targetPort")->text(), QStringLiteral("50001"));
    // isHidden tells whether the widget itself was hidden. isVisible would also be false when just
    // a window or page above it is not shown. The target port belongs to entry 0 and the device
    // list to the COM entries, so one of the two is hidden.
    QVERIFY(!Child<QWidget>(page, "targetPort")->isHidden());
    QVERIFY(Child<QWidget>(page, "deviceList")->isHidden());
    QVERIFY(Child<QCheckBox>(page, "askOkToExit")->isChecked());
    QVERIFY(Child<QCheckBox>(page, "confirmGotos")->isChecked());
    QVERIFY(Child<QCheckBox>(page, "confirmSyncs")->isChecked());
    QVERIFY(!Child<QCheckBox>(page, "ignoreTimeouts")->isChecked());
    QVERIFY(!Child<QCheckBox>(page, "displayAltAz")->isChecked());
    // The blank at the end is part of the label.
    QCOMPARE(Child<QCheckBox>(page, "displayAltAz")->text(), QStringLiteral("Display Alt/Az "));
    QCOMPARE(Child<QComboBox>(page, "mountTypeList")->currentText(), QStringLiteral("400GTO"));
    QCOMPARE(Child<QComboBox>(page, "mountTypeList")->itemText(5), QStringLiteral("Mach 1 GTO"));
    // Ends what InitInstance began while app2 still exists; the rig's own application is separate
    // from it.
    app2.ExitInstance();
}

void TestConnectPage::damagedSettingsReadAsDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("port as text") << "Comm/Port" << QVariant("COM1");
    // The list ends at index 10, so 11 is the first value past it.
    QTest::newRow("port too high") << "Comm/Port" << QVariant(11);
    QTest::newRow("port negative") << "Comm/Port" << QVariant(-1);
    QTest::newRow("mount type too high") << "Settings/MountType" << QVariant(6);
    // Text that is no number falls back to the default, which for this box is checked, and is not
    // read as 0.
    QTest::newRow("ask as text") << "Comm/AskOKToExit" << QVariant("yes please");
    // Just 0 and 1 count as stored box states: 2 gives the default, unchecked, though it would be
    // true as a plain bool.
    QTest::newRow("ignore time-outs 2") << "Comm/IgnoreTimeouts" << QVariant(2);
    // 80 is a valid port number in general but lies under the lowest accepted value, 1024.
    QTest::newRow("target port low") << "Settings/TargetPort" << QVariant(80);
    QTest::newRow("query alt/az as text") << "Settings/QueryAltAz" << QVariant("on");
}

void TestConnectPage::damagedSettingsReadAsDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    AppRig rig({{key, value}});
    CConnectDialog& page = rig.page();
    // A damaged port falls back to entry 0. In the other rows the port keeps the rig's own value,
    // 1, which shows that one bad setting does not upset its neighbours.
    QCOMPARE(Child<QComboBox>(page, "portList")->currentIndex(), key == "Comm/Port" ? 0 : 1);
    // From here on the same defaults hold for each row, whichever key was damaged.
    QCOMPARE(Child<QComboBox>(page, "mountTypeList")->currentIndex(), 0);
    QVERIFY(page.AskOkToExit());
    QVERIFY(!page.IgnoreTimeouts());
    QCOMPARE(Child<QLineEdit>(page, "targetPort")->text(), QStringLiteral("50001"));
    QVERIFY(!rig.sheet().Session().AltAzDisplay());
}

void TestConnectPage::choosingAPortStoresItAtOnce()
{
    AppRig rig({{QStringLiteral("Comm/Port"), 0}});
    auto* ports = Child<QComboBox>(rig.page(), "portList");
    auto* connectButton = Child<QPushButton>(rig.page(), "connectButton");
    QVERIFY(!connectButton->isEnabled());
    ports->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it by hand.
    emit ports->activated(3);
    QCOMPARE(Stored("Comm/Port").toInt(), 3);
    QVERIFY(connectButton->isEnabled());
    // A COM entry swaps the fields: the target port goes away and the device list appears.
    QVERIFY(Child<QWidget>(rig.page(), "targetPort")->isHidden());
    QVERIFY(!Child<QWidget>(rig.page(), "deviceList")->isHidden());
    // Going back to entry 0 must undo the choice in the store as well as in the button's state.
    ports->setCurrentIndex(0);
    emit ports->activated(0);
    QCOMPARE(Stored("Comm/Port").toInt(), 0);
    QVERIFY(!connectButton->isEnabled());
}

void TestConnectPage::checkBoxesStoreAtOnce_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    // The state of the box on a fresh rig, as 0 or 1; it is compared both with the check mark and
    // with the stored number.
    QTest::addColumn<int>("before");
    QTest::newRow("ask") << "askOkToExit" << "Comm/AskOKToExit" << 1;
    QTest::newRow("ignore") << "ignoreTimeouts" << "Comm/IgnoreTimeouts" << 0;
    QTest::newRow("on top") << "alwaysOnTop" << "Settings/AlwaysOnTop" << 0;
    QTest::newRow("gotos") << "confirmGotos" << "Settings/ConfirmGotos" << 1;
    QTest::newRow("syncs") << "confirmSyncs" << "Settings/ConfirmSyncs" << 1;
    QTest::newRow("alt/az") << "displayAltAz" << "Settings/QueryAltAz" << 0;
}

void TestConnectPage::checkBoxesStoreAtOnce()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    QFETCH(int, before);
    AppRig rig;
    auto* check = Child<QCheckBox>(rig.page(), qPrintable(box));
    QCOMPARE(int(check->isChecked()), before);
    check->click();
    // The first click flips the state, so 1 - before is expected: 0 for a box that starts checked,
    // 1 for one that starts clear.
    QCOMPARE(QSettings().value(key).toInt(), 1 - before);
    check->click();
    // The second click checks the way back, since storing one direction alone would pass the
    // comparison above.
    QCOMPARE(QSettings().value(key).toInt(), before);
    // Always on top off leaves the window an ordinary one.
    QVERIFY(!rig.sheet().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void TestConnectPage::positionDisplayBoxStartsUncheckedEveryTime()
{
    {
        // Lives in a block of its own so that the first application is gone before the second
        // start below.
        AppRig rig;
        Child<QCheckBox>(rig.page(), "disablePositionDisplay")->click();
        QVERIFY(rig.sheet().Session().PositionPollingOff());
        // Looks through the names of all stored keys, so a setting saved under an unexpected group
        // would be found too.
        QVERIFY(!QSettings().allKeys().join(' ').contains(QStringLiteral("Disable")));
    }
    CMarrowtideApp again;
    again.InitInstance({});
    QVERIFY(!again.sheet()->ConnectPage()->findChild<QCheckBox*>(QStringLiteral("disablePositionDisplay"))->isChecked());
    QVERIFY(!again.sheet()->Session().PositionPollingOff());
    again.ExitInstance();
}

void TestConnectPage::deviceForTheChosenPort()
{
    AppRig rig({{QStringLiteral("Comm/Port"), 2}});
    auto* devices = Child<QComboBox>(rig.page(), "deviceList");
    // Without a stored device, COM2 stands for ttyUSB1: the Linux numbers start at 0, one below
    // the COM number.
    QCOMPARE(devices->currentText(), QStringLiteral("/dev/ttyUSB1"));
    QVERIFY(devices->isEnabled());
    devices->setCurrentText(QStringLiteral("/dev/serial/by-id/usb-mount-if00-port0"));
    // Setting the text from code does not emit editingFinished, so the end of typing is signalled
    // by hand.
    emit devices->lineEdit()->editingFinished();
    // The key carries the COM number, so each port keeps a device of its own; DeviceForPort then
    // returns the new name without a restart.
    QCOMPARE(Stored("Comm/Device2").toString(), QStringLiteral("/dev/serial/by-id/usb-mount-if00-port0"));
    QCOMPARE(DeviceForPort(2), QStringLiteral("/dev/serial/by-id/usb-mount-if00-port0"));

    // COM1 is fixed for this run by the command line: shown, not changeable.
    auto* ports = Child<QComboBox>(rig.page(), "portList");
    ports->setCurrentIndex(1);
    emit ports->activated(1);
    // The list follows the port chosen, here to the device the rig mapped to COM1.
    QCOMPARE(devices->currentText(), rig.mount.path());
    QVERIFY(!devices->isEnabled());
}

void TestConnectPage::portHeldByAnotherProgram()
{
    AppRig rig;
    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the test
    // process.
    const int held = ::open(rig.mount.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);
    // A flock lock belongs to the open file description, not to the process. A second open in this
    // same process therefore meets the lock just as another program would. LOCK_NB makes a lock
    // already held fail here instead of blocking the test.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The descriptor is closed right after this call and before the checks, so a failed check does
    // not leave the device locked.
    rig.page().OnConnect();
    ::close(held);
    QCOMPARE(rig.boxes.Texts().size(), 1);
    const QString text = rig.boxes.Texts().first();
    QVERIFY2(text.startsWith(QStringLiteral("Failed to Open Comm Port!")), qPrintable(text));
    // The holder here is this process itself, and is called so.
    QVERIFY2(text.contains(rig.mount.path() + QStringLiteral(" is already open in this program (process %1)")
                                                  .arg(::getpid())),
             qPrintable(text));
    QVERIFY(!rig.sheet().IsConnected());
}

void TestConnectPage::portThatCannotBeOpened()
{
    AppRig rig;
    // Replaces the rig's mapping after the application has started, which works because the device
    // is looked up when connecting.
    SetDeviceOverride(1, QStringLiteral("/nonexistent/ttyUSB9"));
    rig.page().OnConnect();
    QCOMPARE(rig.boxes.Texts().size(), 1);
    const QString text = rig.boxes.Texts().first();
    QVERIFY2(text.startsWith(QStringLiteral("Failed to Open Comm Port!")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("/nonexistent/ttyUSB9")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("No such file or directory")), qPrintable(text));
    // The cause and what to do, not only the system's reason.
    QVERIFY2(text.contains(QStringLiteral("/nonexistent/ttyUSB9 does not exist (any more).")), qPrintable(text));
    // Which of the two texts appears depends on the machine the test runs on, so either will do.
    QVERIFY2(text.contains(QStringLiteral("Serial devices present now")) || text.contains(QStringLiteral("No serial devices")),
             qPrintable(text));
    QVERIFY(!rig.sheet().IsConnected());
    // A failed connection leaves the window with its single tab, and the lines below check that
    // the controls are back in their disconnected state, ready for another try.
    QCOMPARE(rig.sheet().Tabs()->count(), 1);
    QVERIFY(Child<QPushButton>(rig.page(), "connectButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(rig.page(), "disconnectButton")->isEnabled());
    QVERIFY(Child<QComboBox>(rig.page(), "portList")->isEnabled());
    // Nothing reached the simulated mount on its own device either.
    QCOMPARE(rig.mount.CommandCount(), 0);
}

void TestConnectPage::connectedStateOfTheControls()
{
    AppRig rig;
    rig.page().OnConnect();
    // While connected, the port and the time-out setting are locked, because both bear on the open
    // connection.
    QVERIFY(!Child<QPushButton>(rig.page(), "connectButton")->isEnabled());
    QVERIFY(!Child<QComboBox>(rig.page(), "portList")->isEnabled());
    QVERIFY(!Child<QCheckBox>(rig.page(), "ignoreTimeouts")->isEnabled());
    QVERIFY(Child<QPushButton>(rig.page(), "disconnectButton")->isEnabled());
    // These controls must stay usable while connected. The name is passed on to QVERIFY2, so a
    // failure says which control was disabled.
    for (const char* stays : {"askOkToExit", "alwaysOnTop", "disablePositionDisplay", "confirmGotos",
                              "confirmSyncs", "displayAltAz", "mountTypeList", "logWindowButton",
                              "aboutButton", "helpButton", "initMountButton"})
        QVERIFY2(Child<QWidget>(rig.page(), stays)->isEnabled(), stays);
    // Disconnecting goes through the button itself, so its wiring is covered as well as the state
    // it leaves.
    Child<QPushButton>(rig.page(), "disconnectButton")->click();
    QVERIFY(Child<QPushButton>(rig.page(), "connectButton")->isEnabled());
    QVERIFY(Child<QCheckBox>(rig.page(), "ignoreTimeouts")->isEnabled());
    QVERIFY(!Child<QPushButton>(rig.page(), "disconnectButton")->isEnabled());
}

void TestConnectPage::disconnectRefusedWhilePulseGuiding()
{
    AppRig rig;
    // The page refuses with this text, and %1 is filled with the action asked for, which gives
    // "Cannot Disconnect" below.
    FakeSheetPage pulsing(QStringLiteral("Cannot %1 - Pulse Guiding Active"));
    // Attached before connecting, so the session knows the refusing page by the time Disconnect is
    // pressed.
    rig.sheet().Session().Attach(&pulsing);
    rig.page().OnConnect();
    Child<QPushButton>(rig.page(), "disconnectButton")->click();
    QCOMPARE(rig.boxes.Texts(), QStringList{"Cannot Disconnect - Pulse Guiding Active"});
    QVERIFY(rig.sheet().IsConnected());
    // The refusal comes before anything is undone: the port is still open, the button is still
    // enabled and the page's goings count has not moved.
    QVERIFY(rig.app->link().IsPortOpen());
    QVERIFY(Child<QPushButton>(rig.page(), "disconnectButton")->isEnabled());
    QCOMPARE(pulsing.goings, 0);
    // Locals are destroyed in reverse order, so pulsing goes before the rig; detached here, it is
    // no longer known to the session when the rig shuts down.
    rig.sheet().Session().Detach(&pulsing);
}

void TestConnectPage::targetPortIsRangeChecked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("stored");
    QTest::newRow("in range") << "50010" << "" << 50010;
    QTest::newRow("lowest") << "1024" << "" << 1024;
    // One below the lowest value. Refused rows expect 50001, the number the rig starts with, so
    // the earlier setting must survive.
    QTest::newRow("too low") << "1023" << "Please enter an integer between 1024 and 65535." << 50001;
    QTest::newRow("too high") << "65536" << "Please enter an integer between 1024 and 65535." << 50001;
    // An empty field gets a different prompt from a number outside the range.
    QTest::newRow("empty") << "" << "Please enter a positive integer." << 50001;
}

void TestConnectPage::targetPortIsRangeChecked()
{
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    QFETCH(int, stored);
    // Port 0 shows the target port field. The starting value is written explicitly, so refused
    // rows have a stored number to compare with.
    AppRig rig({{QStringLiteral("Comm/Port"), 0}, {QStringLiteral("Settings/TargetPort"), 50001}});
    QStringList prompts;
    const FieldPromptFunction previous =
        SetFieldPromptFunction([&](QWidget*, const QString& t) { prompts << t; });
    auto* field = Child<QLineEdit>(rig.page(), "targetPort");
    field->setText(text);
    emit field->editingFinished();
    // Restored before the checks, since the lambda refers to the local list and a failing check
    // leaves the function early.
    SetFieldPromptFunction(previous);
    // An empty prompt in the row means that no prompt at all may appear, not a prompt with empty
    // text.
    QCOMPARE(prompts, prompt.isEmpty() ? QStringList{} : QStringList{prompt});
    QCOMPARE(Stored("Settings/TargetPort").toInt(), stored);
}

void TestConnectPage::ipAddressStoredAsOneNumber()
{
    // The first octet is the highest byte: C0 A8 01 02 is 192.168.1.2. The number is above the
    // largest 32-bit signed value, hence the LL suffix and toLongLong below.
    AppRig rig({{QStringLiteral("Comm/Port"), 0}, {QStringLiteral("Settings/IpAddress"), 0xC0A80102LL}});
    QCOMPARE(Child<QSpinBox>(rig.page(), "ipOctet0")->value(), 192);
    QCOMPARE(Child<QSpinBox>(rig.page(), "ipOctet3")->value(), 2);
    // A spin box signals a value set from code, so no signal is emitted by hand here. 77 is 4D in
    // hex, which replaces the lowest byte and leaves the other three alone.
    Child<QSpinBox>(rig.page(), "ipOctet3")->setValue(77);
    QCOMPARE(Stored("Settings/IpAddress").toLongLong(), 0xC0A8014DLL);
}

void TestConnectPage::aboutBox()
{
    AppRig rig;
    // Scheduled before the click, because a modal box can keep the click from returning. The
    // callback then runs from the event loop, waits up to two seconds for the modal window, checks
    // it and closes it.
    QTimer::singleShot(0, this, [] {
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000));
        QWidget* about = QApplication::activeModalWidget();
        QCOMPARE(about->windowTitle(), QStringLiteral("About Marrowtide"));
        QVERIFY(about->findChild<QLabel*>(QStringLiteral("versionLine"))->text().startsWith("Marrowtide"));
        about->close();
    });
    Child<QPushButton>(rig.page(), "aboutButton")->click();
}

// Before: pressed while disconnected, it queued commands that went out at
// the next connection, to whatever mount that was.
void TestConnectPage::initMountRefusedWhileDisconnected()
{
    AppRig rig;
    Child<QPushButton>(rig.page(), "initMountButton")->click();
    QCOMPARE(rig.boxes.Texts(), QStringList{QString::fromLatin1(kInitNeedsConnection)});
    // The mount's command count alone would not do: a queued command reaches the mount only once
    // there is a connection.
    QVERIFY(rig.app->link().Queue().empty());
    QCOMPARE(rig.mount.CommandCount(), 0);
}

QTEST_MAIN(TestConnectPage)
#include "tst_connectpage.moc"
