#include "guiding/GuideSettingsStore.h"

#include "shell/FieldValidation.h"

#include <QSettings>

namespace {

const QString kSection = QStringLiteral("Settings/");

// A missing, unreadable or out-of-range entry gives the default; it is not pulled to the nearest
// limit. An empty result from the check means the text was accepted and value was filled in.
double ReadDouble(QSettings& store, const char* key, double defaultValue, double low, double high)
{
    const QVariant stored = store.value(kSection + QLatin1String(key));
    if (!stored.isValid())
        return defaultValue;
    double value = 0.0;
    if (!CheckDoubleText(stored.toString(), low, high, &value).isEmpty())
        return defaultValue;
    return value;
}

int ReadInt(QSettings& store, const char* key, int defaultValue, int low, int high)
{
    const QVariant stored = store.value(kSection + QLatin1String(key));
    if (!stored.isValid())
        return defaultValue;
    int value = 0;
    if (!CheckIntText(stored.toString(), low, high, &value).isEmpty())
        return defaultValue;
    return value;
}

// Stored as text with six decimals, so 0.1234567 comes back as 0.123457.
void WriteDouble(QSettings& store, const char* key, double value)
{
    store.setValue(kSection + QLatin1String(key), QString::asprintf("%lf", value));
}

} // namespace

StoredGuideSettings LoadGuideSettings()
{
    using namespace GuideSettingsRange;
    QSettings store;
    StoredGuideSettings s;
    const GuideSettings d;
    s.mountType = ReadInt(store, "MountType", 0, 0, kMountTypeCount - 1);
    s.guide.decRate = ReadDouble(store, "DecArcSecPerSec", d.decRate, -kMaxRate, kMaxRate);
    s.guide.raRate = ReadDouble(store, "RaArcSecPerSec", d.raRate, -kMaxRate, kMaxRate);
    s.guide.maxForRate025X = ReadDouble(store, "MaxForRate025X", d.maxForRate025X, 0.0, kMax025X);
    s.guide.maxForRate050X = ReadDouble(store, "MaxForRate050X", d.maxForRate050X, 0.0, kMax050X);
    s.guide.maxForRate1X = ReadDouble(store, "MaxForRate1X", d.maxForRate1X, 0.0, kMax1X);
    s.guide.maxForRate12X = ReadDouble(store, "MaxForRate12X", d.maxForRate12X, 0.0, kMax12X);
    s.guide.maxPulsesPerSec = ReadInt(store, "MaxPulsesPerSec", d.maxPulsesPerSec, kMinPulses, kMaxPulses);
    // A store that holds no choice gets "Smooth": the once-a-second
    // correction swings the motion per second over a 10-second cycle.
    s.guide.correction = static_cast<PulseCorrection>(ReadInt(store, "PulseCorrection", int(kDefaultCorrection),
                                                              int(PulseCorrection::OnceASecond),
                                                              int(PulseCorrection::Smooth)));
    return s;
}

// The pulse correction is not written here. A caller that changes it must also call
// SavePulseCorrection, or the next load brings back the earlier choice.
void SaveGuideSettings(int mountType, const GuideSettings& settings)
{
    QSettings store;
    store.setValue(kSection + QLatin1String("MountType"), mountType);
    WriteDouble(store, "DecArcSecPerSec", settings.decRate);
    WriteDouble(store, "RaArcSecPerSec", settings.raRate);
    WriteDouble(store, "MaxForRate025X", settings.maxForRate025X);
    WriteDouble(store, "MaxForRate050X", settings.maxForRate050X);
    WriteDouble(store, "MaxForRate1X", settings.maxForRate1X);
    WriteDouble(store, "MaxForRate12X", settings.maxForRate12X);
    store.setValue(kSection + QLatin1String("MaxPulsesPerSec"), settings.maxPulsesPerSec);
}

// Uses the same key, default and range as LoadGuideSettings, and the two must stay alike to agree
// on the mount type.
int StoredMountType()
{
    QSettings store;
    return ReadInt(store, "MountType", 0, 0, GuideSettingsRange::kMountTypeCount - 1);
}

void SavePulseCorrection(PulseCorrection correction)
{
    QSettings store;
    store.setValue(kSection + QLatin1String("PulseCorrection"), int(correction));
}

// Writes just this key, so a new rate can be stored without having the thresholds or mount type at
// hand.
void SaveRaRate(double rate)
{
    QSettings store;
    WriteDouble(store, "RaArcSecPerSec", rate);
}

void SaveDecRate(double rate)
{
    QSettings store;
    WriteDouble(store, "DecArcSecPerSec", rate);
}
