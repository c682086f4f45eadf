#include "shell/PageTable.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuideSlewPage.h"
#include "guiding/PulseGuiderPage.h"
#include "mount/MountLayer.h"
#include "setup/ParkRatePage.h"
#include "setup/SitePage.h"
#include "setup/TimePage.h"
#include "shell/PageHost.h"
#include "tools/ConnectDialog.h"
#include "tools/PemPage.h"
#include "tools/TpointPage.h"

namespace {

template <class P>
QWidget* Make(PageHost& host, ConnectPageHost&)
{
    return new P(host);
}

const PageSpec kPages[] = {
    {"Connect", 6, false, [](PageHost&, ConnectPageHost& connectHost) -> QWidget* { return new CConnectDialog(connectHost); }},
    {"Time", 19, true, &Make<CTimeDialog>},
    {"Site", 16, true,
     [](PageHost& host, ConnectPageHost&) -> QWidget* { return new CLocationDialog(host, host.SiteFilePath()); }},
    {"Park/Rate", 12, true, &Make<CParkDialog>},
    {"Guide/Slew", 9, true, &Make<CGuideSlewDialog>},
    {"Pulse Guider", 15, true, &Make<CMarrowtideDlg>},
    {"MT Config", 14, true,
     [](PageHost& host, ConnectPageHost&) -> QWidget* {
         return new CConfigureDialog(host.Mount().Guiding().Engine());
     }},
    {"PEM/Other", CPemDialog::kHelpContext, true, &Make<CPemDialog>},
    {"TPoint", CTpointDialog::kHelpContext, true, &Make<CTpointDialog>},
};

} // namespace

std::span<const PageSpec> SheetPages()
{
    return kPages;
}
