#pragma once
// "Marrowtide - Measured Rates Results": the rate measuring tool's totals,
// times and rates, with the two inversion boxes ("MeasureInvertRA",
// default 1, and "MeasureInvertDec", default 0, section "Settings") and the
// three "Use" buttons. The rates handed back are the ones shown, with their
// inversion. User-interface thread only.

#include "guiding/DriftMeasure.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

struct MeasuredRates {
    bool useRa = false;
    bool useDec = false;
    double raRate = 0.0;  // arc-seconds per second
    double decRate = 0.0;
};

class CMeasureResultDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Marrowtide - Measured Rates Results";

    explicit CMeasureResultDialog(const DriftMeasure::Result& measured, QWidget* parent = nullptr);

    // What the user chose; both flags clear after "Cancel" or closing.
    const MeasuredRates& Rates() const { return m_rates; }

    void OnUseBoth();
    void OnUseRa();
    void OnUseDec();
    void OnCancel();

private:
    void ShowResults();
    void OnInvertClicked();
    void Finish(bool useRa, bool useDec);

    DriftMeasure::Result m_measured;
    bool m_invertRa = true;
    bool m_invertDec = false;
    MeasuredRates m_rates;

    QLineEdit* m_raMovement = nullptr; // 1089
    QLineEdit* m_raTime = nullptr;     // 1143
    QLineEdit* m_raRate = nullptr;     // 1091
    QLineEdit* m_decMovement = nullptr; // 1086
    QLineEdit* m_decTime = nullptr;    // 1142
    QLineEdit* m_decRate = nullptr;    // 1090
    QCheckBox* m_invertRaBox = nullptr;  // 1211
    QCheckBox* m_invertDecBox = nullptr; // 1212
};
