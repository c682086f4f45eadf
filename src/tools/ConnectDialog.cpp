#include "tools/ConnectDialog.h"

#include "shell/ShareHost.h"
#include "tools/ShareDialog.h"
#include "indi/IndiDialog.h"
#include "indi/IndiHost.h"

#include "link/PortDevices.h"
#include "shell/AppTitle.h"
#include "mount/ConnectionSession.h"
#include "shell/PageHooks.h"
#include "shell/FieldCaption.h"
#include "shell/FieldValidation.h"
#include "shell/NightVision.h"
#include "shell/SettingsStore.h"
#include "tools/AboutDialog.h"

#include "shell/HelpWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The first-run test in LoadBuiltSettings spells this group out as "Comm/Port", so the two must
// change together.
const QString kComm = QStringLiteral("Comm");
const QString kSettings = QStringLiteral("Settings");

const char* const kInitMountMessage =
    "You can initialize and optionally unpark your mount with this dialog. Do not unpark your "
    "mount if it has already been unparked.";

// Blocks until the user closes the box, so code after the call runs only then.
void ShowOk(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon)
{
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, parent);
    box.exec();
}

// The parent owns the box. The object name is what findChild and style sheets can look it up by.
QCheckBox* MakeCheckBox(const char* caption, const char* name, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton* MakeButton(const char* caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Inside a QDialog an auto-default button can be pressed by Enter typed in an edit field;
    // turning this off prevents that.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The host is only stored here, not called, so it may still be under construction. It must outlive
// the page, because the handlers use the reference.
CConnectDialog::CConnectDialog(ConnectPageHost& host, QWidget* parent)
    : QWidget(parent), m_sheet(host)
{
    setObjectName(QStringLiteral("connectPage"));
    LoadBuiltSettings();
    BuildControls();
}

void CConnectDialog::LoadBuiltSettings()
{
    using namespace SettingsStore;
    // Port 0 is the network entry, so an empty settings store starts with no COM port chosen.
    m_portIndex = ReadInt(kComm, QStringLiteral("Port"), 0, 0, kMaxPortNumber);
    // First run with a port mapped on the command line (the virtual mount of
    // scripts/run.sh): that port is the one to connect to.
    if (!QSettings().contains(QStringLiteral("Comm/Port"))) {
        // The scan runs upwards and stops at the first hit: with COM3 and COM7 both mapped, COM3
        // is taken.
        for (int port = 1; port <= kMaxPortNumber; ++port) {
            if (HasDeviceOverride(port)) {
                m_portIndex = port;
                // Must be written and not just kept in the member, because OnConnect reads the
                // port from the store. Once the key exists, later runs skip this scan.
                WriteInt(kComm, QStringLiteral("Port"), port);
                break;
            }
        }
    }
    m_ignoreTimeouts = ReadFlag(kComm, QStringLiteral("IgnoreTimeouts"), false);
    m_askOkToExit = ReadFlag(kComm, QStringLiteral("AskOKToExit"), true);
    // The upper bound is the last index of the mount type list, so kMountTypeCount has to match
    // the number of names added in BuildControls.
    m_mountType = ReadInt(kSettings, QStringLiteral("MountType"), 0, 0, kMountTypeCount - 1);
    m_alwaysOnTop = ReadFlag(kSettings, QStringLiteral("AlwaysOnTop"), false);
    m_runAsServer = ReadFlag(kSettings, QStringLiteral("RunAsServer"), false);
    m_localPort = ReadInt(kSettings, QStringLiteral("LocalPort"), kDefaultNetworkPort, kMinNetworkPort, kMaxNetworkPort);
    m_targetPort = ReadInt(kSettings, QStringLiteral("TargetPort"), kDefaultNetworkPort, kMinNetworkPort, kMaxNetworkPort);
}

void CConnectDialog::BuildControls()
{
    // Connection.
    auto* connection = new QGroupBox(tr("Connection"), this);
    m_portList = new QComboBox(connection);
    m_portList->setObjectName(QStringLiteral("portList"));
    m_portList->addItem(QStringLiteral("IP Address - Don't USE"));
    for (int n = 1; n <= kMaxPortNumber; ++n)
        m_portList->addItem(QStringLiteral("COM%1").arg(n));

    m_ipLabel = new QLabel(tr("IP:"), connection);
    m_ipAddressField = new QWidget(connection);
    m_ipAddressField->setObjectName(QStringLiteral("ipAddress"));
    auto* ipRow = new QHBoxLayout(m_ipAddressField);
    ipRow->setContentsMargins(0, 0, 0, 0);
    ipRow->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        m_ipOctets[i] = new QSpinBox(m_ipAddressField);
        m_ipOctets[i]->setObjectName(QStringLiteral("ipOctet%1").arg(i));
        m_ipOctets[i]->setRange(0, 255);
        m_ipOctets[i]->setButtonSymbols(QAbstractSpinBox::NoButtons);
        ipRow->addWidget(m_ipOctets[i]);
        if (i < 3)
            ipRow->addWidget(new QLabel(QStringLiteral("."), m_ipAddressField));
    }
    m_targetPortLabel = new QLabel(tr("Port:"), connection);
    m_targetPortField = new QLineEdit(connection);
    m_targetPortField->setObjectName(QStringLiteral("targetPort"));
    m_targetPortField->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_targetPortField));
    m_runAsServerBox = MakeCheckBox("Run as server", "runAsServer", connection);
    m_localPortLabel = new QLabel(tr("Port:"), connection);
    m_localPortField = new QLineEdit(connection);
    m_localPortField->setObjectName(QStringLiteral("localPort"));
    m_targetPortLabel->setBuddy(m_targetPortField);
    m_localPortLabel->setBuddy(m_localPortField);
    for (int i = 0; i < 4; ++i)
        m_ipOctets[i]->setAccessibleName(tr("IP: octet %1").arg(i + 1));
    // The server option and its port exist for the settings only.
    m_runAsServerBox->hide();
    m_localPortLabel->hide();
    m_localPortField->hide();

    m_deviceLabel = new QLabel(tr("Device:"), connection);
    m_deviceList = new QComboBox(connection);
    m_deviceList->setObjectName(QStringLiteral("deviceList"));
    m_deviceList->setEditable(true);
    m_deviceList->setInsertPolicy(QComboBox::NoInsert);
    m_deviceList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_deviceList->setMinimumContentsLength(24);
    m_deviceLabel->setBuddy(m_deviceList);
    m_deviceList->lineEdit()->setAccessibleName(tr("Device:")); // where the path is typed
    m_deviceList->setToolTip(tr("The serial device this COM number opens"));

    m_connectButton = MakeButton("Connect", "connectButton", connection);
    m_disconnectButton = MakeButton("Disconnect", "disconnectButton", connection);
    m_disconnectButton->setEnabled(false);

    auto* connectionLayout = new QGridLayout(connection);
    connectionLayout->addWidget(m_portList, 0, 0, 1, 2);
    connectionLayout->addWidget(m_ipLabel, 1, 0);
    connectionLayout->addWidget(m_ipAddressField, 1, 1);
    connectionLayout->addWidget(m_targetPortLabel, 2, 0);
    connectionLayout->addWidget(m_targetPortField, 2, 1);
    connectionLayout->addWidget(m_deviceLabel, 3, 0);
    connectionLayout->addWidget(m_deviceList, 3, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_connectButton);
    buttonRow->addWidget(m_disconnectButton);
    connectionLayout->addLayout(buttonRow, 4, 0, 1, 2);
    connectionLayout->setRowStretch(5, 1);

    // Additional Config.
    auto* config = new QGroupBox(tr("Additional Config"), this);
    m_mountTypeList = new QComboBox(config);
    m_mountTypeList->setObjectName(QStringLiteral("mountTypeList"));
    for (const char* type : {"400GTO", "600GTO", "900GTO", "1200GTO", "3600GTO", "Mach 1 GTO"})
        m_mountTypeList->addItem(QString::fromLatin1(type));
    m_askOkToExitBox = MakeCheckBox("Ask if OK to Exit", "askOkToExit", config);
    m_alwaysOnTopBox = MakeCheckBox("Always on top", "alwaysOnTop", config);
    m_ignoreTimeoutsBox = MakeCheckBox("Ignore Mount Timeouts", "ignoreTimeouts", config);
    m_disablePositionBox = MakeCheckBox("Disable RA/Dec, Alt/Az", "disablePositionDisplay", config);
    m_confirmGotosBox = MakeCheckBox("Confirm GOTOs", "confirmGotos", config);
    m_confirmSyncsBox = MakeCheckBox("Confirm Syncs", "confirmSyncs", config);
    m_displayAltAzBox = MakeCheckBox("Display Alt/Az ", "displayAltAz", config);
    m_nightVisionBox = MakeCheckBox("Night vision (red)", "nightVision", config);
    m_nightVisionBox->setToolTip(tr("Deep red on black in every window (Ctrl+Shift+N)"));
    NightVision::Instance().Bind(m_nightVisionBox);
    auto* configLayout = new QVBoxLayout(config);
    for (QWidget* w : std::initializer_list<QWidget*>{m_mountTypeList, m_askOkToExitBox, m_alwaysOnTopBox,
                                                      m_ignoreTimeoutsBox, m_disablePositionBox,
                                                      m_confirmGotosBox, m_confirmSyncsBox, m_displayAltAzBox,
                                                      m_nightVisionBox})
        configLayout->addWidget(w);
    configLayout->addStretch(1);

    // Firmware.
    auto* firmware = new QGroupBox(tr("Firmware"), this);
    m_firmwareField = new QLineEdit(firmware);
    m_firmwareField->setObjectName(QStringLiteral("firmwareVersion"));
    m_firmwareField->setReadOnly(true);
    m_firmwareField->setAlignment(Qt::AlignCenter);
    m_firmwareField->setFocusPolicy(Qt::NoFocus);
    auto* firmwareLayout = new QHBoxLayout(firmware);
    firmwareLayout->addWidget(MakeFieldCaption(tr("Version "), m_firmwareField));
    firmwareLayout->addWidget(m_firmwareField, 1);

    m_logWindowButton = MakeButton("Log Window", "logWindowButton", this);
    m_aboutButton = MakeButton("About", "aboutButton", this);
    m_helpButton = MakeButton("Help", "helpButton", this);
    m_initMountButton = MakeButton("Init Mount", "initMountButton", this);
    m_shareButton = MakeButton("Share...", "shareButton", this);
    QPushButton* indiButton = MakeButton("INDI...", "indiButton", this);

    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(connection, 1);
    left->addWidget(firmware);
    top->addLayout(left, 1);
    top->addWidget(config, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_logWindowButton, m_aboutButton, m_helpButton, m_initMountButton, m_shareButton, indiButton})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // Handlers.
    connect(m_connectButton, &QPushButton::clicked, this, &CConnectDialog::OnConnect);
    connect(m_disconnectButton, &QPushButton::clicked, this, &CConnectDialog::OnDisconnect);
    connect(m_portList, &QComboBox::activated, this, &CConnectDialog::OnPortSelected);
    connect(m_deviceList, &QComboBox::activated, this, &CConnectDialog::OnDeviceChosen);
    connect(m_deviceList->lineEdit(), &QLineEdit::editingFinished, this, &CConnectDialog::OnDeviceChosen);
    connect(m_ignoreTimeoutsBox, &QCheckBox::clicked, this, [this](bool on) {
        m_ignoreTimeouts = on;
        SettingsStore::WriteInt(kComm, QStringLiteral("IgnoreTimeouts"), on);
    });
    connect(m_askOkToExitBox, &QCheckBox::clicked, this, [this](bool on) {
        m_askOkToExit = on;
        SettingsStore::WriteInt(kComm, QStringLiteral("AskOKToExit"), on);
    });
    connect(m_mountTypeList, &QComboBox::activated, this, [this](int index) {
        m_mountType = index;
        SettingsStore::WriteInt(kSettings, QStringLiteral("MountType"), index);
    });
    connect(m_alwaysOnTopBox, &QCheckBox::clicked, this, [this](bool on) {
        m_alwaysOnTop = on;
        SettingsStore::WriteInt(kSettings, QStringLiteral("AlwaysOnTop"), on);
        m_sheet.SetAlwaysOnTop(on);
    });
    connect(m_confirmGotosBox, &QCheckBox::clicked, this, [this](bool on) {
        m_confirmGotos = on;
        SettingsStore::WriteInt(kSettings, QStringLiteral("ConfirmGotos"), on);
    });
    connect(m_confirmSyncsBox, &QCheckBox::clicked, this, [this](bool on) {
        m_confirmSyncs = on;
        SettingsStore::WriteInt(kSettings, QStringLiteral("ConfirmSyncs"), on);
    });
    connect(m_displayAltAzBox, &QCheckBox::clicked, this, &CConnectDialog::OnDisplayAltAz);
    connect(m_disablePositionBox, &QCheckBox::clicked, this, &CConnectDialog::OnDisablePositionDisplay);
    connect(m_runAsServerBox, &QCheckBox::clicked, this, [this](bool on) {
        m_runAsServer = on;
        SettingsStore::WriteInt(kSettings, QStringLiteral("RunAsServer"), on);
    });
    connect(m_targetPortField, &QLineEdit::editingFinished, this, [this] {
        if (ReadNetworkPort(m_targetPortField, m_targetPort))
            SettingsStore::WriteInt(kSettings, QStringLiteral("TargetPort"), m_targetPort);
    });
    connect(m_localPortField, &QLineEdit::editingFinished, this, [this] {
        if (ReadNetworkPort(m_localPortField, m_localPort))
            SettingsStore::WriteInt(kSettings, QStringLiteral("LocalPort"), m_localPort);
    });
    for (QSpinBox* octet : m_ipOctets)
        connect(octet, &QSpinBox::valueChanged, this, &CConnectDialog::StoreIpAddress);
    connect(m_logWindowButton, &QPushButton::clicked, this, &CConnectDialog::OnLogWindow);
    connect(m_aboutButton, &QPushButton::clicked, this, &CConnectDialog::OnAbout);
    connect(m_helpButton, &QPushButton::clicked, this, &CConnectDialog::OnHelp);
    connect(m_initMountButton, &QPushButton::clicked, this, &CConnectDialog::OnInitMount);
    connect(m_shareButton, &QPushButton::clicked, this, [this] {
        if (ShareHost* share = ShareHost::Instance())
            ShowShareDialog(*share, this);
    });
    connect(indiButton, &QPushButton::clicked, this, [this] {
        if (IndiHost* indi = IndiHost::Instance())
            ShowIndiDialog(*indi, this);
    });
}

