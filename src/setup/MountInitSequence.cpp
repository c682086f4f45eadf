/*
 * Reads the stored initialization settings and turns them into one run of commands queued on the
 * link. InitializeMount takes the settings, the chosen site and the mount's known latitude from
 * its caller, which loads the settings only after the dialog has stored its choices. The order is
 * fixed: site, time and zone come first, then the unpark with its sync, then tracking, PEM,
 * backlash and the rates. The returned outcome tells the caller which "Last Sent:" texts and park
 * buttons to show.
 */
#include "setup/MountInitSequence.h"

#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "setup/ZoneOffsetWatch.h"
#include "shell/SettingsStore.h"

#include <QSettings>

namespace {

const QString kMountInit = QStringLiteral("MountInit");
const QString kSettings = QStringLiteral("Settings");

// Indexed by the stored "TrackingRate", so the order must match the dialog's list. Entry 0 is also
// the fallback for a bad index.
constexpr NamedCommand kTrackingRates[] = {
    {":RT2#", "Sidereal"}, {":RT1#", "Solar"}, {":RT0#", "Lunar"}, {":RT9#", "Zero"}};
constexpr NamedCommand kSlewRates[] = {{":RS0#", "600x"}, {":RS1#", "900x"}, {":RS2#", "1200x"}};

void QueueFixed(MountLink& link, const char* text)
{
    link.QueueCommandText(DELAYING_20_MSECS, text);
}

} // namespace

// Uses the same keys as the dialog, so it must run after the dialog has closed with Accepted to
// see the final values.
MountInitSettings LoadMountInitSettings()
{
    using namespace SettingsStore;
    MountInitSettings s;
    s.setPcTime = ReadFlag(kMountInit, QStringLiteral("SetPcTime"), true);
    s.setTzOffset = ReadFlag(kMountInit, QStringLiteral("SetTzOffset"), true);
    s.doUnpark = ReadFlag(kMountInit, QStringLiteral("DoUnpark"), true);
    s.unparkFromPosition = ReadInt(kMountInit, QStringLiteral("UnparkFromPosition"), 0, 0, 4);
    s.enablePem = ReadFlag(kMountInit, QStringLiteral("EnablePEM"), false);
    s.setDecBacklash = ReadFlag(kMountInit, QStringLiteral("SetDecBacklash"), false);
    s.setRaBacklash = ReadFlag(kMountInit, QStringLiteral("SetRaBacklash"), false);
    s.setGuideRate = ReadFlag(kMountInit, QStringLiteral("SetGuideRate"), false);
    s.guideRate = ReadInt(kMountInit, QStringLiteral("GuideRate"), 2, 0, 6);
    s.setButtonRate = ReadFlag(kMountInit, QStringLiteral("SetButtonRate"), false);
    s.buttonRate = ReadInt(kMountInit, QStringLiteral("ButtonRate"), 4, 0, 6);
    s.setTrackingRate = ReadFlag(kMountInit, QStringLiteral("SetTrackingRate"), false);
    s.trackingRate = ReadInt(kMountInit, QStringLiteral("TrackingRate"), 0, 0, 3);
    s.setSlewRate = ReadFlag(kMountInit, QStringLiteral("SetSlewRate"), false);
    s.slewRate = ReadInt(kMountInit, QStringLiteral("SlewRate"), 2, 0, 2);
    s.unparkLocation = QSettings().value(QStringLiteral("Settings/UnParkLocation")).toString();
    s.tzHours = ReadInt(kSettings, QStringLiteral("TzHours"), 0, -11, 23);
    s.tzMinutes = ReadInt(kSettings, QStringLiteral("TzMinutes"), 0, 0, 59);
    s.decBacklash = ReadInt(kSettings, QStringLiteral("DecBacklash"), 0, 0, 300);
    s.raBacklash = ReadInt(kSettings, QStringLiteral("RaBacklash"), 15, 0, 300);
    s.userParkAlt = ReadInt(kSettings, QStringLiteral("UserParkAlt"), 0, 0, 90);
    s.userParkAz = ReadInt(kSettings, QStringLiteral("UserParkAz"), 0, 0, 360);
    return s;
}

// Index 3 gives ":RT9#" "Zero"; -1 or 4 gives ":RT2#" "Sidereal".
NamedCommand InitTrackingRate(int index)
{
    return index >= 0 && index < 4 ? kTrackingRates[index] : kTrackingRates[0];
}

// Index 2 gives ":RS2#" "1200x"; anything outside 0..2 falls back to ":RS0#" "600x", the slowest
// entry.
NamedCommand InitSlewRate(int index)
{
    return index >= 0 && index < 3 ? kSlewRates[index] : kSlewRates[0];
}

