#include "setup/MountClock.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// "%d" as the C library scans it.
std::optional<int> ScanInt(const QByteArray& text, qsizetype& at)
{
    while (at < text.size() && (text.at(at) == ' ' || text.at(at) == '\t'))
        ++at;
    qsizetype end = at;
    if (end < text.size() && (text.at(end) == '+' || text.at(end) == '-'))
        ++end;
    const qsizetype digits = end;
    while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
        ++end;
    // Nine digits fit an int whatever they are; a longer run is refused rather than allowed to
    // overflow.
    if (end == digits || end - digits > 9)
        return std::nullopt;
    const int value = text.mid(at, end - at).toInt();
    at = end;
    return value;
}

// "%d:%d:%d.%d": the numbers read before the first mismatch.
int ScanTime(const QByteArray& text, int values[4])
{
    static constexpr char kSeparators[] = {':', ':', '.'};
    qsizetype at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // A wrong separator ends the scan with the count so far: "12:34:56#" gives 3, as "#"
            // stands where "." is expected.
            if (at >= text.size() || text.at(at) != kSeparators[i - 1])
                return i;
            ++at;
        }
        const auto value = ScanInt(text, at);
        if (!value)
            return i;
        values[i] = *value;
    }
    return 4;
}

std::tm LocalTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

} // namespace

std::optional<ClockTime> ReadMountTimeReply(const QByteArray& reply)
{
    int v[4] = {};
    // The tenths are required, so "12:34:56.7#" is accepted and "12:34:56#" is not. Text after the
    // fourth number is ignored.
    if (ScanTime(reply, v) != 4)
        return std::nullopt;
    if (v[0] < 0 || v[1] < 0 || v[1] > 59 || v[2] < 0 || v[2] > 59 || v[3] < 0 || v[3] > 9)
        return std::nullopt;
    // An hour of 24 or more wraps into the day, so 24 becomes 0.
    return ClockTime{v[0] % 24, v[1], v[2], v[3]};
}

QString FormatClock(const ClockTime& time)
{
    return QString::asprintf("%02d:%02d:%02d", time.hours, time.minutes, time.seconds);
}

// Carries through minutes and hours, so 23:59:59 becomes 00:00:00; the tenths stay as they were.
ClockTime AddOneSecond(ClockTime time)
{
    if (++time.seconds >= 60) {
        time.seconds = 0;
        if (++time.minutes >= 60) {
            time.minutes = 0;
            time.hours = (time.hours + 1) % 24;
        }
    }
    return time;
}

std::optional<TimeZoneReading> ReadTimeZoneReply(const QByteArray& reply)
{
    int v[4] = {};
    // Two numbers are enough here: "-3:30#" gives -3 and 30.
    if (ScanTime(reply, v) < 2)
        return std::nullopt;
    if (v[0] < -11 || v[0] > 23 || v[1] < 0 || v[1] > 59)
        return std::nullopt;
    return TimeZoneReading{v[0], v[1]};
}

QString FormatTimeZone(const TimeZoneReading& zone)
{
    return QString::asprintf("%d:%02d", zone.hours, zone.minutes);
}

int MeridianDelaySeconds(double hours)
{
    // Cuts toward zero for both signs: -0.0005 hours is -1.8 seconds and gives -1.
    return static_cast<int>(std::trunc(hours * 3600.0));
}

QString FormatStoredDelay(double hours)
{
    return QString::asprintf("%lf", hours);
}

double ClockDifferenceSeconds(const ClockTime& mount, std::chrono::system_clock::time_point pcNow)
{
    using namespace std::chrono;
    const auto sinceEpoch = pcNow.time_since_epoch();
    // floor rounds down even before the epoch, which keeps the fraction from 0 up to but not
    // including 1.
    const auto whole = floor<seconds>(sinceEpoch);
    const double fraction = duration<double>(sinceEpoch - whole).count();
    const std::tm local = LocalTime(static_cast<std::time_t>(whole.count()));
    const double pcOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
    const double mountOfDay = mount.hours * 3600.0 + mount.minutes * 60.0 + mount.seconds + mount.tenths / 10.0;
    constexpr double kDay = 86400.0;
    // Neither clock time carries a date, so the difference is brought into the half day either
    // side of zero. Mount 00:00:05 against PC 23:59:55 gives -86390, which becomes +10.
    double difference = std::fmod(mountOfDay - pcOfDay, kDay);
    if (difference >= kDay / 2)
        difference -= kDay;
    else if (difference < -kDay / 2)
        difference += kDay;
    return difference;
}

