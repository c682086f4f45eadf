#include "tools/FocusButton.h"

#include "tools/MountOutput.h"

#include <QFocusEvent>

int FocusPulser::PauseAfter(int pulseCount)
{
    if (pulseCount < 5)
        return 400;
    if (pulseCount < 10)
        return 200;
    if (pulseCount < 20)
        return 100;
    if (pulseCount < 30)
        return 50;
    return 25;
}

FocusPulser::FocusPulser(MountOutput& output, StepTimer& timer, std::function<void(int)> stepped)
    : m_output(output), m_timer(timer), m_stepped(std::move(stepped))
{
    m_timer.SetHandler([this] { OnTimer(); });
}

FocusPulser::~FocusPulser()
{
    Abandon();
    m_timer.SetHandler({});
}

void FocusPulser::Configure(QByteArray moveCommand, QByteArray stopCommand, QByteArray speedCommand, int step)
{
    m_moveCommand = std::move(moveCommand);
    m_stopCommand = std::move(stopCommand);
    SetSpeed(std::move(speedCommand), step);
}

void FocusPulser::SetSpeed(QByteArray speedCommand, int step)
{
    m_speedCommand = std::move(speedCommand);
    m_step = step;
}

void FocusPulser::Press()
{
    if (m_held)
        return;
    m_held = true;
    m_pulseCount = 0;
    if (m_moving)
        return; // pressed again within a pulse: that pulse goes on and counts once
    m_moving = true;
    m_output.WriteRaw(m_speedCommand + m_moveCommand);
    m_timer.Start(kPulseMs);
}

void FocusPulser::Release()
{
    m_held = false;
    if (!m_moving)
        m_timer.Stop();
    // Moving: the pending tick ends the pulse and stops the timer.
}

void FocusPulser::Abandon()
{
    m_held = false;
    if (m_moving)
        EndPulse();
    m_timer.Stop();
}

void FocusPulser::EndPulse()
{
    m_output.WriteRaw(m_stopCommand);
    m_moving = false;
    if (m_stepped)
        m_stepped(m_step);
}

void FocusPulser::OnTimer()
{
    m_timer.Stop();
    if (m_moving) {
        EndPulse();
        if (m_held)
            m_timer.Start(PauseAfter(m_pulseCount));
        return;
    }
    if (!m_held)
        return;
    m_output.WriteRaw(m_moveCommand);
    m_moving = true;
    m_timer.Start(kPulseMs);
    ++m_pulseCount;
}

// ---------------------------------------------------------------- button

CFocusButton::CFocusButton(const QString& caption, MountOutput& output, std::function<void(int)> stepped,
                           std::unique_ptr<StepTimer> timer, QWidget* parent)
    : QPushButton(caption, parent), m_timer(std::move(timer))
{
    if (!m_timer)
        m_timer = std::make_unique<QtStepTimer>();
    m_pulser = std::make_unique<FocusPulser>(output, *m_timer, std::move(stepped));
    setAutoDefault(false);
    setAutoRepeat(false);
    // Pressing takes the focus, so that losing it can end the hold.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::pressed, this, [this] { m_pulser->Press(); });
    connect(this, &QAbstractButton::released, this, [this] { m_pulser->Release(); });
}

CFocusButton::~CFocusButton()
{
    // A focuser moving when the page goes must not run on to its end stop.
    m_pulser->Abandon();
}

void CFocusButton::Abandon()
{
    if (!m_pulser->IsHeld() && !m_pulser->IsMoving())
        return;
    m_pulser->Abandon();
    setDown(false);
}

bool CFocusButton::event(QEvent* e)
{
    // Another window (a message box, another program) took over: the
    // release will go there.
    if (e->type() == QEvent::WindowDeactivate)
        Abandon();
    return QPushButton::event(e);
}

void CFocusButton::focusOutEvent(QFocusEvent* e)
{
    Abandon();
    QPushButton::focusOutEvent(e);
}

void CFocusButton::hideEvent(QHideEvent* e)
{
    Abandon(); // the page was switched or removed
    QPushButton::hideEvent(e);
}

void CFocusButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        Abandon();
    QPushButton::changeEvent(e);
}
