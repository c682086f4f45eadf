/*
 * Answers property reads from a constant table, while the object's lifetime carries two side
 * effects: an application lock and a link with the page. Get and Put resolve ids through the same
 * lookup, so both accept the same ids, and neither touches the page or the mount.
 */
#include "tools/AutomationObject.h"


const AutomationMember* AutomationMemberNamed(const QString& name)
{
    for (const AutomationMember& member : kAutomationMembers)
        if (name.compare(QLatin1String(member.name), Qt::CaseInsensitive) == 0)
            return &member;
    return nullptr;
}

const AutomationMember* AutomationMemberWithId(int dispatchId)
{
    for (const AutomationMember& member : kAutomationMembers)
        if (member.dispatchId == dispatchId)
            return &member;
    return nullptr;
}

CMarrowtideDlgAutoProxy::CMarrowtideDlgAutoProxy(ApplicationLocks& locks, AutomationPage* page)
    : m_locks(locks), m_dialog(page)
{
    m_locks.LockApp();
    if (m_dialog)
        m_dialog->SetAutoProxy(this);
}

CMarrowtideDlgAutoProxy::~CMarrowtideDlgAutoProxy()
{
    // Another object may have taken over the page's link, so it is cleared only when it still
    // points here.
    if (m_dialog && m_dialog->AutoProxy() == this)
        m_dialog->SetAutoProxy(nullptr);
    m_locks.UnlockApp();
}

std::optional<double> CMarrowtideDlgAutoProxy::Get(int dispatchId) const
{
    if (const AutomationMember* member = AutomationMemberWithId(dispatchId))
        return member->readValue;
    return std::nullopt;
}

bool CMarrowtideDlgAutoProxy::Put(int dispatchId, double value)
{
    (void)value; // the rates are fixed; guiding is not reached from here
    return AutomationMemberWithId(dispatchId) != nullptr;
}
