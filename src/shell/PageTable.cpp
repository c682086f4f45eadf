#include "shell/PageTable.h"

#include "guiding/ConfigPage.h"
#include "guiding/PulseGuiderPage.h"
#include "shell/MarrowtideSheet.h"
#include "shell/PlaceholderPage.h"
#include "tools/ConnectDialog.h"
#include "tools/PemPage.h"
#include "tools/TpointPage.h"

namespace {

template <const char* Caption>
QWidget* MakePlaceholder(CMarrowtideSheet&)
{
    return new CPlaceholderPage(QString::fromLatin1(Caption));
}

constexpr char kTime[] = "Time";
constexpr char kSite[] = "Site";
constexpr char kParkRate[] = "Park/Rate";
constexpr char kGuideSlew[] = "Guide/Slew";

const PageSpec kPages[] = {
    {"Connect", 6, false, [](CMarrowtideSheet& s) -> QWidget* { return new CConnectDialog(s); }},
    {kTime, 19, true, &MakePlaceholder<kTime>},
    {kSite, 16, true, &MakePlaceholder<kSite>},
    {kParkRate, 12, true, &MakePlaceholder<kParkRate>},
    {kGuideSlew, 9, true, &MakePlaceholder<kGuideSlew>},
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
