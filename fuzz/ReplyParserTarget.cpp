// Every reply parser with the input as the reply. Besides "no crash", each
// accepted reading is checked against the C library's own number reading
// (strtoll, which saturates instead of wrapping), against the ranges of its
// reply form, and the status texts against their formats.

#include "Targets.h"

#include "link/MountStatus.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The scan patterns read with strtoll: how many numbers, their values, and
// whether a number read has more digits than its field allows.
struct ReferenceScan {
    // Fields read before the first one that does not match; the values from there on stay zero.
    int count = 0;
    long long values[4] = {};
    bool overlong = false;
};

// Reads up to the given number of fields, separators[i - 1] standing before field i. "12:34" with
// "::." gives count 2 and the values 12 and 34; "123:4" with a width of 2 is overlong at once.
ReferenceScan ScanWithStrtoll(const QByteArray& text, const char* separators, const int* widths, int fields)
{
    const std::string copy(text.constData(), static_cast<size_t>(text.size())); // zero-terminated
    // A zero byte inside the reply ends this scan, since strtoll stops there and it matches no
    // separator.
    const char* p = copy.c_str();
    ReferenceScan scan;
    for (int i = 0; i < fields; ++i) {
        if (i > 0) {
            if (*p != separators[i - 1])
                break;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        // strtoll skips white space and takes a sign before each number, not just the first, so
        // "12:-3" reads as 12 and -3; the scanners are held to the same.
        const long long value = std::strtoll(p, &end, 10);
        if (end == p)
            break;
        int digits = 0;
        // Sign and white space do not count towards the width: "-05" fits a width of 2, while
        // "005" has three digits and does not.
        for (const char* q = p; q != end; ++q)
            digits += *q >= '0' && *q <= '9';
        if (digits > widths[i]) {
            scan.overlong = true;
            return scan;
        }
        scan.values[i] = value;
        scan.count = i + 1;
        p = end;
    }
    return scan;
}

std::string Show(const QByteArray& text)
{
    return "\"" + text.toPercentEncoding(" :#*+-.").toStdString() + "\"";
}

bool IsPrintableAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

bool Between(long long v, long long low, long long high)
{
    return v >= low && v <= high;
}

// "HA = sHH MM SS" with HH at most 12 and MM, SS below 60.
bool IsHourAngleText(const QString& text)
{
    // "HA = +01 02 03" is 14 characters: sign at 5, hours at 6, minutes at 9, seconds at 12.
    if (text.size() != 14 || !text.startsWith("HA = ") || (text[5] != '+' && text[5] != '-'))
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int h = text.mid(6, 2).toInt(&ok1);
    const int m = text.mid(9, 2).toInt(&ok2);
    const int s = text.mid(12, 2).toInt(&ok3);
    // Twelve hours is the far end of the range, so it is allowed only with zero minutes and
    // seconds.
    return ok1 && ok2 && ok3 && text[8] == ' ' && text[11] == ' ' && h <= 12 && m < 60 && s < 60
           && (h < 12 || (m == 0 && s == 0));
}

void CheckScanners(const QByteArray& text, Findings& f)
{
    {
        static constexpr int widths[4] = {2, 2, 2, 2};
        int values[4] = {};
        const int n = ScanTime(text, values);
        const ReferenceScan ref = ScanWithStrtoll(text, "::.", widths, 4);
        if (ref.overlong) {
            f.Check(n == kOverlongField, "ScanTime read an overlong field of " + Show(text));
        } else {
            f.Check(n == ref.count, "ScanTime count differs from strtoll for " + Show(text));
            // Values are compared only when the counts agree; otherwise one mistake would be
            // reported several times.
            for (int i = 0; i < ref.count && n == ref.count; ++i)
                f.Check(values[i] == ref.values[i], "ScanTime value differs from strtoll for " + Show(text));
        }
    }
    // The same text goes through both degree widths: "180*30" must be overlong with 2 digits and
    // read as 180 and 30 with 3.
    for (int degreeDigits : {2, 3}) {
        const int widths[3] = {degreeDigits, 2, 2};
        int values[3] = {};
        const int n = ScanAngle(text, values, degreeDigits);
        const ReferenceScan ref = ScanWithStrtoll(text, "*:", widths, 3);
        if (ref.overlong) {
            f.Check(n == kOverlongField, "ScanAngle read an overlong field of " + Show(text));
        } else {
            f.Check(n == ref.count, "ScanAngle count differs from strtoll for " + Show(text));
            for (int i = 0; i < ref.count && n == ref.count; ++i)
                f.Check(values[i] == ref.values[i], "ScanAngle value differs from strtoll for " + Show(text));
        }
    }
}

void CheckStatus(MountStatus& status, const QByteArray& text, Findings& f)
{
    const ReplyReading ra = status.ApplyRaReply(text);
    if (ra.kind == ReplyReading::Accepted) {
        const RaValue& v = *status.ra;
        f.Check(Between(v.hours, 0, 23) && Between(v.minutes, 0, 59) && Between(v.seconds, 0, 59)
                    && Between(v.tenths, -99, 99),
                "RA accepted out of range from " + Show(text));
        f.Check(ra.paneText == RaPaneText(v) && IsPrintableAscii(ra.paneText), "RA pane text from " + Show(text));
    } else if (ra.kind == ReplyReading::Unreadable) {
        // Unparsed bytes are never shown: the value is unknown (spaces stay blank).
        f.Check(ra.paneText == QLatin1String("RA = unknown") || (text.trimmed().isEmpty() && ra.paneText == QString::fromLatin1(text)),
                "unreadable RA shown as other than unknown: " + Show(text));
        f.Check(IsPrintableAscii(ra.paneText), "unreadable RA pane text from " + Show(text));
    }

    const ReplyReading dec = status.ApplyDecReply(text);
    if (dec.kind == ReplyReading::Accepted) {
        const DecValue& v = *status.dec;
        f.Check(Between(v.degrees, -90, 90) && Between(v.minutes, 0, 59) && Between(v.seconds, 0, 59),
                "Dec accepted out of range from " + Show(text));
        f.Check(v.south == (v.degrees < 0 || (v.degrees == 0 && text.trimmed().startsWith('-'))),
                "Dec south flag disagrees with the degrees for " + Show(text));
        f.Check(!dec.paneText.contains("+-") && !dec.paneText.contains("--") && IsPrintableAscii(dec.paneText),
                "Dec pane text " + dec.paneText.toStdString() + " from " + Show(text));
    }

    for (bool isAz : {false, true}) {
        const ReplyReading r = isAz ? status.ApplyAzReply(text) : status.ApplyAltReply(text);
        if (r.kind != ReplyReading::Accepted)
            continue;
        const DmsValue& v = isAz ? *status.az : *status.alt;
        const int limit = isAz ? 999 : 99;
        f.Check(Between(v.degrees, -limit, limit) && Between(v.minutes, -99, 99) && Between(v.seconds, -99, 99),
                "Alt/Az accepted a field wider than its form from " + Show(text));
        f.Check(IsPrintableAscii(r.paneText), "Alt/Az pane text from " + Show(text));
    }

    const auto side = status.ApplyPierSideReply(text);
    f.Check(side.has_value() == !text.isEmpty(), "side of pier reply handling for " + Show(text));
    if (side)
        f.Check(IsPrintableAscii(*side), "side of pier pane text from " + Show(text));

    const auto lstPane = status.ApplySiderealReply(text);
    if (lstPane) {
        const RaValue& v = *status.lst;
        f.Check(Between(v.hours, 0, 23) && Between(v.minutes, 0, 59) && Between(v.seconds, 0, 59) && v.tenths >= 0,
                "sidereal time accepted out of range from " + Show(text));
    }
    // The clock runs on whatever it holds: it stays in range and so does the
    // hour angle.
    for (int i = 0; i < 2; ++i) {
        if (const auto pane = status.AdvanceSiderealTime()) {
            const RaValue& v = *status.lst;
            f.Check(Between(v.hours, 0, 23) && Between(v.minutes, 0, 59) && Between(v.seconds, 0, 59),
                    "sidereal clock left its range after " + Show(text));
        }
    }
    if (const auto ha = status.HourAngle())
        f.Check(IsHourAngleText(*ha), "hour angle text " + ha->toStdString() + " after " + Show(text));
}

} // namespace

// The whole input is the reply, byte for byte and without draws, so a recorded reply can serve as
// an input unchanged.
void FuzzReplyParsers(const uint8_t* data, size_t size, Findings& findings)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckScanners(text, findings);

    MountStatus fresh;
    CheckStatus(fresh, text, findings);

    // Known values on the other side, so the hour angle is formed with every
    // reading of the reply.
    MountStatus known;
    known.ra = RaValue{12, 0, 0, 0};
    // This is 11 h 59 min 59 s past the right ascension, just under the 12 h that IsHourAngleText
    // allows, and in the last second before the clock must return to hour 0.
    known.lst = RaValue{23, 59, 59, 9};
    known.dec = DecValue{-45, 30, 0, true};
    CheckStatus(known, text, findings);
}
