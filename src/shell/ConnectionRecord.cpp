#include "shell/ConnectionRecord.h"

#include "link/CommandLog.h"
#include "link/NightRecord.h"
#include "setup/ZoneOffsetWatch.h"
#include "shell/SettingsStore.h"

#include <QDateTime>

namespace ConnectionRecord {

int NightsKept()
{
    return SettingsStore::ReadInt(QStringLiteral("Settings"), QStringLiteral("RecordNights"),
                                  NightRecord::kDefaultNights, 0, 3650);
}

void Begin(CommandLog& log, const QString& device, std::chrono::system_clock::time_point now)
{
    const int nights = NightsKept();
    if (nights > 0) {
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        // "Settings/RecordLimitMB": the bound of one night's records.
        const int limitMb = SettingsStore::ReadInt(QStringLiteral("Settings"), QStringLiteral("RecordLimitMB"),
                                                   static_cast<int>(NightRecord::kDefaultLimitBytes / (1024 * 1024)), 1,
                                                   100000);
        log.StartRecord(NightRecord::DefaultFolder(), device, nights, start, qint64(limitMb) * 1024 * 1024);
    }
    const QString warning = ZoneOffsetWatch::Warning(now);
    if (!warning.isEmpty())
        log.LogError(warning);
}

void End(CommandLog& log)
{
    log.EndRecord();
}

} // namespace ConnectionRecord