// Second half of loading. It has to run before ApplyDisplayOptions, which takes its values from
// the check boxes filled here.
void CConnectDialog::OnFirstShow()
{
    using namespace SettingsStore;
    m_sheet.SetAlwaysOnTop(m_alwaysOnTop);

    const qint64 stored = QSettings().value(kSettings + QStringLiteral("/IpAddress"), 0).toLongLong();
    const quint32 address = stored >= 0 && stored <= 0xFFFFFFFFLL ? static_cast<quint32>(stored) : 0;
    for (int i = 0; i < 4; ++i) {
        // Without the block, setting the first octet would call StoreIpAddress while the others
        // are still 0 and save a half-loaded address such as 192.0.0.0.
        const QSignalBlocker block(m_ipOctets[i]);
        m_ipOctets[i]->setValue(static_cast<int>((address >> (8 * (3 - i))) & 0xFF));
    }
    m_confirmGotos = ReadFlag(kSettings, QStringLiteral("ConfirmGotos"), true);
    m_confirmSyncs = ReadFlag(kSettings, QStringLiteral("ConfirmSyncs"), true);
    m_queryAltAz = ReadFlag(kSettings, QStringLiteral("QueryAltAz"), false);
    WriteControls();
    UpdatePortDependentControls();
}

void CConnectDialog::WriteControls()
{
    m_portList->setCurrentIndex(m_portIndex);
    m_mountTypeList->setCurrentIndex(m_mountType);
    m_askOkToExitBox->setChecked(m_askOkToExit);
    m_alwaysOnTopBox->setChecked(m_alwaysOnTop);
    m_ignoreTimeoutsBox->setChecked(m_ignoreTimeouts);
    // This option is neither loaded nor saved here, so it starts switched off in each run.
    m_disablePositionBox->setChecked(m_positionDisplayDisabled);
    m_confirmGotosBox->setChecked(m_confirmGotos);
    m_confirmSyncsBox->setChecked(m_confirmSyncs);
    m_displayAltAzBox->setChecked(m_queryAltAz);
    m_runAsServerBox->setChecked(m_runAsServer);
    m_targetPortField->setText(QString::number(m_targetPort));
    m_localPortField->setText(QString::number(m_localPort));
}

