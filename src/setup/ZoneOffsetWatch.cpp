/*
 * Keeps one stored record of the last time-zone offset sent to the mount, together with the
 * computer's own UTC offset at that moment. RecordSent() writes it, LastSent() reads it back, and
 * Warning() compares it with the computer's offset at the time passed in, then works out the
 * offset to send instead. Nothing is cached between calls: each one goes back to the settings
 * store.
 */
#include "setup/ZoneOffsetWatch.h"

#include <QDateTime>
#include <QSettings>

#include <cstdlib>
#include <ctime>

namespace ZoneOffsetWatch {

namespace {

// These five keys make up one record. LastSent() takes it as present only when the hours and the
// computer's offset are there; another key that is missing reads as 0.
const QString kHours = QStringLiteral("Settings/TzSentHours");
const QString kMinutes = QStringLiteral("Settings/TzSentMinutes");
const QString kPcOffset = QStringLiteral("Settings/TzSentPcOffset");
const QString kPcDaylight = QStringLiteral("Settings/TzSentPcDaylight");
const QString kSentAt = QStringLiteral("Settings/TzSentTime");

// Drops the sign and any odd seconds: 3600 gives "an hour", 5400 "1 h 30 min" and 1800 "30
// minutes".
QString Span(long seconds)
{
    seconds = std::labs(seconds);
    const long hours = seconds / 3600;
    const long minutes = seconds % 3600 / 60;
    if (minutes == 0)
        return hours == 1 ? QStringLiteral("an hour") : QStringLiteral("%1 hours").arg(hours);
    if (hours == 0)
        return QStringLiteral("%1 minutes").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
}

QString Describe(const PcOffset& offset)
{
    return QStringLiteral("%1, %2").arg(FormatUtcOffset(offset.seconds),
                                        offset.daylightSaving ? QStringLiteral("daylight saving time")
                                                              : QStringLiteral("standard time"));
}

// The offset a mount keeps is the time to add to local time to get UTC
// (west positive), its sign standing for the minutes too: the one to send
// after the computer's offset from UTC changed by pcChange seconds.
QString CorrectedOffset(const SentOffset& sent, long pcChange, QString* before)
{
    // The sign is taken off the hours and put back on the sum, so -5 and 30 become -330 minutes;
    // adding them directly would give -270.
    const long sign = sent.hours < 0 ? -1 : 1;
    const long old = sign * (std::labs(sent.hours) * 60L + sent.minutes);
    const auto text = [](long minutes) {
        // The sign is printed apart from the hours because -30 / 60 is 0 in integer division, and
        // -30 has to read "-0:30".
        const long magnitude = std::labs(minutes);
        return QString::asprintf("%s%ld:%02ld", minutes < 0 ? "-" : "", magnitude / 60, magnitude % 60);
    };
    *before = text(old);
    // The sent value counts west and the computer's change counts east, hence the minus: -60
    // minutes with a change of +3600 s becomes -120, shown as "-2:00".
    return text(old - pcChange / 60);
}

} // namespace

PcOffset PcOffsetAt(std::chrono::system_clock::time_point t)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC. A negative tm_isdst means unknown and counts here as
    // standard time.
    return {local.tm_gmtoff, local.tm_isdst > 0};
}

QString FormatUtcOffset(long seconds)
{
    const long magnitude = std::labs(seconds);
    return QString::asprintf("UTC%c%02ld:%02ld", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

std::optional<SentOffset> LastSent()
{
    const QSettings store;
    if (!store.contains(kPcOffset) || !store.contains(kHours))
        return std::nullopt;
    SentOffset sent;
    sent.hours = store.value(kHours).toInt();
    sent.minutes = store.value(kMinutes).toInt();
    sent.pc.seconds = store.value(kPcOffset).toLongLong();
    sent.pc.daylightSaving = store.value(kPcDaylight).toInt() != 0;
    sent.sentAt = store.value(kSentAt).toLongLong();
    return sent;
}

void RecordSent(int hours, int minutes, std::chrono::system_clock::time_point now, bool userChoice)
{
    const auto last = LastSent();
    // Writing here would replace the stored computer offset with today's, and Warning() would fall
    // silent while the mount still holds the old value.
    if (!userChoice && last && last->hours == hours && last->minutes == minutes)
        return; // the same offset again: it still stands for the time it was chosen
    const PcOffset pc = PcOffsetAt(now);
    QSettings store;
    store.setValue(kHours, hours);
    store.setValue(kMinutes, minutes);
    store.setValue(kPcOffset, static_cast<qint64>(pc.seconds));
    store.setValue(kPcDaylight, pc.daylightSaving ? 1 : 0);
    store.setValue(kSentAt, static_cast<qint64>(std::chrono::system_clock::to_time_t(now)));
}

QString Warning(std::chrono::system_clock::time_point now)
{
    const auto sent = LastSent();
    if (!sent)
        return {};
    const PcOffset today = PcOffsetAt(now);
    // Only the seconds decide; a changed daylight flag alone gives no warning.
    if (today.seconds == sent->pc.seconds)
        return {};
    const QString when = QDateTime::fromSecsSinceEpoch(sent->sentAt).toString(QStringLiteral("d MMM yyyy"));
    const long change = today.seconds - sent->pc.seconds;
    QString before;
    const QString after = CorrectedOffset(*sent, change, &before);
    return QStringLiteral("Daylight saving: the PC's clock is now at %1; when the time zone offset was last sent "
                          "(%2) it was at %3. With that offset the mount's UTC, and so its sidereal time, is %4 off once "
                          "its clock is set from the PC: change the Time Zone Offset by %4 (from %5 to %6), press "
                          "\"Set Time Zone Offset\", then \"Set Time to PC Time\".")
        .arg(Describe(today), when, Describe(sent->pc), Span(change), before, after);
}

} // namespace ZoneOffsetWatch
