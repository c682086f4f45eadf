#include "setup/MountInitRunner.h"

#include "guiding/GuideSlewPage.h"
#include "link/MountLink.h"
#include "setup/MountInitDialog.h"
#include "setup/MountInitSequence.h"
#include "setup/ParkRatePage.h"
#include "setup/SiteFile.h"
#include "shell/AppTitle.h"
#include "shell/ConnectionSession.h"
#include "shell/PageHost.h"
#include "tools/PemPage.h"

#include <QMessageBox>

namespace {

void Tell(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, parent);
    box.exec();
}

// What the sequence leaves on the pages: the "Last Sent:" texts, the poll
// countdowns, and the park buttons of a Park/Rate page in view.
void ApplyMountInitOutcome(PageHost& sheet, const MountInitOutcome& outcome)
{
    CParkDialog* park = sheet.Page<CParkDialog>();
    if (park && outcome.trackingLastSent)
        park->SetLastSentTrackingRate(*outcome.trackingLastSent);
    if (CPemDialog* pem = sheet.Page<CPemDialog>())
        pem->SetLastSent(outcome.pemLastSent);
    if (CGuideSlewDialog* guideSlew = sheet.Page<CGuideSlewDialog>(); guideSlew && outcome.slewLastSent)
        guideSlew->SetLastSentSlewRate(*outcome.slewLastSent);
    sheet.Session().SetStatusQueriesIn(2);
    if (park && sheet.IsShown(park)) {
        // Left out, the unpark leaves the mount as it was (parked, if it was).
        if (outcome.unparked)
            park->ShowMountUnparked();
        else
            park->ShowParkButtons();
    }
}

} // namespace

bool RunMountInitialization(PageHost& sheet, bool unparkInitially, const QString& message)
{
    // Queued while disconnected, the commands would go to whatever mount is
    // connected next: a stale unpark or sync.
    if (!sheet.Session().IsConnected()) {
        Tell(sheet.DialogParent(), QString::fromLatin1(kInitNeedsConnection));
        return false;
    }
    const QString sitesPath = sheet.SiteFilePath();
    CMountInitDialog dialog(unparkInitially, sitesPath, sheet.DialogParent());
    dialog.SetPrompt(message);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (!sheet.Session().IsConnected()) // the watchdog may have ended the connection meanwhile
        return false;

    MountInitInputs inputs;
    inputs.settings = LoadMountInitSettings();
    inputs.site = dialog.ChosenSite(); // the entry chosen, not its text
    // Only what this connection knows: the mount's reply or what was sent to it.
    if (const auto& known = sheet.Link().Facts().latitude)
        inputs.mountLatitude = Latitude{!known->south, known->degrees, known->minutes, known->seconds};
    inputs.confirm = [&sheet](const QString& text) {
        return QMessageBox::warning(sheet.DialogParent(), QString::fromLatin1(kAppTitle), text,
                                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
               == QMessageBox::Ok;
    };
    inputs.tell = [&sheet](const QString& text) { Tell(sheet.DialogParent(), text); };

    const MountInitOutcome outcome = InitializeMount(sheet.Link(), inputs);
    if (!outcome.ran)
        return true; // cancelled at the missing-site question: the dialog itself was confirmed
    ApplyMountInitOutcome(sheet, outcome);
    return true;
}
