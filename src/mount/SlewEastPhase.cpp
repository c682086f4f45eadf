#include "mount/SlewEastPhase.h"

namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr int kHalfDay = 12 * 60;

int FoldMinutes(int d)
{
    if (d < -kHalfDay)
        return d + kMinutesPerDay;
    if (d > kHalfDay)
        return d - kMinutesPerDay;
    return d;
}

} // namespace

void SlewEastPhase::Arm(int hours)
{
    m_armed = true;
    m_active = false;
    m_hours = hours;
}

std::chrono::seconds SlewEastPhase::Budget() const
{
    return std::chrono::seconds(static_cast<int>(m_remaining / 60.0 * kSecondsPerHour + 0.999) + kMarginSeconds);
}

void SlewEastPhase::Cancel()
{
    m_armed = false;
    m_active = false;
}

SlewEastPhase::Step SlewEastPhase::OnRightAscension(int hours, int minutes)
{
    const int reading = hours * 60 + minutes;
    Step step;
    if (m_armed) {
        m_armed = false;
        m_active = true;
        m_lastReading = reading;
        m_slewed = 0;
        m_remaining = m_hours * 60;
        m_reversed = false;
        m_since = m_clock();
        step.action = Action::Started;
        step.commands = {QByteArrayLiteral(":RC2#"), QByteArrayLiteral(":Me#")};
        return step;
    }
    if (!m_active)
        return step;

    m_slewed += FoldMinutes(reading - m_lastReading);
    m_lastReading = reading;
    step.slewedHours = m_slewed / 60.0;
    const QList<QByteArray> stop = {QByteArrayLiteral(":Q#"), QByteArrayLiteral(":Q#"), QByteArrayLiteral(":RC1#")};
    if (m_slewed < 0 && m_reversed && m_settling) {
        // The first reading after the turn may still show the old way
        // (the mount stops before it turns): the reference moves on.
        m_settling = false;
        m_remaining -= m_slewed;
        m_slewed = 0;
        step.action = Action::Moving;
    } else if (m_slewed < 0 && m_reversed) {
        // Turned round once already and still going west: something else
        // drives the mount (a held button, a go-to), or east and west are
        // not what they seem. It stops here.
        m_active = false;
        step.action = Action::Runaway;
        step.commands = stop;
    } else if (m_clock() - m_since > Budget()) {
        m_active = false;
        step.action = Action::TimedOut;
        step.commands = stop;
    } else if (m_slewed < 0) {
        m_reversed = true;
        m_settling = true;
        m_since = m_clock();
        // The reference moves to here and the lost distance is added.
        m_remaining -= m_slewed;
        m_slewed = 0;
        step.action = Action::Reversed;
        step.commands = {QByteArrayLiteral(":Q#"), QByteArrayLiteral(":Mw#")};
    } else if (m_slewed > m_remaining) {
        m_active = false;
        step.action = Action::Finished;
        step.commands = stop;
    } else {
        m_settling = false;
        step.action = Action::Moving;
    }
    return step;
}
