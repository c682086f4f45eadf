#include "shell/PageTable.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuideSlewPage.h"
#include "guiding/PulseGuiderPage.h"
#include "setup/ParkRatePage.h"
#include "setup/SitePage.h"
#include "setup/TimePage.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "shell/PlaceholderPage.h"
#include "tools/ConnectDialog.h"

namespace {

template <const char* Caption>
QWidget* MakePlaceholder(CMarrowtideSheet&)
{
    return new CPlaceholderPage(QString::fromLatin1(Caption));
}

constexpr char kPemOther[] = "PEM/Other";
constexpr char kTpoint[] = "TPoint";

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
    {kPemOther, 13, true, &MakePlaceholder<kPemOther>},
    {kTpoint, 20, true, &MakePlaceholder<kTpoint>},
};

} // namespace

std::span<const PageSpec> SheetPages()
{
    return kPages;
}
