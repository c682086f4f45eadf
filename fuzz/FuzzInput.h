#pragma once
// Draws bytes, integers and doubles from a fuzz input. Past the end every
// draw returns zero, so any input is a complete program for a target. One
// byte in four chooses a value from a table of extremes instead of raw bytes,
// so limits, NaN, infinities and minus zero come up often.

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_pos >= m_size; }
    size_t Remaining() const { return m_size - m_pos; }

    uint8_t Byte() { return AtEnd() ? 0 : m_data[m_pos++]; }

    // Up to count bytes (fewer at the end).
    const uint8_t* Bytes(size_t count, size_t& taken)
    {
        taken = count < Remaining() ? count : Remaining();
        const uint8_t* start = m_data + m_pos;
        m_pos += taken;
        return start;
    }

    int Int()
    {
        static constexpr int kSpecial[] = {0, 1, -1, 59, 60, 90, -90, 180, 181, 359, 360, 3599, 3600,
                                          648000, 648001, 1296000, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
        const uint8_t pick = Byte();
        if (pick % 4 == 0)
            return kSpecial[(pick / 4) % (sizeof kSpecial / sizeof kSpecial[0])];
        uint32_t raw = 0;
        for (int i = 0; i < 4; ++i)
            raw = raw << 8 | Byte();
        int value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

    double Double()
    {
        static constexpr double kSpecial[] = {
            0.0, -0.0, 1.0, -1.0, 0.25, -0.25, 0.00005, -0.00005, 0.00004999, -0.00004999,
            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(), 1e52, -1e52, 9.99999999999999e52, 1e53, -1e53,
            99999.99995, 2147483648.0, -2147483649.0};
        const uint8_t pick = Byte();
        if (pick % 4 == 0)
            return kSpecial[(pick / 4) % (sizeof kSpecial / sizeof kSpecial[0])];
        uint64_t raw = 0;
        for (int i = 0; i < 8; ++i)
            raw = raw << 8 | Byte();
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
