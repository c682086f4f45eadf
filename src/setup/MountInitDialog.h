#pragma once
// "Marrowtide Mount Initialization": the modal dialog in which the observer
// chooses what the initialization sequence sends. Every choice is stored in
// the settings as it is made ("MountInit" and the shared "Settings" keys);
// the dialog itself sends nothing. "Initialize" reads and stores every edit
// field (so a value typed last counts) and closes with Accepted; the lists
// are stored only as the user chooses in them. "Cancel" closes with
// Rejected. User-interface thread only.

#include "setup/SiteChoice.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CMountInitDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Marrowtide Mount Initialization";

    // sitesPath: the site file whose names the site list offers.
    CMountInitDialog(bool unparkInitially, const QString& sitesPath, QWidget* parent = nullptr);

    void SetPrompt(const QString& text);
    QString Prompt() const;

    // "Initialize" as if pressed: false (dialog stays open) when a field
    // fails its range check.
    bool OnInitialize();

    // The site the chosen entry of the site list stands for; nothing for
    // "DO NOT SEND LONG/LAT".
    std::optional<SiteRecord> ChosenSite() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void LoadSettings();
    void FillSiteList();
    void ApplyEnableRules();
    // Reads every edit field with its range check; the members change only
    // when all of them are good.
    bool ReadFields();
    void StoreList(QComboBox* list);
    void StoreField(QLineEdit* field);
    void OnCheckBox(QCheckBox* box);

    QString m_sitesPath;
    SiteChoices m_sites;
    bool m_unpark = false;
    int m_tzHours = 0;
    int m_tzMinutes = 0;
    int m_decBacklash = 0;
    int m_raBacklash = 15;

    QLabel* m_prompt = nullptr;              // 1210
    QPushButton* m_initializeButton = nullptr; // 1
    QPushButton* m_cancelButton = nullptr;   // 2
    QCheckBox* m_unparkBox = nullptr;        // 1209
    QComboBox* m_unparkFrom = nullptr;       // 1144
    QComboBox* m_site = nullptr;             // 1172
    QLineEdit* m_tzHoursField = nullptr;     // 1072
    QLineEdit* m_tzMinutesField = nullptr;   // 1059
    QCheckBox* m_setTracking = nullptr;      // 1189
    QComboBox* m_tracking = nullptr;         // 1174
    QCheckBox* m_setGuide = nullptr;         // 1175
    QComboBox* m_guide = nullptr;            // 1176
    QCheckBox* m_setButton = nullptr;        // 1181
    QComboBox* m_button = nullptr;           // 1183
    QCheckBox* m_setSlew = nullptr;          // 1177
    QComboBox* m_slew = nullptr;             // 1178
    QCheckBox* m_setDecBacklash = nullptr;   // 1180
    QLineEdit* m_decBacklashField = nullptr; // 1154
    QCheckBox* m_setRaBacklash = nullptr;    // 1182
    QLineEdit* m_raBacklashField = nullptr;  // 1153
    QCheckBox* m_enablePem = nullptr;        // 1179
};
