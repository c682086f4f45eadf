#include "guiding/GuidingHooks.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuideSettingsStore.h"
#include "guiding/PulseGuiderPage.h"
#include "shell/MarrowtideSheet.h"

void LoadGuideSettingsInto(CMarrowtideDlg& pulseGuider, CConfigureDialog& configure)
{
    // The mount type is the Connect page's; it reads the same key itself.
    const StoredGuideSettings stored = LoadGuideSettings();
    pulseGuider.Engine().Settings() = stored.guide;
    configure.SetMembers(stored.guide);
}

void ConnectGuidingPages(CMarrowtideSheet& sheet, CMarrowtideDlg& pulseGuider, CConfigureDialog& configure)
{
    PageHooks& hooks = sheet.Hooks();
    CMarrowtideDlg* page = &pulseGuider;
    CConfigureDialog* config = &configure;
    hooks.startPulseGuiding = [page] { page->StartPulseGuiding(); };
    hooks.pulseRunning = [page] { return page->IsPulseRunning(); };
    hooks.loadGuideSettings = [page, config] { LoadGuideSettingsInto(*page, *config); };
    hooks.pulseOnDriftRa = [page](const RaValue& ra) { page->OnDriftRa(ra); };
    hooks.pulseOnDriftDec = [page](const DecValue& dec) { page->OnDriftDec(dec); };
}
