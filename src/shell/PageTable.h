#pragma once
// The main window's pages in tab order: caption, help context, whether the
// page shows only while a mount is connected, and how it is made. Adding a
// page is one entry here and one class.

#include <span>

class CMarrowtideSheet;
class QWidget;

struct PageSpec {
    const char* caption;
    int helpContext;
    bool mountPage;                          // shown only while connected
    QWidget* (*make)(CMarrowtideSheet& sheet); // the sheet's pages made so far are there
};

std::span<const PageSpec> SheetPages();
