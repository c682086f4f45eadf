/*
 * Writes the commands of a hand-driven move and keeps them in step with pulse guiding. Press marks
 * the move active, stops a running pulse, then writes the button rate and the move; Release writes
 * the stop and the guide rate, then clears the mark. MountManualMoveLink carries these steps out
 * on the mount link and the engine its finder returns.
 */
#include "guiding/ManualMove.h"

#include "guiding/PulseGuidingEngine.h"
#include "link/MountLink.h"

#include <chrono>
#include <thread>

ManualMoveLink::~ManualMoveLink() = default;

namespace ManualMove {

// Rate and move form one text, so they go out in a single write with the rate first.
QByteArray PressText(const QByteArray& buttonRateCommand, const QByteArray& moveCommand)
{
    return buttonRateCommand + moveCommand;
}

QByteArray ReleaseText(const QByteArray& stopCommand, const QByteArray& guideRateCommand)
{
    return stopCommand + guideRateCommand;
}

void Press(ManualMoveLink& link, const QByteArray& moveCommand)
{
    link.SetManualMoveActive(true);
    if (link.PulseRunning())
        link.WriteRaw(QByteArrayLiteral(":Q#"));
    link.WriteRaw(PressText(link.ButtonRateCommand(), moveCommand));
    link.MoveStarted();
}

void Release(ManualMoveLink& link, const QByteArray& stopCommand)
{
    link.WriteRaw(ReleaseText(stopCommand, link.GuideRateCommand()));
    // The move stays marked active until the guide rate is queued again and the wait there is
    // over.
    if (link.PulseRunning())
        link.RequeuePulseGuideRate();
    link.SetManualMoveActive(false);
    link.MoveStopped();
}

} // namespace ManualMove

MountManualMoveLink::MountManualMoveLink(MountLink& link, EngineFinder engine)
    : m_link(link), m_engine(std::move(engine))
{
}

void MountManualMoveLink::WriteRaw(const QByteArray& text)
{
    m_link.WriteRaw(text);
}

QByteArray MountManualMoveLink::ButtonRateCommand() const
{
    return m_link.m_buttonRateCommand;
}

QByteArray MountManualMoveLink::GuideRateCommand() const
{
    return m_link.m_guideRateCommand;
}

void MountManualMoveLink::SetManualMoveActive(bool active)
{
    if (active)
        m_link.BeginManualMove();
    else
        m_link.ManualMoveActive.store(false);
}

bool MountManualMoveLink::PulseRunning() const
{
    // The engine is looked up on every call; no finder or no engine counts as no pulse running.
    const PulseGuidingEngine* engine = m_engine ? m_engine() : nullptr;
    return engine && engine->IsPulseRunning();
}

// Empty functions switch the reports off.
void MountManualMoveLink::SetMoveHooks(std::function<void()> started, std::function<void()> stopped)
{
    m_started = std::move(started);
    m_stopped = std::move(stopped);
}

void MountManualMoveLink::MoveStarted()
{
    if (m_started)
        m_started();
}

void MountManualMoveLink::MoveStopped()
{
    if (m_stopped)
        m_stopped();
}

void MountManualMoveLink::RequeuePulseGuideRate()
{
    if (PulseGuidingEngine* engine = m_engine ? m_engine() : nullptr)
        engine->SendGuideRate(engine->GuideRateMultiple);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
