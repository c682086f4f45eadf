#include "mount/MountLayer.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"
#include "link/ReplyForms.h"
#include "mount/FixedCommand.h"

MountLayer::MountLayer(MountLink& link, PollingControl& polling, MountSession::Connection& connection,
                       std::unique_ptr<PulseTimerService> timers)
    : m_link(link), m_session(link, m_motions, connection),
      m_guiding(link, m_motions, polling, m_session.Status(), std::move(timers)), m_park(link, m_motions, polling),
      m_tracking(link), m_pulses(link, m_motions, m_guiding),
      m_padLink(link, [this] { return &m_guiding.Engine(); })
{
    m_padLink.SetMoveHooks(
        [this] {
            m_motions.Begin(Motion::Pad, m_padWho, [this](const QString&) { ReleaseDirection(); });
        },
        [this] {
            m_motions.End(Motion::Pad);
            m_motions.MountStopped(QStringLiteral("a direction's release"));
        });
    m_tracking.SetGuiding(&m_guiding);
    m_guiding.SetParkedCheck([this] { return m_park.IsParked(); });
    // The command log tells why one motion stopped another, or was refused.
    m_motions.SetLogSink([&link](const QString& line) {
        if (CommandLog* log = link.Log())
            log->LogError(line);
    });
}

void MountLayer::StopMount(const QString& who)
{
    // The first stop is written at once: behind the queue it could wait on
    // other work, and a disconnect right after would drop it. The second
    // follows in the queue.
    m_link.WriteRaw(QByteArrayLiteral(":Q#"));
    QueueFixedCommand(m_link, QByteArrayLiteral(":Q#"));
    m_motions.MountStopped(who);
}

MotionOwner::Start MountLayer::GoToOrSync(Motion kind, const QString& who, const QList<QueuedText>& commands,
                                          MotionOwner::GoToAnswer answered)
{
    const MotionOwner::Start start = m_motions.Begin(kind, who);
    if (!start.started)
        return start;
    for (const QueuedText& command : commands) {
        m_link.QueueCommand(command.state, command.text);
        if (command.state == SENDING_MOUNT_MS) {
            m_motions.ExpectGoToAnswer(kind, [this, answered](bool accepted, const QString& reason) {
                m_motions.End(Motion::GoTo);
                if (answered)
                    answered(accepted, reason);
            });
        }
    }
    if (kind == Motion::Sync)
        m_motions.End(Motion::Sync);
    return start;
}

MountLayer::~MountLayer()
{
    // A held direction is let go; the motion owner hears nothing more.
    m_padLink.SetMoveHooks({}, {});
    ReleaseDirection();
}

bool MountLayer::PressDirection(const QByteArray& moveCommand, const QString& who)
{
    const uint8_t direction = MoveStarted(moveCommand);
    if ((direction & kMoveAll) == 0)
        return false;
    ReleaseDirection();
    m_padWho = who;
    m_heldStop = StopCommandFor(direction);
    ManualMove::Press(m_padLink, moveCommand);
    return true;
}

void MountLayer::ReleaseDirection()
{
    if (m_heldStop.isEmpty())
        return;
    const QByteArray stop = std::exchange(m_heldStop, QByteArray());
    ManualMove::Release(m_padLink, stop);
}
