#pragma once
// The main window's pages in tab order: caption, help context, whether the
// page shows only while a mount is connected, and how it is made. Adding a
// page is one entry here and one class. The table depends on the pages and
// the main window on the table, never the reverse.

#include <span>

class ConnectPageHost;
class PageHost;
class QWidget;

struct PageSpec {
    const char* caption;
    int helpContext;
    bool mountPage;                          // shown only while connected
    // Makes the page, with the main window as pages see it (the pages made
    // so far are there) and as the Connect page sees it.
    QWidget* (*make)(PageHost& host, ConnectPageHost& connectHost);
};

std::span<const PageSpec> SheetPages();
