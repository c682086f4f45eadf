#pragma once
// "AP Backlash Tests": the three backlash test sequences (BacklashSequence)
// with their settings, start/stop buttons and the title bar as the status
// line. Opened modally from the PEM/Other page, which suspends polling and
// the watchdog meanwhile. A running test cannot be closed; closing when idle
// queues ":Q#". User-interface thread only.

#include "tools/BacklashSequence.h"
#include "tools/StepTimer.h"
#include "mount/MotionOwner.h"

#include <QDialog>

#include <memory>

class MountOutput;
class QComboBox;
class QLineEdit;
class QPushButton;

class CBacklashTestDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 24;

    // timer: timer 13; a QtStepTimer when null.
    explicit CBacklashTestDialog(MountOutput& output, std::unique_ptr<StepTimer> timer = {},
                                 QWidget* parent = nullptr);
    ~CBacklashTestDialog() override;

    // The start/stop button of test 1, 2 or 3, as if pressed.
    void OnStartStop(int test);
    bool IsRunning() const { return m_running; }
    int RunningTest() const { return m_running ? m_sequence.Test() : 0; }
    const BacklashSequence& Sequence() const { return m_sequence; }
    QPushButton* StartButton(int test) const;
    // The connection is going: a running test is stopped with ":Q#" written
    // at once, and the dialog closes.
    void Abort();

    void done(int result) override;
    // The test declares its runs here (none: it runs undeclared, as in
    // tests of the dialog alone). Must outlive the dialog's tests.
    void SetMotionOwner(MotionOwner* motions) { m_motions = motions; }

signals:
    void helpRequested();

private:
    void BuildControls();
    std::optional<BacklashSequence::Settings> ReadSettings(int test);
    void Apply(const BacklashStep& step);
    void OnTimer();
    void StopTest();
    void FinishTest();
    void ShowIdleButtons(int test);

    MountOutput& m_output;
    std::unique_ptr<StepTimer> m_timer;
    BacklashSequence m_sequence;
    bool m_running = false;
    bool m_aborting = false;
    MotionOwner* m_motions = nullptr;
    void EndMotion();

    QComboBox* m_rate1 = nullptr;        // 1191
    QLineEdit* m_move1 = nullptr;        // 1194
    QLineEdit* m_pause1 = nullptr;       // 1197
    QComboBox* m_rate2 = nullptr;        // 1193
    QLineEdit* m_move2 = nullptr;        // 1196
    QLineEdit* m_pause2 = nullptr;       // 1198
    QComboBox* m_rate3 = nullptr;        // 1199
    QLineEdit* m_pulses3 = nullptr;      // 1201
    QLineEdit* m_duration3 = nullptr;    // 1202
    QPushButton* m_start[3] = {};        // 1192, 1195, 1200
    QPushButton* m_close = nullptr;      // 1
};