// Network fields show only for item 0; Connect works only for a COM port.
void CConnectDialog::UpdatePortDependentControls()
{
    const bool network = m_portIndex == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{m_ipAddressField, m_ipLabel, m_targetPortField, m_targetPortLabel})
        w->setVisible(network);
    m_localPortField->setEnabled(!network);
    m_runAsServerBox->setEnabled(!network);
    m_deviceLabel->setVisible(!network);
    m_deviceList->setVisible(!network);
    // Asks the session as well, so that refreshing the controls during a connection does not
    // enable Connect again.
    m_connectButton->setEnabled(!network && !m_sheet.Session().IsConnected());
    UpdateDeviceChoice();
}

void CConnectDialog::UpdateDeviceChoice()
{
    // The network entry has no serial device. The list is hidden then, so its old contents can
    // stay.
    if (m_portIndex == 0)
        return;
    const QString current = DeviceForPort(m_portIndex);
    // Clearing and refilling moves the current item several times; listeners should not see those
    // steps as choices.
    const QSignalBlocker block(m_deviceList);
    m_deviceList->clear();
    QStringList devices = SerialDevicesPresent();
    // The assigned device may be unplugged. It is put first so that it still shows as the current
    // choice instead of silently giving way to another one.
    if (!devices.contains(current))
        devices.prepend(current);
    m_deviceList->addItems(devices);
    m_deviceList->setCurrentText(current);
    // A device mapped on the command line wins for this run, so the list is locked and the tooltip
    // says why.
    const bool fixedForRun = HasDeviceOverride(m_portIndex);
    m_deviceList->setEnabled(!fixedForRun && !m_sheet.Session().IsConnected());
    m_deviceList->setToolTip(fixedForRun ? tr("Set for this run on the command line")
                                         : tr("The serial device this COM number opens"));
}

