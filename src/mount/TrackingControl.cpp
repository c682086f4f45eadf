#include "mount/TrackingControl.h"

#include "mount/FixedCommand.h"

TrackingControl::TrackingControl(CommandEngine& link, QObject* parent) : QObject(parent), m_link(link) {}

void TrackingControl::SetRate(int rate)
{
    if (rate < 0 || rate >= static_cast<int>(kTrackingRates.size()))
        return;
    // Pulse guiding or offset rates would keep the mount moving after the
    // stop: they end first, as the guider's "Off" does.
    if (rate == kZeroRate && m_guiding && m_guiding->IsGuidingOn())
        m_guiding->TurnGuidingOff();
    const TrackingRateEntry& entry = kTrackingRates[static_cast<size_t>(rate)];
    QueueFixedCommand(m_link, QByteArray(entry.command));
    SetLastSent(QString::fromLatin1(entry.lastSent));
}

void TrackingControl::SetLastSent(const QString& text)
{
    m_lastSent = text;
    emit lastSentChanged(text);
}
