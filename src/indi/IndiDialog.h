#pragma once
// The "INDI" dialog, reached from the Connect page: whether planetariums,
// sequencers and guiders may drive the mount as the INDI device
// "Marrowtide", on which address and port, for how many clients, and
// whether they may set the site and the time; what is served and who is
// connected. What is applied is remembered.

#include <QDialog>

class IndiHost;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class IndiDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 31;
    IndiDialog(IndiHost& host, QWidget* parent = nullptr);

    // Applies and stores what the controls say.
    void ApplyControls();

private:
    void ShowState();
    void FitContents();

    IndiHost& m_host;
    QCheckBox* m_enabled = nullptr;
    QLineEdit* m_address = nullptr;
    QSpinBox* m_port = nullptr;
    QSpinBox* m_maxClients = nullptr;
    QCheckBox* m_allowSiteAndTime = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_error = nullptr;
};

// Opens the dialog (one at a time) over parent.
void ShowIndiDialog(IndiHost& host, QWidget* parent);