void CConnectDialog::OnPortSelected(int index)
{
    if (index < 0 || index > kMaxPortNumber)
        return;
    m_portIndex = index;
    // Stored at once, because OnConnect takes the port from the store and not from the member.
    SettingsStore::WriteInt(kComm, QStringLiteral("Port"), index);
    UpdatePortDependentControls();
}

void CConnectDialog::OnDeviceChosen()
{
    // The same cases in which the list is hidden or disabled. They are tested again because
    // editingFinished can also arrive when the field merely loses the focus.
    if (m_portIndex == 0 || HasDeviceOverride(m_portIndex) || m_sheet.Session().IsConnected())
        return;
    const QString device = m_deviceList->currentText().trimmed();
    // An empty text leaves the assigned device as it was.
    if (device.isEmpty() || device == DeviceForPort(m_portIndex))
        return;
    StoreDeviceForPort(m_portIndex, device);
}

// Writes to member only on success, so the caller's last good port survives a rejected entry.
bool CConnectDialog::ReadNetworkPort(QLineEdit* field, int& member)
{
    const std::optional<int> value = ReadPositiveIntField(field, kMinNetworkPort, kMaxNetworkPort);
    if (!value)
        return false;
    member = *value;
    return true;
}

void CConnectDialog::StoreIpAddress()
{
    quint32 address = 0;
    for (QSpinBox* octet : m_ipOctets)
        address = (address << 8) | static_cast<quint32>(octet->value());
    QSettings().setValue(kSettings + QStringLiteral("/IpAddress"), static_cast<qint64>(address));
}

