#pragma once
// The "Pulse Guider" page: the two drift rates with their "+" and "-" steps,
// "On" and "Off", the live pulse figures, and the frame of the rate
// measuring tool (its "Start"/"Stop", time and drift fields and its pad of
// eight direction buttons). Guiding itself is the mount layer's
// GuidingService: the page reads its fields, calls the service and shows
// the figures and state the service signals.
// User-interface thread only (the engine's chains run on the timer thread).

#include "guiding/AutomationLink.h"
#include "guiding/DirectionTable.h"
#include "guiding/DriftMeasure.h"
#include "guiding/PulseGuidingEngine.h"
#include "mount/GuidingService.h"
#include "link/MountStatus.h"
#include "mount/SheetPage.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class CDirectionButton;
class PageHost;
class ManualMoveLink;
class MountLink;
struct MeasuredRates;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CMarrowtideDlg : public QWidget, public SheetPage, public AutomationPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 15;
    static constexpr double kRateStep = 0.01;
    static constexpr double kRateStepLimit = 11.99;

    // Control ids of the pad, in the order NE, N, NW, E, W, SE, S, SW.
    static constexpr int kPadIds[8] = {1161, 1080, 1157, 1083, 1082, 1158, 1081, 1159};
    static constexpr int kPadRateId = 1129;

    explicit CMarrowtideDlg(PageHost& sheet, QWidget* parent = nullptr);
    ~CMarrowtideDlg() override;

    PulseGuidingEngine& Engine() { return m_guiding.Engine(); }
    bool IsPulseRunning() const { return m_guiding.IsPulseRunning(); }
    // Guiding is switched on ("On" pressed, "Off" not yet).
    bool IsGuidingOn() const { return m_guiding.IsGuidingOn(); }

    // Controls' actions, as if the user used them.
    void OnGuidingOn();
    void OnGuidingOff();
    void OnRaUp();
    void OnRaDown();
    void OnDecUp();
    void OnDecDown();
    void OnRaFieldFocusLoss();
    void OnDecFieldFocusLoss();

    // The drift display's inputs: every accepted position reply.
    void OnDriftRa(const RaValue& ra);
    void OnDriftDec(const DecValue& dec);

    // The rate measuring tool: "Start", and "Stop" with its results dialog;
    // the rates the dialog hands back go into the rate fields (Dec, then
    // RA) and through their focus-loss actions. A rate outside -12..12 is
    // shown, refused with the field's prompt, and the rate in use stays.
    void OnMeasureStart();
    void OnMeasureStop();
    void UseMeasuredRates(const MeasuredRates& rates);
    bool IsMeasuring() const { return m_measuring; }
    const DriftMeasure& Drift() const { return m_drift; }

    // SheetPage. Going (the port still open): a held pad button is let go,
    // the measuring tool ends without results, and guiding ends as with
    // "Off" (a pending start is cancelled, the chains stop, ":Q#" and
    // ":RG2#" go out and, in offset-rate mode, the zero rates). Busy while
    // pulse guiding runs.
    void OnConnectionGoing() override;
    QString BusyMessage() const override;
    void OnRa(const RaValue& ra, const QByteArray& raw) override;
    void OnDec(const DecValue& dec, const QByteArray& raw) override;

    // The pad's buttons by control id (kPadIds) and its centre label.
    QPushButton* PadButton(int id) const;
    QLabel* PadRateLabel() const { return m_padRate; }
    QPushButton* MeasureStartButton() const { return m_measureStart; }
    QPushButton* MeasureStopButton() const { return m_measureStop; }

    // The automation object linked to this page, or none.
    // AutomationPage
    AutomationObjectLink* AutoProxy() const override { return m_autoProxy; }
    void SetAutoProxy(AutomationObjectLink* proxy) override { m_autoProxy = proxy; }


protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void OnWindowCreated();
    void OnActivated();
    bool ReadFields();
    void WriteFields();
    void StepRate(PulseGuidingEngine::Axis axis, double step);
    void OnRateFieldFocusLoss(PulseGuidingEngine::Axis axis);
    // What the guiding service signals.
    void ShowGuidingOn(bool on);
    void ShowField(PulseGuideHost::Field field, const QString& text);
    void ShowMessage(const QString& text);
    void SetDriftDisplayArmed(bool armed);

    void ApplyPadTable();
    void SetPadEnabled(bool enabled);
    void EndPadHolds();
    void EndMeasuring();
    void TakeMeasuredRate(PulseGuidingEngine::Axis axis, double rate);

    PageHost& m_sheet;
    GuidingService& m_guiding;
    std::shared_ptr<ManualMoveLink> m_moveLink;
    DirectionTable m_table;
    DriftMeasure m_drift;
    bool m_measuring = false;
    bool m_windowCreated = false;
    // The pulse timer has no real-time priority: said once on the page
    // (label "timerPriorityNote") and in the command log.
    void SayTimerPriority(const QString& text);
    AutomationObjectLink* m_autoProxy = nullptr;

    QGroupBox* m_guidingGroup = nullptr;   // 1206
    QLineEdit* m_raField = nullptr;        // 1001
    QLineEdit* m_decField = nullptr;       // 1002
    QPushButton* m_raUp = nullptr;         // 1050
    QPushButton* m_raDown = nullptr;       // 1051
    QPushButton* m_decUp = nullptr;        // 1052
    QPushButton* m_decDown = nullptr;      // 1053
    QLabel* m_raCommanded = nullptr;       // 1036
    QLabel* m_decCommanded = nullptr;      // 1037
    QPushButton* m_onButton = nullptr;     // 1004
    QPushButton* m_offButton = nullptr;    // 1005
    QLineEdit* m_guideRate = nullptr;      // 1013
    QLineEdit* m_raOn = nullptr;           // 1015
    QLineEdit* m_raOff = nullptr;          // 1016
    QLineEdit* m_raPulses = nullptr;       // 1014
    QLineEdit* m_decOn = nullptr;          // 1018
    QLineEdit* m_decOff = nullptr;         // 1019
    QLineEdit* m_decPulses = nullptr;      // 1017
    QLineEdit* m_timing = nullptr;         // timer lateness
    QPushButton* m_measureStart = nullptr; // 1006
    QPushButton* m_measureStop = nullptr;  // 1007
    QLineEdit* m_measureTime = nullptr;    // 1021
    QLineEdit* m_dRa = nullptr;            // 1011
    QLineEdit* m_dDec = nullptr;           // 1012
    CDirectionButton* m_pad[8] = {};       // kPadIds order
    QLabel* m_padRate = nullptr;           // 1129
};
