#pragma once
// Ties the Pulse Guider and MT Config pages into the main window: fills the
// main window's hooks for the delayed start, the busy check, the drift
// display and the loading of the guide settings at start-up.
// User-interface thread only.

class CMarrowtideSheet;
class CMarrowtideDlg;
class CConfigureDialog;

void ConnectGuidingPages(CMarrowtideSheet& sheet, CMarrowtideDlg& pulseGuider, CConfigureDialog& configure);

// Start-up: the stored guide settings into the engine, then its thresholds
// and maximum pulses into the MT Config page.
void LoadGuideSettingsInto(CMarrowtideDlg& pulseGuider, CConfigureDialog& configure);
