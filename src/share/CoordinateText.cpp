#include "share/CoordinateText.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Reads a text field by field.
class Cursor {
public:
    explicit Cursor(const QByteArray& text) : m_text(text) {}
    bool AtEnd() const { return m_at == m_text.size(); }
    bool Take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    // Between min and max digits; their value.
    bool Digits(int min, int max, int* value)
    {
        int n = 0;
        int v = 0;
        while (n < max && m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            v = v * 10 + (m_text[m_at] - '0');
            ++m_at;
            ++n;
        }
        *value = v;
        return n >= min;
    }
    // "+" or "-" when there is one.
    bool Sign(bool* negative)
    {
        *negative = false;
        if (Take('-')) {
            *negative = true;
            return true;
        }
        return Take('+');
    }

private:
    const QByteArray& m_text;
    qsizetype m_at = 0;
};

// "HH:MM:SS", "HH:MM:SS.S" or "HH:MM.T", hours below limit: tenths of a second.
std::optional<std::int64_t> ReadTime(Cursor& c, int hourLimit)
{
    int h = 0, m = 0, s = 0, t = 0;
    if (!c.Digits(2, 2, &h) || h >= hourLimit || !c.Take(':') || !c.Digits(2, 2, &m) || m > 59)
        return std::nullopt;
    if (c.Take('.')) { // tenths of a minute
        if (!c.Digits(1, 1, &t))
            return std::nullopt;
        return (h * 3600LL + m * 60LL) * 10 + t * 60LL;
    }
    if (!c.Take(':') || !c.Digits(2, 2, &s) || s > 59)
        return std::nullopt;
    if (c.Take('.') && !c.Digits(1, 1, &t))
        return std::nullopt;
    return (h * 3600LL + m * 60LL + s) * 10 + t;
}

// [sign] D..D "*" MM [(":" | "'") SS]: arc-seconds. limit: the largest
// degrees; signed: whether "-" may come.
std::optional<CoordinateValue> ReadAngle(Cursor& c, int maxDigits, int limit, bool signAllowed, bool secondsRequired)
{
    CoordinateValue value;
    bool negative = false;
    if (c.Sign(&negative) && negative && !signAllowed)
        return std::nullopt;
    int d = 0, m = 0, s = 0;
    if (!c.Digits(1, maxDigits, &d) || !c.Take('*') || !c.Digits(2, 2, &m) || m > 59)
        return std::nullopt;
    if (c.Take(':') || c.Take('\'')) {
        if (!c.Digits(2, 2, &s) || s > 59)
            return std::nullopt;
    } else if (secondsRequired) {
        return std::nullopt;
    }
    const std::int64_t amount = d * 3600LL + m * 60LL + s;
    if (amount > limit * 3600LL)
        return std::nullopt;
    value.negative = negative;
    value.amount = negative ? -amount : amount;
    return value;
}

QByteArray Format(const char* format, auto... values)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, values...);
    return QByteArray(buffer, std::min<int>(n, static_cast<int>(sizeof buffer) - 1));
}

struct Dms {
    long long d, m, s;
};
Dms Split(std::int64_t arcseconds)
{
    const std::int64_t a = std::llabs(arcseconds);
    return {a / 3600, a / 60 % 60, a % 60};
}

} // namespace

std::optional<CoordinateValue> ReadArguments(ArgumentShape shape, const QByteArray& arguments)
{
    const QByteArray text = arguments.startsWith(' ') ? arguments.mid(1) : arguments;
    Cursor c(text);
    std::optional<CoordinateValue> value;
    switch (shape) {
    case ArgumentShape::None:
        return text.isEmpty() ? std::optional<CoordinateValue>(CoordinateValue{}) : std::nullopt;
    case ArgumentShape::Ra:
    case ArgumentShape::LocalTime:
        if (const auto tenths = ReadTime(c, 24)) {
            value = CoordinateValue{};
            value->amount = *tenths;
        }
        break;
    case ArgumentShape::Dec:
    case ArgumentShape::Alt:
    case ArgumentShape::Latitude:
        value = ReadAngle(c, 2, 90, true, false);
        break;
    case ArgumentShape::Az:
    case ArgumentShape::Longitude:
        value = ReadAngle(c, 3, 360, false, false);
        if (value && value->amount >= 360 * 3600LL)
            value.reset();
        break;
    case ArgumentShape::Backlash: {
        value = ReadAngle(c, 3, 999, false, true);
        break;
    }
    case ArgumentShape::Date: {
        CoordinateValue date;
        if (c.Digits(2, 2, &date.month) && date.month >= 1 && date.month <= 12 && c.Take('/')
            && c.Digits(2, 2, &date.day) && date.day >= 1 && date.day <= 31 && c.Take('/')
            && c.Digits(2, 2, &date.year))
            value = date;
        break;
    }
    case ArgumentShape::UtcOffset: {
        // [sign] HH [":" MM ["." M] | "." H]
        CoordinateValue offset;
        bool negative = false;
        c.Sign(&negative);
        int h = 0, m = 0, t = 0;
        if (!c.Digits(1, 2, &h) || h > 24)
            break;
        if (c.Take(':')) {
            if (!c.Digits(2, 2, &m) || m > 59 || (c.Take('.') && !c.Digits(1, 1, &t)))
                break;
            offset.amount = (h * 3600LL + m * 60LL) * 10 + t * 60LL; // a tenth of a minute: 60 tenths of a second
        } else if (c.Take('.')) {
            if (!c.Digits(1, 1, &t))
                break;
            offset.amount = h * 36000LL + t * 3600LL;
        } else {
            offset.amount = h * 36000LL;
        }
        if (offset.amount > 24 * 36000LL)
            break;
        offset.negative = negative;
        value = offset;
        break;
    }
    case ArgumentShape::Rate: {
        bool negative = false;
        c.Sign(&negative);
        int whole = 0, fraction = 0;
        if (!c.Digits(1, 4, &whole) || (c.Take('.') && !c.Digits(1, 4, &fraction)))
            break;
        CoordinateValue rate;
        rate.negative = negative;
        rate.rate = text;
        value = rate;
        break;
    }
    }
    if (!value || !c.AtEnd())
        return std::nullopt;
    return value;
}

