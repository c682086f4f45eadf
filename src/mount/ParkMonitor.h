#pragma once
// The park watch: after the park go-to, the mount's altitude and azimuth are
// read every second until both have held still. A reading that repeats the
// previous one counts; once an axis has repeated three times in a row it is
// steady, and the watch ends at the first reading after both axes are
// steady (each value seen four times unchanged). A changed reading starts
// that axis's count again. Pure state machine, no timers.

#include "link/MountStatus.h"

class ParkMonitor {
public:
    enum class Step {
        Ignored,  // not watching
        Watching, // still moving, or not yet steady long enough
        Settled,  // both axes held still: the watch has ended
    };

    void Start();
    void Stop() { m_active = false; }
    bool Active() const { return m_active; }
    // Both axes' last reading repeated the one before: the mount holds still.
    bool StandsStill() const { return m_alt.count > 0 && m_az.count > 0; }

    Step OnAltitude(const DmsValue& alt) { return OnReading(m_alt, alt); }
    Step OnAzimuth(const DmsValue& az) { return OnReading(m_az, az); }

private:
    struct AxisWatch {
        DmsValue last{-1, 0, 0};
        int count = 0;
        bool steady = false;
    };
    Step OnReading(AxisWatch& axis, const DmsValue& reading);

    bool m_active = false;
    AxisWatch m_alt;
    AxisWatch m_az;
};
