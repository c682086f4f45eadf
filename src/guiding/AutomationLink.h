#pragma once
// The link between the automation object and the Pulse Guider page, with
// neither knowing the other's class: the page implements AutomationPage and
// the object AutomationObjectLink. Whichever of the two goes first clears
// the other's link. User-interface thread only.

class AutomationObjectLink {
public:
    // The page is being destroyed while the object lives on.
    virtual void OnDialogGone() = 0;

protected:
    ~AutomationObjectLink() = default;
};

class AutomationPage {
public:
    virtual AutomationObjectLink* AutoProxy() const = 0;
    virtual void SetAutoProxy(AutomationObjectLink* object) = 0;

protected:
    ~AutomationPage() = default;
};
