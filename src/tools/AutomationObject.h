#pragma once
// The automation object "Marrowtide.Application": two properties named after
// the Pulse Guider page's rates. Reading them yields fixed values and writing
// them is accepted and has no effect; the object does not reach guiding.
// While it exists it holds one application lock, and it is linked to the
// Pulse Guider page: whichever of the two goes first clears the other's link.
//
// Members are addressed by dispatch id, which follows the table order (1
// RaRate, 2 DecRate); names are looked up without regard to case. Rates are
// in arc-seconds per second.
//
// User-interface thread only.

#include "guiding/AutomationLink.h"
#include "shell/ApplicationLocks.h"

#include <QString>

#include <array>
#include <optional>


struct AutomationMember {
    const char* name;
    int dispatchId;
    double readValue;
};

inline constexpr std::array<AutomationMember, 2> kAutomationMembers{{
    {"RaRate", 1, 3.0},
    {"DecRate", 2, 1.0},
}};

// The member with this name in any letter case, or nullptr.
const AutomationMember* AutomationMemberNamed(const QString& name);
// The member with this dispatch id, or nullptr.
const AutomationMember* AutomationMemberWithId(int dispatchId);

class CMarrowtideDlgAutoProxy : public AutomationObjectLink {
public:
    // Takes one application lock and links itself and page (may be null)
    // to each other.
    CMarrowtideDlgAutoProxy(ApplicationLocks& locks, AutomationPage* page);
    // The final release: clears the page's link, then releases the lock
    // (the last lock ends a copy started by a client).
    ~CMarrowtideDlgAutoProxy();
    CMarrowtideDlgAutoProxy(const CMarrowtideDlgAutoProxy&) = delete;
    CMarrowtideDlgAutoProxy& operator=(const CMarrowtideDlgAutoProxy&) = delete;

    // The fixed value of a member; nothing for an unknown id.
    std::optional<double> Get(int dispatchId) const;
    // Accepts and ignores the value; false for an unknown id.
    bool Put(int dispatchId, double value);

    AutomationPage* Dialog() const { return m_dialog; }
    // AutomationObjectLink: the Pulse Guider page is being destroyed while
    // the object lives on.
    void OnDialogGone() override { m_dialog = nullptr; }

private:
    ApplicationLocks& m_locks;
    AutomationPage* m_dialog;
};