QString ClockComparisonText(const ClockTime& mount, std::chrono::system_clock::time_point pcNow)
{
    using namespace std::chrono;
    const std::tm local = LocalTime(system_clock::to_time_t(pcNow));
    const long offset = local.tm_gmtoff;
    // The sign is printed on its own, so hours and minutes are split from the absolute value:
    // -12600 shows as UTC-03:30.
    const long absOffset = offset < 0 ? -offset : offset;
    double difference = ClockDifferenceSeconds(mount, pcNow);
    if (std::fabs(difference) < 0.05)
        difference = 0.0; // no "-0.0"
    return QString::asprintf("Mount - PC: %+.1f s   (PC: UTC%c%02ld:%02ld, %s)", difference, offset < 0 ? '-' : '+',
                             absOffset / 3600, (absOffset % 3600) / 60,
                             local.tm_isdst > 0 ? "daylight saving time" : "standard time");
}

double GreenwichSiderealHours(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    // Days from 2000-01-01 12:00 UTC (946728000 s after the epoch).
    const double days = (duration<double>(t.time_since_epoch()).count() - 946728000.0) / 86400.0;
    const double hours = std::fmod(18.697374558 + 24.06570982441908 * days, 24.0);
    return hours < 0 ? hours + 24.0 : hours;
}

double LocalSiderealHours(std::chrono::system_clock::time_point t, double westDegrees)
{
    const double hours = std::fmod(GreenwichSiderealHours(t) - westDegrees / 15.0, 24.0);
    return hours < 0 ? hours + 24.0 : hours;
}

namespace {

QString HoursOfDay(double hours)
{
    long seconds = std::lround(hours * 3600.0) % 86400;
    if (seconds < 0)
        seconds += 86400;
    return QString::asprintf("%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

} // namespace

QString SiderealComparisonText(const std::optional<ClockTime>& mountLst, const std::optional<double>& westDegrees,
                               std::chrono::system_clock::time_point pcNow)
{
    const QString mount = mountLst ? FormatClock(*mountLst) : QStringLiteral("not yet known");
    if (!westDegrees)
        return QStringLiteral("LST mount %1, PC: the mount's site longitude is not yet known").arg(mount);
    const double pc = LocalSiderealHours(pcNow, *westDegrees);
    QString text = QStringLiteral("LST mount %1, PC %2 at %3 %4")
                       .arg(mount, HoursOfDay(pc), QString::number(std::fabs(*westDegrees), 'f', 2),
                            *westDegrees < 0 ? QStringLiteral("E") : QStringLiteral("W"));
    if (!mountLst)
        return text;
    const double mountHours = mountLst->hours + mountLst->minutes / 60.0 + mountLst->seconds / 3600.0;
    long difference = std::lround((mountHours - pc) * 3600.0) % 86400;
    if (difference > 43200)
        difference -= 86400;
    else if (difference < -43200)
        difference += 86400;
    const long magnitude = difference < 0 ? -difference : difference;
    return text + QString::asprintf(": mount - PC %c%ld:%02ld:%02ld", difference < 0 ? '-' : '+', magnitude / 3600,
                                    magnitude / 60 % 60, magnitude % 60);
}

int ZoneOffsetMinutes(int hours, int minutes)
{
    const int magnitude = (hours < 0 ? -hours : hours) * 60 + minutes;
    return hours < 0 ? -magnitude : magnitude;
}

int PcZoneOffsetMinutes(std::chrono::system_clock::time_point t)
{
    const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(t));
    return static_cast<int>(-local.tm_gmtoff / 60);
}

QString FormatOffsetHours(int minutes)
{
    if (minutes == 0)
        return QStringLiteral("0");
    QString hours = QString::number(std::abs(minutes) / 60.0, 'f', 2);
    while (hours.endsWith(QLatin1Char('0')))
        hours.chop(1);
    if (hours.endsWith(QLatin1Char('.')))
        hours.chop(1);
    return (minutes < 0 ? QStringLiteral("-") : QStringLiteral("+")) + hours;
}

QString ZoneOffsetQuestion(int hours, int minutes, std::chrono::system_clock::time_point pcNow)
{
    const int sent = ZoneOffsetMinutes(hours, minutes);
    const int pc = PcZoneOffsetMinutes(pcNow);
    if (sent == pc)
        return {};
    const long gmtoff = -static_cast<long>(pc) * 60;
    const long magnitude = gmtoff < 0 ? -gmtoff : gmtoff;
    const QString utc = QString::asprintf("UTC%c%02ld:%02ld", gmtoff < 0 ? '-' : '+', magnitude / 3600,
                                          magnitude % 3600 / 60);
    return QStringLiteral("The time zone offset to send is %1 hours, but the PC's own is %2 hours (its clock is at "
                          "%3; the mount counts the hours to add to local time to get UTC, west positive).\n\n"
                          "With %1 hours the mount's UTC, and so its sidereal time, will be %4 hours off the PC's. "
                          "Send %1 hours anyway?")
        .arg(FormatOffsetHours(sent), FormatOffsetHours(pc), utc, FormatOffsetHours(std::abs(sent - pc)).mid(1));
}
