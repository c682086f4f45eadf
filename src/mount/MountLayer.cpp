#include "mount/MountLayer.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"

MountLayer::MountLayer(MountLink& link, PollingControl& polling, const MountStatus& status,
                       std::unique_ptr<PulseTimerService> timers)
    : m_link(link), m_guiding(link, m_motions, polling, status, std::move(timers)), m_park(link, m_motions, polling),
      m_tracking(link)
{
    m_tracking.SetGuiding(&m_guiding);
    // The command log tells why one motion stopped another, or was refused.
    m_motions.SetLogSink([&link](const QString& line) {
        if (CommandLog* log = link.Log())
            log->LogError(line);
    });
}
