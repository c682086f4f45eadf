#include "shell/PageTable.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuideSlewPage.h"
#include "guiding/PulseGuiderPage.h"
#include "setup/ParkRatePage.h"
#include "setup/SitePage.h"
#include "setup/TimePage.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"
#include "tools/PemPage.h"
#include "tools/TpointPage.h"

namespace {


const PageSpec kPages[] = {
    {"Connect", 6, false, [](CMarrowtideSheet& s) -> QWidget* { return new CConnectDialog(s); }},
    {"Time", 19, true, [](CMarrowtideSheet& s) -> QWidget* { return new CTimeDialog(s); }},
    {"Site", 16, true,
     [](CMarrowtideSheet& s) -> QWidget* { return new CLocationDialog(s, s.App().SiteFilePath()); }},
    {"Park/Rate", 12, true, [](CMarrowtideSheet& s) -> QWidget* { return new CParkDialog(s); }},
    {"Guide/Slew", 9, true, [](CMarrowtideSheet& s) -> QWidget* { return new CGuideSlewDialog(s); }},
    {"Pulse Guider", 15, true, [](CMarrowtideSheet& s) -> QWidget* { return new CMarrowtideDlg(s); }},
    {"MT Config", 14, true,
     [](CMarrowtideSheet& s) -> QWidget* { return new CConfigureDialog(s.Page<CMarrowtideDlg>()->Engine()); }},
    {"PEM/Other", CPemDialog::kHelpContext, true, [](CMarrowtideSheet& s) -> QWidget* { return new CPemDialog(s); }},
    {"TPoint", CTpointDialog::kHelpContext, true, [](CMarrowtideSheet& s) -> QWidget* { return new CTpointDialog(s); }},
};

} // namespace

std::span<const PageSpec> SheetPages()
{
    return kPages;
}
