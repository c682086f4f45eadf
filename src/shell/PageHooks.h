#pragma once
// What the main window hands to pages that a page of another subsystem
// fills when it is built; an empty entry means that page does not exist
// (yet). Everything else pages share goes through SheetPage and the
// connection session. All calls happen on the user-interface thread.

#include <QString>

#include <functional>

struct PageHooks {
    // The mount initialization dialog, modal; true when the user confirmed
    // it and the initialization sequence was started.
    std::function<bool(bool unparkInitially, const QString& message)> runMountInit;
};