// Works from the argument and does not ask the session. The port list is locked while connected,
// so the user cannot change m_portIndex under a live connection.
void CConnectDialog::SetConnectedState(bool connected)
{
    // Even when disconnected, the network entry leaves Connect disabled, in line with
    // UpdatePortDependentControls.
    m_connectButton->setEnabled(!connected && m_portIndex != 0);
    m_portList->setEnabled(!connected);
    m_ignoreTimeoutsBox->setEnabled(!connected);
    m_runAsServerBox->setEnabled(!connected && m_portIndex != 0);
    m_targetPortField->setEnabled(!connected);
    m_localPortField->setEnabled(!connected && m_portIndex != 0);
    m_disconnectButton->setEnabled(connected);
    m_deviceList->setEnabled(!connected && m_portIndex != 0 && !HasDeviceOverride(m_portIndex));
}

void CConnectDialog::OnConnect()
{
    const int port = SettingsStore::ReadInt(kComm, QStringLiteral("Port"), 0, 0, kMaxPortNumber);
    // Nothing is updated here on success; the controls change when OnConnectionUp is called.
    if (!m_sheet.Session().Connect(port)) {
        ShowOk(this,
               QStringLiteral("Failed to Open Comm Port!") + QStringLiteral("\n\n")
                   + m_sheet.LastOpenError(),
               QMessageBox::Warning);
        // Runs after the message is dismissed, and so after LastOpenError has been read for its
        // text.
        OnDisconnect();
    }
}

