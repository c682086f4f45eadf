/*
 * Keeps whole-number settings in QSettings under "section/key", with flags stored as 0 or 1.
 */
#include "shell/SettingsStore.h"

#include <QSettings>

namespace SettingsStore {

int ReadInt(const QString& section, const QString& key, int defaultValue, int low, int high)
{
    const QVariant stored = QSettings().value(section + QLatin1Char('/') + key);
    if (!stored.isValid())
        return defaultValue;
    bool ok = false;
    // Going through text accepts a number stored as a string, such as " 7 ", while "7.5" fails to
    // parse and gives the default.
    const int value = stored.toString().trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return defaultValue;
    return value;
}

bool ReadFlag(const QString& section, const QString& key, bool defaultValue)
{
    return ReadInt(section, key, defaultValue ? 1 : 0, 0, 1) != 0;
}

void WriteInt(const QString& section, const QString& key, int value)
{
    QSettings().setValue(section + QLatin1Char('/') + key, value);
}

} // namespace SettingsStore
