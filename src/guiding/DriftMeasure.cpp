/*
 * Measures how far the mount's reported position moves after an arming. The first reading of an
 * axis after Arm becomes its start, and later ones give display text and update the last value and
 * tick. Stop turns the stored start and last readings into movements and times, from which the
 * free functions at the end compute rates in arc-seconds per second.
 */
#include "guiding/DriftMeasure.h"

#include <cstdlib>

void DriftMeasure::Arm()
{
    m_armedAt = m_clock();
    m_armed = true;
    m_ra.started = false;
    m_dec.started = false;
}

// Rounds to the nearest tick: 249 ms gives 2 and 250 ms gives 3.
std::uint32_t DriftMeasure::ClockTicks() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - m_armedAt).count();
    return elapsed <= 0 ? 0u : static_cast<std::uint32_t>((elapsed + 50) / 100);
}

int DriftMeasure::RaTenths(const RaValue& ra)
{
    return ra.tenths + 10 * (ra.seconds + 60 * ra.minutes + 3600 * (ra.hours % 24));
}

// The sign comes from the south flag, since zero degrees cannot carry one: 0 degrees 30 minutes
// south gives -1800.
int DriftMeasure::DecArcSeconds(const DecValue& dec)
{
    const int magnitude = dec.seconds + 60 * dec.minutes + 3600 * std::abs(dec.degrees);
    return dec.south ? -magnitude : magnitude;
}

// From 23:59:59 (863990) to 00:00:01 (10) the raw delta is -863980, and adding a day gives 20
// tenths. A jump of five hours, 180000, is no near-midnight crossing and stays as it is.
int DriftMeasure::WrapRaDelta(int delta)
{
    if (delta > kTwoHoursTenths && delta - kDayTenths > -kTwoHoursTenths)
        return delta - kDayTenths;
    if (delta < -kTwoHoursTenths && delta + kDayTenths < kTwoHoursTenths)
        return delta + kDayTenths;
    return delta;
}

std::optional<QString> DriftMeasure::OnRa(const RaValue& ra, std::uint32_t tick, bool pulseRunning)
{
    if (!m_armed)
        return std::nullopt;
    const int t = RaTenths(ra);
    if (!m_ra.started) {
        m_ra = {true, t, t, tick, tick};
        return std::nullopt;
    }
    const int delta = WrapRaDelta(t - m_ra.start);
    QString text;
    if (pulseRunning) {
        // Arc-seconds per second over the whole time since the start.
        const double rate = tick ? delta * 15.0 / tick : 0.0;
        text = QString::asprintf("%.5lf \"/S", rate);
    } else {
        // One tenth of a second of time is 1.5 arc-seconds, so a delta of 20 shows as 30.0.
        text = QString::asprintf("%.1lf \"", delta * 1.5);
    }
    m_ra.last = t;
    m_ra.lastTick = tick;
    return text;
}

std::optional<QString> DriftMeasure::OnDec(const DecValue& dec, std::uint32_t tick, bool pulseRunning)
{
    if (!m_armed)
        return std::nullopt;
    const int v = DecArcSeconds(dec);
    if (!m_dec.started) {
        m_dec = {true, v, v, tick, tick};
        return std::nullopt;
    }
    QString text;
    if (pulseRunning) {
        const double rate = tick ? (v - m_dec.start) * 10.0 / tick : 0.0;
        text = QString::asprintf("%.5lf \"/S", rate);
    } else {
        text = QString::asprintf("%d \"", v - m_dec.start);
    }
    m_dec.last = v;
    m_dec.lastTick = tick;
    return text;
}

// Times run from the axis's first reading, not from Arm. An axis with only its start reading gives
// 0 movement over 0 ticks.
DriftMeasure::Result DriftMeasure::Stop()
{
    m_armed = false;
    Result result;
    if (m_dec.started) {
        result.decTicks = static_cast<int>(m_dec.lastTick - m_dec.startTick);
        result.decMovement = m_dec.last - m_dec.start;
    }
    if (m_ra.started) {
        result.raTicks = static_cast<int>(m_ra.lastTick - m_ra.startTick);
        result.raMovement = WrapRaDelta(m_ra.last - m_ra.start);
    }
    return result;
}

// 1.5 arc-seconds per tenth and 10 ticks per second make the factor 15: 20 tenths over 100 ticks
// is 3 arc-seconds per second. The zero test keeps inversion from producing a negative zero.
double MeasuredRaRate(int raMovementTenths, int raTicks, bool invert)
{
    const double rate = raTicks != 0 ? raMovementTenths * 15.0 / raTicks : 0.0;
    return invert && rate != 0.0 ? -rate : rate;
}

double MeasuredDecRate(long decMovementArcsec, int decTicks, bool invert)
{
    const double rate = decTicks != 0 ? decMovementArcsec * 10.0 / decTicks : 0.0;
    return invert && rate != 0.0 ? -rate : rate;
}
