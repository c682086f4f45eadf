#include "setup/SiteChoice.h"

SiteChoices SiteChoices::Read(const QString& path)
{
    std::vector<SiteRecord> sites;
    if (SiteFileHandle file = OpenSiteFile(path, "r")) {
        SiteRecord record;
        while (ReadSiteRecord(*file, record))
            sites.push_back(record);
        if (!SiteFileReadFailed(*file))
            ReportBadSiteLines(path, BadSiteLines(*file));
        CloseSiteFile(std::move(file));
    }
    return SiteChoices(std::move(sites));
}

QStringList SiteChoices::EntryTexts() const
{
    QStringList texts{QString::fromLatin1(kDoNotSendSite)};
    for (const SiteRecord& site : m_sites)
        texts << site.name;
    return texts;
}

int SiteChoices::EntryFor(const QString& storedName) const
{
    if (storedName == QLatin1String(kDoNotSendSite))
        return 0;
    const QString wanted = storedName.trimmed();
    if (wanted.isEmpty())
        return 0;
    // The whole list is searched in exact case before case is ignored, so with sites "Home" and
    // "HOME" a stored "HOME" gives entry 2, not 1.
    for (Qt::CaseSensitivity rule : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (size_t i = 0; i < m_sites.size(); ++i)
            if (m_sites[i].name.trimmed().compare(wanted, rule) == 0)
                return static_cast<int>(i) + 1;
    }
    return 0;
}

QString SiteChoices::StoredNameFor(int entry) const
{
    if (entry == 0)
        return QString::fromLatin1(kDoNotSendSite);
    const std::optional<SiteRecord> site = SiteAt(entry);
    if (!site)
        return {};
    // The added blank makes EntryFor's first comparison fail, and its trimming then finds the
    // site.
    return site->name == QLatin1String(kDoNotSendSite) ? site->name + QLatin1Char(' ') : site->name;
}

std::optional<SiteRecord> SiteChoices::SiteAt(int entry) const
{
    if (entry < 1 || entry > static_cast<int>(m_sites.size()))
        return std::nullopt;
    return m_sites[static_cast<size_t>(entry - 1)];
}
