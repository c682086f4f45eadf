#pragma once
// The focuser's press-and-hold buttons. FocusPulser is the schedule: a press
// writes the speed and move commands at once, every pulse lasts 40 ms and
// ends with the stop command and one step on the position count, and while
// the button stays held the pulses repeat after pauses that shrink with the
// pulse count (400, 200, 100, 50, then 25 ms). CFocusButton is the push
// button around it, which also treats every way a release can be lost
// (focus or window lost, hidden, disabled, destroyed) as a release that
// stops a moving focuser at once.
//
// User-interface thread only. The commands go straight to the port
// (MountOutput::WriteRaw), never through the queue.

#include "tools/StepTimer.h"

#include <QByteArray>
#include <QPushButton>

#include <functional>
#include <memory>

class MountOutput;

class FocusPulser {
public:
    static constexpr int kTimerId = 17;
    static constexpr int kPulseMs = 40;
    // The pause after pulse number pulseCount (counted from 0) while held.
    static int PauseAfter(int pulseCount);

    // stepped: the position count moves by the step, once per pulse.
    FocusPulser(MountOutput& output, StepTimer& timer, std::function<void(int step)> stepped);
    ~FocusPulser();
    FocusPulser(const FocusPulser&) = delete;
    FocusPulser& operator=(const FocusPulser&) = delete;

    void Configure(QByteArray moveCommand, QByteArray stopCommand, QByteArray speedCommand, int step);
    void SetSpeed(QByteArray speedCommand, int step);

    void Press();
    // The user let go: a pulse under way still lasts its 40 ms.
    void Release();
    // The release was lost (focus, window, page or connection gone): a
    // pulse under way is stopped now and counted.
    void Abandon();

    bool IsHeld() const { return m_held; }
    bool IsMoving() const { return m_moving; }
    int PulseCount() const { return m_pulseCount; }
    int Step() const { return m_step; }

private:
    void OnTimer();
    void EndPulse();

    MountOutput& m_output;
    StepTimer& m_timer;
    std::function<void(int)> m_stepped;
    QByteArray m_moveCommand;
    QByteArray m_stopCommand;
    QByteArray m_speedCommand;
    int m_step = 0;
    int m_pulseCount = 0;
    bool m_held = false;
    bool m_moving = false;
};

class CFocusButton : public QPushButton {
    Q_OBJECT
public:
    // timer: the schedule's timer; a QtStepTimer when null.
    CFocusButton(const QString& caption, MountOutput& output, std::function<void(int step)> stepped,
                 std::unique_ptr<StepTimer> timer = {}, QWidget* parent = nullptr);
    ~CFocusButton() override;

    FocusPulser& Pulser() { return *m_pulser; }
    // Ends a hold whose release will not come (the connection going).
    void Abandon();

protected:
    bool event(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    std::unique_ptr<StepTimer> m_timer;
    std::unique_ptr<FocusPulser> m_pulser;
};
