#pragma once
// What the Connect page asks of the main window, and nothing more: the
// connection session, the hooks other pages install, the window's own
// options (always on top, the position panes), the command log window and
// why the port would not open. The main window implements it.

#include <QString>

class ConnectionSession;
struct PageHooks;

class ConnectPageHost {
public:
    virtual ConnectionSession& Session() = 0;
    virtual PageHooks& Hooks() = 0;
    virtual void SetAlwaysOnTop(bool on) = 0;
    // Empties the RA, Dec and hour-angle panes whatever the status bar's state.
    virtual void ClearPositionPanes() = 0;
    virtual void OpenLogWindow() = 0;
    // Why the mount's port did not open, for the message after a failed Connect.
    virtual QString LastOpenError() const = 0;

protected:
    ~ConnectPageHost() = default;
};
