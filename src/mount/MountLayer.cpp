#include "mount/MountLayer.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"

MountLayer::MountLayer(MountLink& link, PollingControl& polling, MountSession::Connection& connection,
                       std::unique_ptr<PulseTimerService> timers)
    : m_link(link), m_session(link, m_motions, connection),
      m_guiding(link, m_motions, polling, m_session.Status(), std::move(timers)), m_park(link, m_motions, polling),
      m_tracking(link)
{
    m_tracking.SetGuiding(&m_guiding);
    // The command log tells why one motion stopped another, or was refused.
    m_motions.SetLogSink([&link](const QString& line) {
        if (CommandLog* log = link.Log())
            log->LogError(line);
    });
}
