#include "setup/MountInitRunner.h"

#include "link/MountLink.h"
#include "mount/MountLayer.h"
#include "setup/MountInitDialog.h"
#include "setup/MountInitSequence.h"
#include "setup/SiteFile.h"
#include "shell/AppTitle.h"
#include "mount/ConnectionSession.h"
#include "shell/PageHost.h"

#include <QMessageBox>

namespace {

void Tell(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, parent);
    box.exec();
}

// What the sequence leaves: the tracking rate last sent, the poll
// countdowns, and for the views the other "Last Sent:" texts and the park
// buttons.
void ApplyMountInitOutcome(PageHost& sheet, const MountInitOutcome& outcome)
{
    MountLayer& mount = sheet.Mount();
    if (outcome.trackingLastSent)
        mount.Tracking().SetLastSent(*outcome.trackingLastSent);
    sheet.Session().SetStatusQueriesIn(2);
    mount.ReportInitialized(MountInitialized{outcome.unparked, outcome.pemLastSent, outcome.slewLastSent});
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
    // The watchdog may end the connection (and another may begin) while the
    // dialog or its question is open: the sequence goes only to the mount
    // the user was asked about, and nothing is set for one it did not reach.
    MountLink& link = sheet.Link();
    const uint32_t connection = link.Connection();
    const auto stillThisConnection = [&] { return sheet.Session().IsConnected() && link.IsSameConnection(connection); };
    const QString sitesPath = sheet.SiteFilePath();
    CMountInitDialog dialog(unparkInitially, sitesPath, sheet.DialogParent());
    dialog.SetPrompt(message);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (!stillThisConnection())
        return false;

    MountInitInputs inputs;
    inputs.settings = LoadMountInitSettings();
    inputs.site = dialog.ChosenSite(); // the entry chosen, not its text
    // Only what this connection knows: the mount's reply or what was sent to it.
    if (const auto& known = link.Facts().latitude)
        inputs.mountLatitude = Latitude{!known->south, known->degrees, known->minutes, known->seconds};
    inputs.confirm = [&sheet, &stillThisConnection](const QString& text) {
        const bool ok = QMessageBox::warning(sheet.DialogParent(), QString::fromLatin1(kAppTitle), text,
                                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
                        == QMessageBox::Ok;
        return ok && stillThisConnection();
    };
    inputs.tell = [&sheet](const QString& text) { Tell(sheet.DialogParent(), text); };

    const MountInitOutcome outcome = InitializeMount(link, inputs);
    if (!outcome.ran) // cancelled at the missing-site question: the dialog itself was confirmed,
        return stillThisConnection(); // unless the connection went while it was open
    // The sequence tells its message once everything is queued; the
    // connection may have ended while that box was open.
    if (stillThisConnection())
        ApplyMountInitOutcome(sheet, outcome);
    return true;
}
