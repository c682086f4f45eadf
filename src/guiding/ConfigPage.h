#pragma once
// The "MT Config" page: the four guide speed thresholds and the maximum
// pulses per second that shape the pulse plans, and the correction that
// keeps the pulses on the rate. A field losing the focus re-reads all five,
// hands them to the engine and stores the guide settings; "Use Defaults"
// only fills the fields. The correction is handed over and stored the
// moment it is chosen; it takes effect at the next start of guiding.
// User-interface thread only.

#include "guiding/PulseGuidingEngine.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

class CConfigureDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 14;

    explicit CConfigureDialog(PulseGuidingEngine& engine, QWidget* parent = nullptr);

    // The main window copies the engine's loaded values in at start-up; they
    // fill the fields when the page is shown.
    void SetMembers(const GuideSettings& settings);
    const GuideSettings& Members() const { return m_members; }

    // Controls' actions, as if the user used them.
    void OnUseDefaults();
    void OnFieldFocusLoss();
    void OnCorrectionChosen(int index);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool ReadFields();
    void WriteFields();

    PulseGuidingEngine& m_engine;
    // Thresholds, maximum pulses and correction; the rates are not used here.
    GuideSettings m_members;
    bool m_windowCreated = false;

    QLineEdit* m_max025X = nullptr;     // 1019
    QLineEdit* m_max050X = nullptr;     // 1020
    QLineEdit* m_max1X = nullptr;       // 1021
    QLineEdit* m_max12X = nullptr;      // 1022
    QLineEdit* m_maxPulses = nullptr;   // 1023
    QComboBox* m_correction = nullptr;  // "As designed", "Smooth"
    QPushButton* m_useDefaults = nullptr; // 1060
};
