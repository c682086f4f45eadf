#pragma once
// Application locks as the automation object takes them: one for as long as
// the object lives. The application implements them (the last lock of a
// copy started by a client ends the copy).

class ApplicationLocks {
public:
    virtual void LockApp() = 0;
    virtual void UnlockApp() = 0;

protected:
    ~ApplicationLocks() = default;
};
