#include "setup/SlewEastPhase.h"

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
        step.action = Action::Started;
        step.commands = {QByteArrayLiteral(":RC2#"), QByteArrayLiteral(":Me#")};
        return step;
    }
    if (!m_active)
        return step;

    m_slewed += FoldMinutes(reading - m_lastReading);
    m_lastReading = reading;
    step.slewedHours = m_slewed / 60.0;
    if (m_slewed < 0) {
        // The reference moves to here and the lost distance is added.
        m_remaining -= m_slewed;
        m_slewed = 0;
        step.action = Action::Reversed;
        step.commands = {QByteArrayLiteral(":Q#"), QByteArrayLiteral(":Mw#")};
    } else if (m_slewed > m_remaining) {
        m_active = false;
        step.action = Action::Finished;
        step.commands = {QByteArrayLiteral(":Q#"), QByteArrayLiteral(":Q#"), QByteArrayLiteral(":RC1#")};
    } else {
        step.action = Action::Moving;
    }
    return step;
}
