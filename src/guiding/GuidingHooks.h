#pragma once
// Start-up of the guiding pages: the stored guide settings into the Pulse
// Guider page's engine, then its thresholds and maximum pulses into the MT
// Config page. User-interface thread only.

class CMarrowtideDlg;
class CConfigureDialog;

void LoadGuideSettingsInto(CMarrowtideDlg& pulseGuider, CConfigureDialog& configure);
