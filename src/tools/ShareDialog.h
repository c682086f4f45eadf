#pragma once
// The "Share" dialog, reached from the Connect page: whether other programs
// may use the mount through Marrowtide, on how many virtual ports and on
// which TCP port, each with its dialect (the mount's own, or the generic
// LX200 one); the paths to type into the other programs (each with a
// copy button) and the clients now served. What is applied is remembered.

#include <QDialog>

#include "share/ShareServer.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;
class ShareHost;

class ShareDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 30;
    ShareDialog(ShareHost& host, QWidget* parent = nullptr);

    // Applies and stores what the controls say.
    void ApplyControls();

private:
    void ShowState();
    // Grows the dialog to show what was added (rows, the warning) whole.
    void Fit();

    ShareHost& m_host;
    QCheckBox* m_enabled = nullptr;
    QSpinBox* m_ports = nullptr;
    QCheckBox* m_tcp = nullptr;
    QLineEdit* m_tcpAddress = nullptr;
    QSpinBox* m_tcpPort = nullptr;
    // Each port's dialect ("Mount", "LX200") and the TCP port's.
    std::array<QComboBox*, ShareServer::kMaxPorts> m_dialects{};
    std::array<QLabel*, ShareServer::kMaxPorts> m_dialectLabels{};
    QComboBox* m_tcpDialect = nullptr;
    QLabel* m_warning = nullptr;
    QVBoxLayout* m_paths = nullptr;    // the virtual ports' paths
    QVBoxLayout* m_tcpServed = nullptr; // the TCP address served
    QLabel* m_clients = nullptr;
    QLabel* m_error = nullptr;
};

// Opens the dialog (one at a time) over parent.
void ShowShareDialog(ShareHost& host, QWidget* parent);
