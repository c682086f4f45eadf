#pragma once
// The "Pulse Guider" page: the two drift rates with their "+" and "-" steps,
// "On" and "Off", the live pulse figures, and the frame of the rate
// measuring tool (its "Start"/"Stop", time and drift fields and its pad of
// eight direction buttons). The page owns the pulse guiding engine and the
// pulse timer service; it only reads its fields and calls the engine, which
// fills the status fields through PulseGuideHost.
// User-interface thread only (the engine's chains run on the timer thread).

#include "guiding/AutomationLink.h"
#include "guiding/DirectionTable.h"
#include "guiding/DriftMeasure.h"
#include "guiding/PulseGuidingEngine.h"
#include "link/MountStatus.h"
#include "mount/TrackingControl.h"
#include "shell/SheetPage.h"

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

class CMarrowtideDlg : public QWidget,
                       public SheetPage,
                       public AutomationPage,
                       private PulseGuideHost,
                       private GuidingSwitch {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 15;
    static constexpr double kRateStep = 0.01;
    static constexpr double kRateStepLimit = 11.99;

    // Control ids of the pad, in the order NE, N, NW, E, W, SE, S, SW.
    static constexpr int kPadIds[8] = {1161, 1080, 1157, 1083, 1082, 1158, 1081, 1159};
    static constexpr int kPadRateId = 1129;

    // timers: the pulse timer service to use; the precise service when null.
    explicit CMarrowtideDlg(PageHost& sheet, std::unique_ptr<PulseTimerService> timers = {},
                            QWidget* parent = nullptr);
    ~CMarrowtideDlg() override;

    PulseGuidingEngine& Engine() { return *m_engine; }
    bool IsPulseRunning() const { return m_engine->IsPulseRunning(); }
    // Guiding is switched on ("On" pressed, "Off" not yet).
    bool IsGuidingOn() const override { return m_guidingOn; }

    // Main window: timer 4 expired.
    void StartPulseGuiding() { m_engine->StartPulseGuiding(); }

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

    // Where the engine's messages go; the default shows a message box.
    using MessageSink = std::function<void(const QString&)>;
    void SetMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }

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
    void RestoreControlsAfterOff();
    // "Off"; reportStop: tell the motion owner the mount was stopped (not
    // when another motion turns guiding off, nor when the connection goes).
    void GuidingOff(bool reportStop);

    // GuidingSwitch: a zero tracking rate turns guiding off first.
    void TurnGuidingOff() override { OnGuidingOff(); }

    // PulseGuideHost
    void ShowField(Field field, const QString& text) override;
    void ShowMessage(const QString& text) override;
    void SetPageTimerRunning(bool running) override;
    void RequestDelayedStart() override;
    void CancelDelayedStart() override;
    bool PierSideEast() const override;
    void SetDriftDisplayArmed(bool armed) override;

    void ApplyPadTable();
    void SetPadEnabled(bool enabled);
    void EndPadHolds();
    void EndMeasuring();
    void TakeMeasuredRate(PulseGuidingEngine::Axis axis, double rate);

    PageHost& m_sheet;
    std::unique_ptr<PulseTimerService> m_timers;
    std::unique_ptr<PulseGuideOutput> m_output;
    std::unique_ptr<PulseGuidingEngine> m_engine;
    std::shared_ptr<ManualMoveLink> m_moveLink;
    DirectionTable m_table;
    DriftMeasure m_drift;
    bool m_measuring = false;
    QTimer m_pageTimer; // id 15
    MessageSink m_messageSink;
    bool m_windowCreated = false;
    bool m_guidingOn = false;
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
