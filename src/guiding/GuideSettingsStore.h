#pragma once
// Loading and saving the pulse guiding settings (section "Settings"): the
// two rates and the four guide speed thresholds as "%lf" text, the maximum
// pulses per second, the mount type and the pulse correction as integers. A
// stored text that is not a number, or a value outside its range, loads as
// its default.
// User-interface thread only.

#include "guiding/PulseGuidingEngine.h"

struct StoredGuideSettings {
    int mountType = 0;
    GuideSettings guide;
};

// Ranges of the stored and edited values.
namespace GuideSettingsRange {
constexpr double kMaxRate = GuideSettings::kMaxRate; // rates -kMaxRate..kMaxRate
constexpr double kMax025X = 3.75;          // thresholds 0..guide speed x 15
constexpr double kMax050X = 7.5;
constexpr double kMax1X = 15.0;
constexpr double kMax12X = 180.0;
constexpr int kMinPulses = 1;
constexpr int kMaxPulses = 10;
constexpr int kMountTypeCount = 6;
} // namespace GuideSettingsRange

// The correction of a store that holds no choice (or an unknown value);
// a stored choice is kept.
inline constexpr PulseCorrection kDefaultCorrection = PulseCorrection::Smooth;

// Reads "MountType", "DecArcSecPerSec", "RaArcSecPerSec", "MaxForRate025X",
// "MaxForRate050X", "MaxForRate1X", "MaxForRate12X", "MaxPulsesPerSec" and
// "PulseCorrection".
StoredGuideSettings LoadGuideSettings();
// Writes the same eight keys in the same order.
void SaveGuideSettings(int mountType, const GuideSettings& settings);
// The mount type as stored (the Connect page keeps it there).
int StoredMountType();
// Only the pulse correction ("PulseCorrection"), stored when it is chosen.
void SavePulseCorrection(PulseCorrection correction);
// Only the rate of one axis ("RaArcSecPerSec" / "DecArcSecPerSec").
void SaveRaRate(double rate);
void SaveDecRate(double rate);
