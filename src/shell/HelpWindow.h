#pragma once
// The help window: Marrowtide's own help pages, shipped inside the program,
// shown in one shared window at the page for a help context number.
//
// Context numbers: 6 Connect, 9 Guide/Slew, 12 Park/Rate, 13 PEM/Other,
// 14 MT Config, 15 Pulse Guider, 16 Site, 19 Time, 20 TPoint, 24 backlash
// tests; 0 and every other number show the contents page.
//
// User-interface thread only.

#include <QUrl>

class QTextBrowser;
class QWidget;

// Shows the shared help window (creating it, as a window of the owner's
// top-level window, when none is open), brings it to the front and opens the
// page for the context number. Returns false, and shows nothing new, when
// the page cannot be loaded; the caller then says "Failed to launch help.".
bool ShowHelpTopic(QWidget* owner, int contextNumber);

// The page for a context number (a "qrc:/help/..." address); the contents
// page for 0 and for every number without a page of its own.
QUrl HelpTopicUrl(int contextNumber);

// The browser of the shared help window, or nullptr while none is open.
QTextBrowser* HelpBrowser();
