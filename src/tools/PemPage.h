#pragma once
// The "PEM/Other" page: periodic error memory (on, off, record with its
// clock), the focuser's press-and-hold buttons with the position count, the
// reticle brightness, the RA and Dec backlash values, and the backlash test
// dialog, during which the main window suspends polling and its watchdog.
// User-interface thread only.

#include "mount/SheetPage.h"
#include "tools/MountOutput.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class CBacklashTestDialog;
class CFocusButton;
class PageHost;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CPemDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 13;
    static constexpr int kRecordTimerId = 11;
    static constexpr int kRecordPeriodMs = 1000;
    static constexpr int kMaxBacklash = 300;
    static constexpr int kDefaultRaBacklash = 15;
    static constexpr int kDefaultDecBacklash = 0;
    enum FocusSpeed { Slow = 0, Fast = 1 };

    explicit CPemDialog(PageHost& sheet, QWidget* parent = nullptr);
    ~CPemDialog() override;

    // Controls' actions, as if the user used them.
    void OnPemOn();
    void OnPemOff();
    void OnPemRecord();
    void OnStopTimer();
    void OnReticleUp();
    void OnReticleDown();
    void OnFocusSpeed(FocusSpeed speed);
    void OnResetPosition();
    void OnRaBacklashFocusLoss();
    void OnDecBacklashFocusLoss();
    void OnSetDec();
    void OnSetRa();
    void OnBacklashTests();

    // "Last Sent:", also written by the mount initialization ("ON", "off").
    void SetLastSent(const QString& text);
    QString LastSent() const;
    int FocusPosition() const { return m_focusPosition; }
    int RecordSeconds() const { return m_recordSeconds; }
    int RaBacklash() const { return m_raBacklash; }
    int DecBacklash() const { return m_decBacklash; }
    CFocusButton* FocusPlus() const { return m_focusPlus; }
    CFocusButton* FocusMinus() const { return m_focusMinus; }
    // The open backlash test dialog, or nullptr.
    CBacklashTestDialog* BacklashTestDialog() const;
    bool IsRecordTimerRunning() const { return m_recordTimer.isActive(); }

    // SheetPage
    void OnConnectionGoing() override;
    int HelpContext(int tableContext) const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void LoadSettings();
    void OnActivated();
    void OnRecordTick();
    void ShowRecordTime();
    void ShowFocusPosition();
    void ConfigureFocusSpeed();
    void EndRecordTimer();
    void OnTestDialogFinished();
    // Pulse guiding, a countdown or a park runs on another page.
    bool OtherWorkRunning() const;
    bool PulseGuidingRunning() const;
    // The main window's switch that suspends polling and the watchdog.
    void SetBacklashTestOpen(bool open);
    bool IsBacklashTestOpen() const;

    PageHost& m_sheet;
    LinkMountOutput m_output;
    QTimer m_recordTimer; // id 11
    bool m_firstShown = false;

    int m_focusSpeed = Slow;
    int m_raBacklash = kDefaultRaBacklash;
    int m_decBacklash = kDefaultDecBacklash;
    int m_focusPosition = 0;
    int m_recordSeconds = 0;
    QPointer<CBacklashTestDialog> m_testDialog;

    QPushButton* m_pemOn = nullptr;          // 1033
    QPushButton* m_pemOff = nullptr;         // 1034
    QLineEdit* m_lastSent = nullptr;         // 1059
    QPushButton* m_pemRecord = nullptr;      // 1032
    QPushButton* m_stopTimer = nullptr;      // 1037
    QLineEdit* m_recordTime = nullptr;       // 1045
    QRadioButton* m_slow = nullptr;          // 1146
    QRadioButton* m_fast = nullptr;          // 1147
    CFocusButton* m_focusPlus = nullptr;     // 1149
    CFocusButton* m_focusMinus = nullptr;    // 1150
    QLineEdit* m_position = nullptr;         // 1198
    QPushButton* m_resetPosition = nullptr;  // 1199
    QPushButton* m_reticleUp = nullptr;      // 1151
    QPushButton* m_reticleDown = nullptr;    // 1152
    QLineEdit* m_decBacklashField = nullptr; // 1154
    QPushButton* m_setDec = nullptr;         // 1155
    QLineEdit* m_raBacklashField = nullptr;  // 1153
    QPushButton* m_setRa = nullptr;          // 1156
    QPushButton* m_backlashTests = nullptr;  // 1190
};
