#pragma once
// Reading and writing the per-user settings store ("Veradune-Works" /
// "Marrowtide", sections as groups). A stored value that is not a whole
// number, or lies outside its range, reads as the default.

#include <QString>

namespace SettingsStore {

// "section/key" as an integer in low..high, else defaultValue.
int ReadInt(const QString& section, const QString& key, int defaultValue, int low, int high);
// 0/1 settings.
bool ReadFlag(const QString& section, const QString& key, bool defaultValue);
void WriteInt(const QString& section, const QString& key, int value);

} // namespace SettingsStore
