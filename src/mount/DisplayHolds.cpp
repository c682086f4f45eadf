#include "mount/DisplayHolds.h"

bool DisplayHolds::Hold(const QString& who)
{
    if (m_holders.contains(who))
        return false;
    m_holders.append(who);
    return m_holders.size() == 1;
}

bool DisplayHolds::Release(const QString& who)
{
    if (!m_holders.removeOne(who))
        return false;
    return m_holders.isEmpty();
}
