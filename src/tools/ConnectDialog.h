#pragma once
// The Connect page: port and mount type, connecting and disconnecting, the
// application-wide options, the firmware version, and the buttons for the
// command log, the About box, help and the mount initialization.
// User-interface thread only.

#include "mount/SheetPage.h"
#include "tools/ConnectPageHost.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CConnectDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 6;
    static constexpr int kMountTypeCount = 6;
    static constexpr int kMinNetworkPort = 1024;
    static constexpr int kMaxNetworkPort = 65535;
    static constexpr int kDefaultNetworkPort = 50001;

    explicit CConnectDialog(ConnectPageHost& host, QWidget* parent = nullptr);

    // Once, when the sheet has built its window.
    void OnFirstShow();

    // Connect and Disconnect as if their buttons were pressed: the
    // connection session connects and ends the connection.
    void OnConnect();
    void OnDisconnect();

    // SheetPage: the controls of a connected or disconnected mount.
    void OnConnectionUp() override;
    void OnConnectionGoing() override;

    // Re-applies "Disable RA/Dec, Alt/Az" and then "Display Alt/Az " to the
    // main window.
    void ApplyDisplayOptions();

    void SetFirmwareVersion(const QString& text);
    QString FirmwareVersion() const;
    void SetLogButtonEnabled(bool enabled);
    // "Disable RA/Dec, Alt/Az" and "Display Alt/Az" are locked while pulse
    // guiding runs.
    void SetDisplayOptionsEnabled(bool enabled);

    bool AskOkToExit() const { return m_askOkToExit; }
    bool IgnoreTimeouts() const { return m_ignoreTimeouts; }
    int PortIndex() const { return m_portIndex; }

private:
    void BuildControls();
    void LoadBuiltSettings();
    void WriteControls();
    void UpdatePortDependentControls();
    void UpdateDeviceChoice();
    void SetConnectedState(bool connected);
    bool ReadNetworkPort(QLineEdit* field, int& member);
    void StoreIpAddress();

    void OnPortSelected(int index);
    void OnDeviceChosen();
    void OnDisablePositionDisplay();
    void OnDisplayAltAz();
    void OnLogWindow();
    void OnAbout();
    void OnHelp();
    void OnInitMount();

    ConnectPageHost& m_sheet;

    // Members mirrored in the settings store.
    int m_portIndex = 0;
    bool m_ignoreTimeouts = false;
    bool m_askOkToExit = true;
    int m_mountType = 0;
    bool m_alwaysOnTop = false;
    bool m_runAsServer = false;
    int m_localPort = kDefaultNetworkPort;
    int m_targetPort = kDefaultNetworkPort;
    bool m_confirmGotos = true;
    bool m_confirmSyncs = true;
    bool m_queryAltAz = false;
    bool m_positionDisplayDisabled = false;

    QPushButton* m_connectButton = nullptr;      // 1011
    QPushButton* m_disconnectButton = nullptr;   // 1012
    QComboBox* m_portList = nullptr;             // 1014
    QComboBox* m_mountTypeList = nullptr;        // 1087
    QCheckBox* m_askOkToExitBox = nullptr;       // 1052
    QCheckBox* m_alwaysOnTopBox = nullptr;       // 1088
    QCheckBox* m_ignoreTimeoutsBox = nullptr;    // 1051
    QCheckBox* m_disablePositionBox = nullptr;   // 1137
    QCheckBox* m_confirmGotosBox = nullptr;      // 1118
    QCheckBox* m_confirmSyncsBox = nullptr;      // 1119
    QCheckBox* m_displayAltAzBox = nullptr;      // 1120
    QCheckBox* m_nightVisionBox = nullptr;
    QPushButton* m_shareButton = nullptr;        // opens the Share dialog
    QPushButton* m_logWindowButton = nullptr;    // 1140
    QPushButton* m_aboutButton = nullptr;        // 1065
    QPushButton* m_helpButton = nullptr;         // 1164
    QPushButton* m_initMountButton = nullptr;    // 1141
    QLineEdit* m_firmwareField = nullptr;        // 1130
    QWidget* m_ipAddressField = nullptr;         // 1105
    QSpinBox* m_ipOctets[4] = {};
    QLabel* m_ipLabel = nullptr;                 // 1109
    QLineEdit* m_targetPortField = nullptr;      // 1106
    QLabel* m_targetPortLabel = nullptr;         // 1108
    QCheckBox* m_runAsServerBox = nullptr;       // 1098
    QLineEdit* m_localPortField = nullptr;       // 1107
    QLabel* m_localPortLabel = nullptr;          // 1110
    // Which device the chosen COM number opens.
    QLabel* m_deviceLabel = nullptr;
    QComboBox* m_deviceList = nullptr;
};
