#pragma once
// What the main window asks of the application object: the mount link and
// the command log it owns, the site file of this run, how the program was
// started, and the news that the user has closed the window. The application
// object implements it, so the main window never sees its class.
//
// User-interface thread only.

#include <QString>

class CommandLog;
class MountLink;

class AppServices {
public:
    virtual MountLink& link() = 0;
    virtual CommandLog& log() = 0;
    // The site file: the one "--sites" named, else the per-user one.
    virtual QString SiteFilePath() const = 0;
    // Started with the option "Automation" (closing then does not ask).
    virtual bool StartedWithAutomationOption() const = 0;
    // The user has closed the main window.
    virtual void OnSheetClosed() = 0;

protected:
    ~AppServices() = default;
};