MountInitOutcome InitializeMount(MountLink& link, const MountInitInputs& inputs)
{
    const MountInitSettings& s = inputs.settings;
    MountInitOutcome outcome;

    // The two rate indices are what the Guide/Slew page shows, sent or not.
    SettingsStore::WriteInt(kSettings, QStringLiteral("GuideRate"), s.guideRate);
    SettingsStore::WriteInt(kSettings, QStringLiteral("ButtonRate"), s.buttonRate);

    const std::optional<SiteRecord>& site = inputs.site;
    // An empty confirm function counts as a refusal. The return leaves ran false with nothing
    // queued, though the two rate indices above are already stored.
    if (!site && !(inputs.confirm && inputs.confirm(QString::fromLatin1(kInitNoSiteWarning))))
        return outcome;
    outcome.ran = true;

    if (site) {
        link.SendLongitude(site->IsEast(), site->longitudeDegrees, site->longitudeMinutes, site->longitudeSeconds);
        link.SendLatitude(site->IsSouth(), site->latitudeDegrees, site->latitudeMinutes, site->latitudeSeconds);
    }
    if (s.setPcTime)
        link.SendTimeAndDate(0);
    if (s.setTzOffset) {
        link.SendGmtOffset(s.tzHours, s.tzMinutes);
        // Must be given the same hours and minutes as the offset just queued.
        ZoneOffsetWatch::RecordSent(s.tzHours, s.tzMinutes, std::chrono::system_clock::now(), false);
    }

    // Told once the whole sequence is queued: a box open in the middle would
    // let the connection end between its halves.
    QString leftOut;
    if (s.doUnpark) {
        // The position's hemisphere and latitude: the site's; without a site
        // the hemisphere the mount reported. Unknown, positions 1 and 2 would
        // sync the mount half a turn off in the south: leave the unpark out.
        std::optional<Latitude> latitude;
        if (site)
            latitude = Latitude{!site->IsSouth(), site->latitudeDegrees, site->latitudeMinutes, site->latitudeSeconds};
        else if (inputs.mountLatitude)
            latitude = Latitude{inputs.mountLatitude->north, 0, 0, 0}; // hemisphere only: position 3 needs a site
        const int position = s.unparkFromPosition;
        bool unpark = true;
        // Position 0 skips this block: the mount is unparked from where it last parked, with no
        // new sync.
        if (position >= kApParkPosition1 && position <= kUserAltAzPosition) {
            // Position 3 without a site gets no target, because the mount's latitude is reduced to
            // its hemisphere above. No sync is queued then, but the unpark still is; for the other
            // positions a missing target drops the unpark.
            const std::optional<AltAzTarget> target =
                position == kApParkPosition3 && !site ? std::nullopt
                                                      : ParkTarget(position, latitude, s.userParkAlt, s.userParkAz);
            if (target) {
                link.SendTargetAlt(target->alt.degrees, target->alt.minutes, target->alt.seconds);
                link.SendTargetAz(target->az.degrees, target->az.minutes, target->az.seconds);
                // The sync refers to the target set by the two commands before it, and all three
                // must be queued ahead of ":PO#".
                link.SyncToTarget();
            } else if (position != kApParkPosition3) {
                unpark = false;
                leftOut = QString::fromLatin1(kInitNoHemisphere).arg(UnparkPositionName(position));
            }
        }
        if (unpark) {
            QueueFixed(link, ":PO#");
            // Means that the command was queued, not that the mount has answered.
            outcome.unparked = true;
        }
    }

    QueueFixed(link, ":Q#");
    // Queued whether or not an unpark was. A chosen tracking rate follows further down and
    // replaces it: with index 1, ":RT2#" is followed later by ":RT1#".
    QueueFixed(link, ":RT2#");

    // PEM is sent either way, so its text is always filled, while the tracking and slew texts stay
    // unset unless their boxes were checked.
    if (s.enablePem) {
        QueueFixed(link, ":pP#");
        outcome.pemLastSent = QStringLiteral("ON");
    } else {
        QueueFixed(link, ":p#");
        outcome.pemLastSent = QStringLiteral("off");
    }
    if (s.setDecBacklash)
        link.SendDecBacklash(s.decBacklash);
    if (s.setRaBacklash)
        link.SendRaBacklash(s.raBacklash);
    if (s.setGuideRate) {
        link.SetGuideRate(s.guideRate, QByteArray(RateCommand(s.guideRate)));
        QueueFixed(link, RateCommand(s.guideRate));
    }
    if (s.setButtonRate)
        link.SetButtonRate(s.buttonRate, QByteArray(RateCommand(s.buttonRate)));
    if (s.setTrackingRate) {
        const NamedCommand rate = InitTrackingRate(s.trackingRate);
        QueueFixed(link, rate.command);
        outcome.trackingLastSent = QString::fromLatin1(rate.name);
    }
    if (s.setSlewRate) {
        const NamedCommand rate = InitSlewRate(s.slewRate);
        QueueFixed(link, rate.command);
        outcome.slewLastSent = QString::fromLatin1(rate.name);
    }
    // Only a dropped unpark fills leftOut. The function is tested as well, because calling an
    // empty std::function throws.
    if (!leftOut.isEmpty() && inputs.tell)
        inputs.tell(leftOut);
    return outcome;
}