QByteArray MountArguments(ArgumentShape shape, const CoordinateValue& value)
{
    const Dms a = Split(value.amount);
    switch (shape) {
    case ArgumentShape::None:
        return {};
    case ArgumentShape::Ra:
    case ArgumentShape::LocalTime: {
        const long long t = value.amount;
        return Format(" %02lld:%02lld:%02lld.%lld", t / 36000, t / 600 % 60, t / 10 % 60, t % 10);
    }
    case ArgumentShape::Dec:
    case ArgumentShape::Alt:
        return Format(" %c%02lld*%02lld:%02lld", value.negative ? '-' : '+', a.d, a.m, a.s);
    case ArgumentShape::Az:
        return Format(" +%02lld*%02lld:%02lld", a.d, a.m, a.s);
    case ArgumentShape::Latitude:
        return Format(" %s%lld*%02lld:%02lld", value.negative ? "-" : "", a.d, a.m, a.s);
    case ArgumentShape::Longitude:
    case ArgumentShape::Backlash:
        return Format(" %lld*%02lld:%02lld", a.d, a.m, a.s);
    case ArgumentShape::Date:
        return Format(" %02d/%02d/%02d", value.month, value.day, value.year);
    case ArgumentShape::UtcOffset: {
        const long long t = value.amount; // tenths of a second
        return Format(" %s%02lld:%02lld.%lld", value.negative ? "-" : "", t / 36000, t / 600 % 60, t / 60 % 10);
    }
    case ArgumentShape::Rate:
        return ' ' + value.rate;
    }
    return {};
}

std::optional<std::int64_t> ReadReplyTime(const QByteArray& text)
{
    Cursor c(text);
    const auto tenths = ReadTime(c, 24);
    if (!tenths || !c.AtEnd())
        return std::nullopt;
    return tenths;
}

std::optional<CoordinateValue> ReadReplyAngle(const QByteArray& text)
{
    Cursor c(text);
    auto angle = ReadAngle(c, 3, 360, true, false);
    if (!angle || !c.AtEnd())
        return std::nullopt;
    return angle;
}

QByteArray Lx200Time(std::int64_t tenths, bool high)
{
    constexpr std::int64_t kDay = 24 * 36000LL;
    tenths = ((tenths % kDay) + kDay) % kDay;
    if (high) {
        const std::int64_t s = (tenths + 5) / 10 % (24 * 3600LL);
        return Format("%02lld:%02lld:%02lld#", static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                      static_cast<long long>(s % 60));
    }
    // Tenths of a minute: 60 tenths of a second each.
    const std::int64_t m = (tenths + 30) / 60 % (24 * 600LL);
    return Format("%02lld:%02lld.%lld#", static_cast<long long>(m / 600), static_cast<long long>(m / 10 % 60),
                  static_cast<long long>(m % 10));
}

QByteArray Lx200Declination(const CoordinateValue& angle, bool high)
{
    std::int64_t a = std::min<std::int64_t>(std::llabs(angle.amount), 90 * 3600LL);
    if (!high)
        a = std::min<std::int64_t>((a + 30) / 60 * 60, 90 * 3600LL);
    const char sign = angle.negative && a != 0 ? '-' : '+';
    const Dms d = Split(a);
    return high ? Format("%c%02lld*%02lld:%02lld#", sign, d.d, d.m, d.s) : Format("%c%02lld*%02lld#", sign, d.d, d.m);
}

QByteArray Lx200Azimuth(const CoordinateValue& angle, bool high)
{
    constexpr std::int64_t kTurn = 360 * 3600LL;
    std::int64_t a = ((angle.amount % kTurn) + kTurn) % kTurn;
    if (!high)
        a = (a + 30) / 60 * 60 % kTurn;
    const Dms d = Split(a);
    return high ? Format("%03lld*%02lld:%02lld#", d.d, d.m, d.s) : Format("%03lld*%02lld#", d.d, d.m);
}
