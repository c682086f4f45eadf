#pragma once
// Moving the mount by hand: what a direction button writes when it is
// pressed and when it is released, and what it needs of the application
// for that. The press and the release are each one raw write (bypassing the
// command queue, so motion starts and stops at once):
//   press:   [":Q#" first, as its own write, while pulse guiding runs]
//            button-rate command + move command, e.g. ":RC1#:Mn#:Me#"
//   release: stop command + guide-rate command, e.g. ":Q#:RG2#"
//            [then, while pulse guiding runs, the engine's guide speed is
//            queued again, since the pulse chains need it]
// ManualMoveActive is set from the press to the release; while it is set
// the pulse chains keep their timing but write nothing.
//
// User-interface thread only (ManualMoveActive is also read by the pulse
// timer thread; it is a std::atomic on the mount link).

#include <QByteArray>

#include <functional>

class MountLink;
class PulseGuidingEngine;

class ManualMoveLink {
public:
    virtual ~ManualMoveLink();
    // One write to the port; nothing when no port is open.
    virtual void WriteRaw(const QByteArray& text) = 0;
    // The current button rate's and guide rate's command texts (may be
    // empty before any rate was chosen).
    virtual QByteArray ButtonRateCommand() const = 0;
    virtual QByteArray GuideRateCommand() const = 0;
    virtual void SetManualMoveActive(bool active) = 0;
    // Pulse guiding is running (its chains may write).
    virtual bool PulseRunning() const = 0;
    // Queue the pulse engine's guide speed again (pulse guiding running),
    // then give the line 10 ms.
    virtual void RequeuePulseGuideRate() = 0;
    // The move began (after its press was written) and ended (after its
    // stop was written): the motion owner hears of both.
    virtual void MoveStarted() {}
    virtual void MoveStopped() {}
};

namespace ManualMove {

QByteArray PressText(const QByteArray& buttonRateCommand, const QByteArray& moveCommand);
QByteArray ReleaseText(const QByteArray& stopCommand, const QByteArray& guideRateCommand);

// The whole press and release sequences.
void Press(ManualMoveLink& link, const QByteArray& moveCommand);
void Release(ManualMoveLink& link, const QByteArray& stopCommand);

} // namespace ManualMove

// The application's mount link and the pulse guiding engine, found when
// needed (the engine's page may be made after the pad's page).
class MountManualMoveLink final : public ManualMoveLink {
public:
    using EngineFinder = std::function<PulseGuidingEngine*()>;
    MountManualMoveLink(MountLink& link, EngineFinder engine);

    void WriteRaw(const QByteArray& text) override;
    QByteArray ButtonRateCommand() const override;
    QByteArray GuideRateCommand() const override;
    void SetManualMoveActive(bool active) override;
    bool PulseRunning() const override;
    void RequeuePulseGuideRate() override;
    void MoveStarted() override;
    void MoveStopped() override;
    // What the page does when a move starts and stops (its claim with the
    // motion owner); none by default.
    void SetMoveHooks(std::function<void()> started, std::function<void()> stopped);

private:
    std::function<void()> m_started;
    std::function<void()> m_stopped;
    MountLink& m_link;
    EngineFinder m_engine;
};