void CConnectDialog::OnDisconnect()
{
    m_sheet.Session().Disconnect();
}

void CConnectDialog::OnConnectionUp()
{
    SetConnectedState(true);
}

void CConnectDialog::OnConnectionGoing()
{
    SetConnectedState(false);
    // The version belongs to the mount being left, so it must not stay on display without a
    // connection.
    m_firmwareField->clear();
}

void CConnectDialog::OnDisablePositionDisplay()
{
    // Reads the box rather than taking an argument, so ApplyDisplayOptions can call it without a
    // click.
    m_positionDisplayDisabled = m_disablePositionBox->isChecked();
    m_sheet.Session().SetPositionPollingOff(m_positionDisplayDisabled);
    // With polling off, nothing would refresh the panes and they would go on showing an old
    // position. They are emptied when polling is switched back on as well.
    m_sheet.ClearPositionPanes();
}

void CConnectDialog::OnDisplayAltAz()
{
    m_queryAltAz = m_displayAltAzBox->isChecked();
    SettingsStore::WriteInt(kSettings, QStringLiteral("QueryAltAz"), m_queryAltAz);
    m_sheet.Session().SetAltAzDisplay(m_queryAltAz);
}

void CConnectDialog::ApplyDisplayOptions()
{
    // Both calls take the state of the check boxes, and the second also stores it. Before
    // OnFirstShow the Alt/Az box is still unchecked, so calling this too early would overwrite a
    // saved QueryAltAz with false.
    OnDisablePositionDisplay();
    OnDisplayAltAz();
}

void CConnectDialog::SetFirmwareVersion(const QString& text)
{
    m_firmwareField->setText(text);
}

QString CConnectDialog::FirmwareVersion() const
{
    // The field is the only place the version is kept, so the result is empty after a disconnect.
    return m_firmwareField->text();
}

void CConnectDialog::SetLogButtonEnabled(bool enabled)
{
    m_logWindowButton->setEnabled(enabled);
}

void CConnectDialog::SetDisplayOptionsEnabled(bool enabled)
{
    m_disablePositionBox->setEnabled(enabled);
    m_displayAltAzBox->setEnabled(enabled);
}

void CConnectDialog::OnLogWindow()
{
    m_sheet.OpenLogWindow();
    // Keeps the window from being opened a second time from here. Within this page only
    // SetLogButtonEnabled turns the button on again.
    m_logWindowButton->setEnabled(false);
}

void CConnectDialog::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CConnectDialog::OnHelp()
{
    // Passes the top-level window rather than this page, and reports a failed launch to the user.
    if (!ShowHelpTopic(window(), 0))
        ShowOk(this, QStringLiteral("Failed to launch help."));
}

void CConnectDialog::OnInitMount()
{
    const QString message = QString::fromLatin1(kInitMountMessage);
    // An installed hook takes over completely: it receives the message text, and the box below is
    // not shown.
    if (PageHooks& hooks = m_sheet.Hooks(); hooks.runMountInit) {
        hooks.runMountInit(false, message);
        return;
    }
    // Until the initialization dialog exists, the question stands alone.
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle), message,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("initMountBox"));
    box.exec();
}
