/*
 * Turns the text of position and time replies into stored values and into the strings for the
 * status panes. The scanners split a reply into numbers; the Apply methods check how many were
 * read, some also their ranges, and only then store and format the value. A rejected reply leaves
 * the earlier value in place. The sidereal clock is set by a reply and then moved on one second
 * per call, and the hour angle is worked out from that clock and the last RA.
 */
#include "link/MountStatus.h"

#include <cstdlib>

namespace {

// The format arrives as a plain pointer, so its conversions must be matched to the argument types
// by hand: the long values of the hour angle need %ld, the int fields %d.
QString Format(const char* format, auto... args)
{
    return QString::asprintf(format, args...);
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

constexpr int kTimeDigits = 2;   // HH, MM, SS and the tenths
constexpr int kNarrowDegrees = 2; // sDD of Dec and Alt
constexpr int kWideDegrees = 3;   // DDD of Az

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Numbers separated by the given characters, read as scanf reads "%d" with
// those literals between them.
int ScanNumbers(const QByteArray& text, const char* separators, int* values, const int* widths, int count)
{
    const char* p = text.constData();
    const char* const end = p + text.size();
    int read = 0;
    for (; read < count; ++read) {
        // Blanks are skipped after a separator but not before it, so "12 :34" stops after one
        // number.
        if (read > 0) {
            if (p == end || *p != separators[read - 1])
                break;
            ++p;
        }
        while (p != end && IsBlank(*p))
            ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        int digits = 0;
        int value = 0;
        for (; p != end && IsDigit(*p); ++p) {
            // The width is tested before the digit is added, so value cannot outgrow its field.
            // Leading zeros count too: "012" is overlong in a two-digit field.
            if (++digits > widths[read])
                return kOverlongField;
            value = value * 10 + (*p - '0');
        }
        // A sign without a digit ends the scan, and the caller's value for that field stays as it
        // was.
        if (digits == 0)
            break;
        values[read] = negative ? -value : value;
    }
    return read;
}

// "%d*%d:%d" with three numbers, or two and seconds 0.
std::optional<DmsValue> ReadAngle(const QByteArray& text, int degreeDigits)
{
    int v[3] = {0, 0, 0};
    const int n = ScanAngle(text, v, degreeDigits);
    // This also turns away kOverlongField. "45*30" passes with two numbers and becomes 45, 30, 0.
    if (n != 3 && n != 2)
        return std::nullopt;
    return DmsValue{v[0], v[1], n == 3 ? v[2] : 0};
}

} // namespace

int ScanTime(const QByteArray& text, int (&values)[4])
{
    constexpr int widths[4] = {kTimeDigits, kTimeDigits, kTimeDigits, kTimeDigits};
    return ScanNumbers(text, "::.", values, widths, 4);
}

int ScanAngle(const QByteArray& text, int (&values)[3], int degreeDigits)
{
    const int widths[3] = {degreeDigits, kTimeDigits, kTimeDigits};
    return ScanNumbers(text, "*:", values, widths, 3);
}

QString RaPaneText(const RaValue& ra)
{
    return Format("RA = %02d %02d %02d.%d", ra.hours, ra.minutes, ra.seconds, ra.tenths);
}

QString DecPaneText(const DecValue& dec)
{
    // A negative number prints its own minus, but -00 is stored as 0 and would lose it. So
    // "-00*30:15" needs the "-" from here, while -12 gets an empty sign.
    const char* sign = !dec.south ? "+" : dec.degrees == 0 ? "-" : "";
    return Format("Dec = %s%02d %02d %02d", sign, dec.degrees, dec.minutes, dec.seconds);
}

QString AltPaneText(const DmsValue& alt)
{
    return Format("Alt = %02d %02d %02d", alt.degrees, alt.minutes, alt.seconds);
}

QString AzPaneText(const DmsValue& az)
{
    return Format("Az = %3d %02d %02d", az.degrees, az.minutes, az.seconds);
}

QString LstPaneText(const RaValue& lst)
{
    return Format("LST = %02d %02d %02d", lst.hours, lst.minutes, lst.seconds);
}

QString HourAngleText(const RaValue& lst, const RaValue& ra)
{
    constexpr long kHalfDay = 432000; // tenths of a second in 12 hours
    // The difference is taken in tenths of a second, so borrowing between the fields needs no
    // special handling.
    long d = ((((long)lst.hours - ra.hours) * 60 + lst.minutes - ra.minutes) * 60 + lst.seconds
              - ra.seconds) * 10 + lst.tenths - ra.tenths;
    // LST 01:00:00 less RA 23:00:00 is -792000; adding a day of 864000 gives 72000, shown as +02
    // 00 00. Exactly 12 hours either way is not folded.
    if (d < -kHalfDay)
        d += 2 * kHalfDay;
    else if (d > kHalfDay)
        d -= 2 * kHalfDay;
    const char* sign = d < 0 ? "-" : "+";
    d = std::labs(d);
    // Rounding works on the magnitude, so halves go away from zero on both sides. The sign was
    // chosen before, so -0.4 s shows as -00 00 00.
    const long seconds = d / 10 + (d % 10 >= 5 ? 1 : 0);
    return Format("HA = %s%02ld %02ld %02ld", sign, seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

ReplyReading MountStatus::ApplyRaReply(const QByteArray& text)
{
    int v[4] = {0, 0, 0, 0};
    const int n = ScanTime(text, v);
    // Three numbers, as in "12:34:56" without tenths, are unreadable, as is an overlong field.
    if (n != 4 && n != 2)
        return {ReplyReading::Unreadable, QString::fromLatin1(text)};
    if (n == 2)
        v[2] = v[3] = 0;
    // The scanner accepts signs, so the lower bounds matter as well: "-1:00" is void, just like
    // "24:00".
    if (!InRange(v[0], 0, 23) || !InRange(v[1], 0, 59) || !InRange(v[2], 0, 59))
        return {ReplyReading::Void, {}};
    ra = RaValue{v[0], v[1], v[2], v[3]};
    return {ReplyReading::Accepted, RaPaneText(*ra)};
}

ReplyReading MountStatus::ApplyDecReply(const QByteArray& text)
{
    int v[3] = {0, 0, 0};
    const int n = ScanAngle(text, v, kNarrowDegrees);
    if (n != 3 && n != 2)
        return {ReplyReading::Unreadable, QString::fromLatin1(text)};
    if (n == 2)
        v[2] = 0;
    if (!InRange(v[0], -90, 90) || !InRange(v[1], 0, 59) || !InRange(v[2], 0, 59))
        return {ReplyReading::Void, {}};
    const QByteArray trimmed = text.trimmed();
    // The sign is taken from the text because the scanned number cannot tell "-00" from "00".
    const bool south = !trimmed.isEmpty() && trimmed.front() == '-';
    dec = DecValue{v[0], v[1], v[2], south};
    return {ReplyReading::Accepted, DecPaneText(*dec)};
}

ReplyReading MountStatus::ApplyAltReply(const QByteArray& text)
{
    const auto value = ReadAngle(text, kNarrowDegrees);
    if (!value)
        return {ReplyReading::Unreadable, QString::fromLatin1(text)};
    alt = value;
    return {ReplyReading::Accepted, AltPaneText(*alt)};
}

ReplyReading MountStatus::ApplyAzReply(const QByteArray& text)
{
    const auto value = ReadAngle(text, kWideDegrees);
    if (!value)
        return {ReplyReading::Unreadable, QString::fromLatin1(text)};
    az = value;
    return {ReplyReading::Accepted, AzPaneText(*az)};
}

std::optional<QString> MountStatus::ApplyPierSideReply(const QByteArray& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Any other first letter counts as not east, while the pane shows the reply as it came.
    PierSideEast = text.front() == 'e' || text.front() == 'E';
    return QStringLiteral("Side = %1").arg(QString::fromLatin1(text));
}

std::optional<QString> MountStatus::ApplySiderealReply(const QByteArray& text)
{
    int v[4] = {0, 0, 0, 0};
    if (ScanTime(text, v) != 4)
        return std::nullopt;
    // Hours must be known not to be negative before the modulo below, since % keeps the sign in
    // C++. An hour of 24 is accepted and stored as 0.
    if (v[0] < 0 || !InRange(v[1], 0, 59) || !InRange(v[2], 0, 59) || v[3] < 0)
        return std::nullopt;
    lst = RaValue{v[0] % 24, v[1], v[2], v[3]};
    return LstPaneText(*lst);
}

std::optional<QString> MountStatus::AdvanceSiderealTime()
{
    if (!lst)
        return std::nullopt;
    RaValue& t = *lst;
    // The stored clock is changed in place, so 23:59:59 becomes 00:00:00. The tenths stay as the
    // last reply gave them.
    if (++t.seconds >= 60) {
        t.seconds = 0;
        if (++t.minutes >= 60) {
            t.minutes = 0;
            t.hours = (t.hours + 1) % 24;
        }
    }
    return LstPaneText(t);
}

std::optional<QString> MountStatus::HourAngle() const
{
    if (!ra || !lst)
        return std::nullopt;
    return HourAngleText(*lst, *ra);
}

bool MountStatus::LooksUninitialized() const
{
    // RA seconds and Dec minutes are not looked at, so RA 00:00:42 still matches. The answer is
    // false while either value is unknown.
    return ra && ra->hours == 0 && ra->minutes == 0 && dec && (dec->degrees == 90 || dec->degrees == -90);
}
