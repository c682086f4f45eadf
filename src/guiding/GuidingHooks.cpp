#include "guiding/GuidingHooks.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuideSettingsStore.h"
#include "guiding/PulseGuiderPage.h"

void LoadGuideSettingsInto(CMarrowtideDlg& pulseGuider, CConfigureDialog& configure)
{
    // The mount type is the Connect page's; it reads the same key itself.
    const StoredGuideSettings stored = LoadGuideSettings();
    pulseGuider.Engine().Settings() = stored.guide;
    configure.SetMembers(stored.guide);
}
