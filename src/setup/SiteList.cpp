/*
 * Holds the sorted site list behind the page and turns a mount's coordinate replies into checked
 * values. One case-insensitive comparison of names decides order, lookup and replacement alike, so
 * a row index stays valid only until the next load, insert or removal. Changes are made in memory
 * and recorded in a flag; whoever writes the file clears it afterwards. Replies go through a small
 * scanner first, and then through range checks that differ for longitude and latitude.
 */
#include "setup/SiteList.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool NameLess(const SiteRecord& a, const SiteRecord& b)
{
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
}

// "%d*%d:%d" as the C library scans it: blanks before each number, an
// optional sign, digits; whatever follows the third number is ignored.
// negative tells whether the first number carried a minus sign.
struct ScannedAngle {
    bool negative = false;
    int first = 0;
    int minutes = 0;
    int seconds = 0;
};

// Moves at past the number only on success; on failure at may have passed blanks, but no digits.
// At least one and at most nine digits are accepted, so the value fits an int and its absolute
// value cannot overflow.
std::optional<int> ScanInt(const QByteArray& text, qsizetype& at, bool* negative = nullptr)
{
    while (at < text.size() && (text.at(at) == ' ' || text.at(at) == '\t'))
        ++at;
    qsizetype end = at;
    const bool minus = end < text.size() && text.at(end) == '-';
    if (end < text.size() && (text.at(end) == '+' || text.at(end) == '-'))
        ++end;
    const qsizetype digits = end;
    while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
        ++end;
    if (end == digits || end - digits > 9)
        return std::nullopt;
    const int value = static_cast<int>(std::strtol(text.mid(at, end - at).constData(), nullptr, 10));
    at = end;
    if (negative)
        *negative = minus;
    return value;
}

std::optional<ScannedAngle> ScanAngle(const QByteArray& text)
{
    ScannedAngle angle;
    qsizetype at = 0;
    const auto first = ScanInt(text, at, &angle.negative);
    if (!first || at >= text.size() || text.at(at) != '*')
        return std::nullopt;
    ++at;
    const auto minutes = ScanInt(text, at);
    if (!minutes || at >= text.size() || text.at(at) != ':')
        return std::nullopt;
    ++at;
    const auto seconds = ScanInt(text, at);
    if (!seconds)
        return std::nullopt;
    // The sign travels separately in negative, because "-00*30:00" has a first number of 0 and
    // would otherwise lose its side.
    angle.first = std::abs(*first);
    angle.minutes = *minutes;
    angle.seconds = *seconds;
    return angle;
}

} // namespace

void SiteList::Load(std::vector<SiteRecord> sites, QList<QByteArray> badLines)
{
    m_sites = std::move(sites);
    // Stable, so names that differ only in letter case keep their file order, and Find returns the
    // earliest of them.
    std::stable_sort(m_sites.begin(), m_sites.end(), NameLess);
    m_badLines = std::move(badLines);
    m_changed = false;
}

int SiteList::Find(const QString& name) const
{
    for (int row = 0; row < Count(); ++row)
        if (QString::compare(m_sites[static_cast<size_t>(row)].name, name, Qt::CaseInsensitive) == 0)
            return row;
    return -1;
}

int SiteList::Save(const SiteRecord& site)
{
    const int row = Find(site.name);
    if (row >= 0) {
        SiteRecord updated = site;
        updated.name = m_sites[static_cast<size_t>(row)].name;
        updated.nameBytes = m_sites[static_cast<size_t>(row)].nameBytes; // the name is not edited
        // The comparison leaves nameBytes out, so saving identical coordinates does not mark the
        // list as changed.
        if (!(updated == m_sites[static_cast<size_t>(row)])) {
            m_sites[static_cast<size_t>(row)] = updated;
            m_changed = true;
        }
        return row;
    }
    // Needs m_sites sorted by NameLess, which Load sets up and this insertion preserves.
    const auto at = std::upper_bound(m_sites.begin(), m_sites.end(), site, NameLess);
    const int newRow = static_cast<int>(at - m_sites.begin());
    m_sites.insert(at, site);
    m_changed = true;
    return newRow;
}

void SiteList::Remove(int row)
{
    if (row < 0 || row >= Count())
        return;
    m_sites.erase(m_sites.begin() + row);
    m_changed = true;
}

QString CoordinateColumnText(char letter, int degrees, int minutes, int seconds)
{
    return QString::asprintf("%c %d %02d %02d", letter, degrees, minutes, seconds);
}

std::optional<LongitudeReading> ReadLongitudeReply(const QByteArray& reply)
{
    const auto angle = ScanAngle(reply);
    if (!angle || angle->minutes < 0 || angle->minutes > 59 || angle->seconds < 0 || angle->seconds > 59)
        return std::nullopt;
    constexpr int kHalfCircle = 180 * 3600;
    constexpr int kFullCircle = 360 * 3600;
    // Checked before the multiplication: a nine-digit number times 3600 would overflow an int,
    // while 359*59:59 gives 1295999.
    if (angle->first >= 360)
        return std::nullopt;
    const int total = angle->first * 3600 + angle->minutes * 60 + angle->seconds;
    LongitudeReading reading;
    int shown = total;
    if (total <= kHalfCircle) {
        reading.east = angle->negative;
    } else {
        // More than 180 degrees the other way round.
        reading.east = !angle->negative;
        // "200*30:15" is 721815 seconds west; 1296000 less that leaves 574185, shown as E 159 29
        // 45. Exactly 180 degrees takes the other branch and keeps the side of its sign.
        shown = kFullCircle - total;
    }
    reading.degrees = shown / 3600;
    reading.minutes = (shown % 3600) / 60;
    reading.seconds = shown % 60;
    return reading;
}

std::optional<LatitudeReading> ReadLatitudeReply(const QByteArray& reply)
{
    const auto angle = ScanAngle(reply);
    if (!angle || angle->first > 90 || angle->minutes < 0 || angle->minutes > 59 || angle->seconds < 0
        || angle->seconds > 59)
        return std::nullopt;
    return LatitudeReading{angle->negative, angle->first, angle->minutes, angle->seconds};
}
