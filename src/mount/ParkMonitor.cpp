#include "mount/ParkMonitor.h"

namespace {

constexpr int kRepeatsBeforeSteady = 2; // the count before this repeat

bool Same(const DmsValue& a, const DmsValue& b)
{
    return a.degrees == b.degrees && a.minutes == b.minutes && a.seconds == b.seconds;
}

} // namespace

void ParkMonitor::Start()
{
    m_active = true;
    m_alt = AxisWatch{};
    m_az = AxisWatch{};
}

ParkMonitor::Step ParkMonitor::OnReading(AxisWatch& axis, const DmsValue& reading)
{
    if (!m_active)
        return Step::Ignored;
    if (m_alt.steady && m_az.steady) {
        m_active = false;
        return Step::Settled;
    }
    if (Same(reading, axis.last)) {
        if (axis.count++ >= kRepeatsBeforeSteady)
            axis.steady = true;
    } else {
        axis.last = reading;
        axis.count = 0;
    }
    return Step::Watching;
}
