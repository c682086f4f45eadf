#pragma once
// The Site page's list of sites, without any window: kept in ascending
// order of the name ignoring letter case, searched the same way, and
// knowing whether it differs from what the file holds. The bad lines read
// from the file ride along so that a rewrite keeps them.
//
// Also the texts the page shows and reads: the coordinate columns
// ("%c %d %02d %02d") and the site queries' replies.

#include "setup/SiteFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class SiteList {
public:
    // Replaces the list with what the file held; the list is then unchanged.
    void Load(std::vector<SiteRecord> sites, QList<QByteArray> badLines);

    const std::vector<SiteRecord>& Sites() const { return m_sites; }
    const QList<QByteArray>& BadLines() const { return m_badLines; }
    int Count() const { return static_cast<int>(m_sites.size()); }

    // The row whose name equals name ignoring letter case, or -1.
    int Find(const QString& name) const;
    // Stores a site: a row of that name (letter case ignored) takes the
    // coordinates and keeps its own name; otherwise a new row goes to its
    // sorted place. Returns the row.
    int Save(const SiteRecord& site);
    void Remove(int row);

    // Whether the list differs from the file it was loaded from or last
    // saved to.
    bool Changed() const { return m_changed; }
    void MarkSaved() { m_changed = false; }

private:
    std::vector<SiteRecord> m_sites;
    QList<QByteArray> m_badLines;
    bool m_changed = false;
};

// "W 120 00 00": a coordinate column of the list.
QString CoordinateColumnText(char letter, int degrees, int minutes, int seconds);

// A reply to ":Gg#" (longitude, "%d*%d:%d", counted westward 0..360, a
// minus sign for east) as the site editor shows it: a hemisphere and
// 0..180 degrees. Nothing when the reply does not scan, its minutes or
// seconds are not 0..59, or it is 360 degrees or more.
struct LongitudeReading {
    bool east = false;
    int degrees = 0;
    int minutes = 0;
    int seconds = 0;
    friend bool operator==(const LongitudeReading&, const LongitudeReading&) = default;
};
std::optional<LongitudeReading> ReadLongitudeReply(const QByteArray& reply);

// A reply to ":Gt#" ("%d*%d:%d", -90..90 degrees, minutes and seconds
// 0..59); south when the degrees carry a minus sign, also "-00".
struct LatitudeReading {
    bool south = false;
    int degrees = 0;
    int minutes = 0;
    int seconds = 0;
    friend bool operator==(const LatitudeReading&, const LatitudeReading&) = default;
};
std::optional<LatitudeReading> ReadLatitudeReply(const QByteArray& reply);
