#include "mount/MountLayer.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"

MountLayer::MountLayer(MountLink& link, PollingControl& polling)
    : m_link(link), m_park(link, m_motions, polling), m_tracking(link)
{
    // The command log tells why one motion stopped another, or was refused.
    m_motions.SetLogSink([&link](const QString& line) {
        if (CommandLog* log = link.Log())
            log->LogError(line);
    });
}
