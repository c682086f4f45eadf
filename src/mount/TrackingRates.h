#pragma once
// The four tracking rates: button caption, command (no reply) and the text
// the "Last Sent:" box shows afterwards.

#include <array>

struct TrackingRateEntry {
    const char* objectName;
    const char* caption;
    const char* command;
    const char* lastSent;
};

inline constexpr std::array<TrackingRateEntry, 4> kTrackingRates = {{
    {"siderealButton", "Sidereal", ":RT2#", "Sidereal"},
    {"solarButton", "Solar", ":RT1#", "Solar"},
    {"lunarButton", "Lunar", ":RT0#", "Lunar"},
    {"zeroButton", "Zero", ":RT9#", "Zero - Mount Stopped"},
}};
inline constexpr int kSiderealRate = 0;
inline constexpr int kZeroRate = 3;
