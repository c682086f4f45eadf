#pragma once
// The site lists of the Park/Rate page and the initialization dialog: an
// entry meaning "send nothing" ("DO NOT SEND LONG/LAT") followed by the
// site file's sites in file order, and the one rule by which a stored site
// name ("Settings"/"UnParkLocation") selects an entry.
//
// The entry chosen decides what is sent, not its text: entry 0 sends
// nothing even beside a site literally named "DO NOT SEND LONG/LAT", and of
// two names that differ only in letter case each entry sends its own site.
// The stored name keeps that apart across a restart: the "send nothing"
// entry is stored as its text, as it always was; a site whose name is that
// very text is stored with one blank after it. Blanks at the ends of a
// stored name never select a different site, so older copies of the program
// read that form as "send nothing" (the safe side) and this one as the site.
//
// User-interface thread only (reading may warn about the file).

#include "setup/SiteFile.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

inline constexpr const char* kDoNotSendSite = "DO NOT SEND LONG/LAT";

class SiteChoices {
public:
    // The sites of the file in file order; none for a missing or unreadable file.
    static SiteChoices Read(const QString& path);
    explicit SiteChoices(std::vector<SiteRecord> sites = {}) : m_sites(std::move(sites)) {}

    // "DO NOT SEND LONG/LAT", then every site's name.
    QStringList EntryTexts() const;
    // The entry a stored name selects. Exactly the "send nothing" text is
    // entry 0. Otherwise blanks at both ends do not count; the same letters
    // in the same case win, otherwise letter case is ignored (the first such
    // site). 0 when the name is empty or matches no site.
    int EntryFor(const QString& storedName) const;
    // The name to store for an entry, which EntryFor turns back into that
    // entry: the entry's text, with one blank after a site's name that is
    // exactly the "send nothing" text. Empty out of range.
    QString StoredNameFor(int entry) const;
    // The site an entry stands for: nothing for entry 0 or out of range.
    std::optional<SiteRecord> SiteAt(int entry) const;

private:
    std::vector<SiteRecord> m_sites;
};
