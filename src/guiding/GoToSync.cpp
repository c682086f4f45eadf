/*
 * Turns typed coordinates into a plan: either a refusal alone, or the commands with an optional
 * question. Nothing is sent here, so the caller must check the refusal and get a Yes to the
 * question before it queues the commands.
 */
#include "guiding/GoToSync.h"

#include "link/MountCommands.h"

namespace GoToSync {

namespace {

// The delay texts take the hours as an extra first argument, and the goto and sync versions must
// keep the same argument order because Plan picks between them in one call.
constexpr const char* kGotoDelayQuestion =
    "WARNING: Meridian delay is set to %6.3lf Hours. Are you sure you want to execute a GOTO to "
    "[RA = %02dh %02dm %02ds]  [DEC = %sd %02dm %02ds] ?";
constexpr const char* kGotoQuestion =
    "Are you sure you want to execute a GOTO to [RA = %02dh %02dm %02ds]  [DEC = %sd %02dm %02ds] ?";
constexpr const char* kSyncDelayQuestion =
    "WARNING: Meridian delay is set to %6.3lf Hours.  Are you sure you want to Synchronize the mount to "
    "[RA = %02dh %02dm %02ds]  [DEC = %sd %02dm %02ds] ?";
constexpr const char* kSyncQuestion =
    "Are you sure you want to Synchronize the mount to [RA = %02dh %02dm %02ds]  [DEC = %sd %02dm %02ds] ?";

} // namespace

// The sign is written apart from the number so that half a degree south shows as -00, not +00.
QByteArray DegreeText(const GotoCoordinates& c)
{
    return QString::asprintf(c.decSouth ? "-%02d" : "+%02d", c.decDegrees).toLatin1();
}

GotoSyncPlan Plan(Action action, const GotoCoordinates& c, double meridianDelayHours, bool confirm)
{
    GotoSyncPlan plan;
    // Exactly 90 degrees is the pole and passes; 90 degrees 0 minutes 1 second is refused.
    if (c.decDegrees == 90 && (c.decMinutes != 0 || c.decSeconds != 0)) {
        plan.refusal = QString::fromLatin1(kInvalidDeclination);
        return plan;
    }
    const QByteArray degrees = DegreeText(c);
    const bool goTo = action == Action::GoTo;
    // A meridian delay brings up its warning even when confirm is off.
    if (meridianDelayHours != 0.0) {
        plan.question = QString::asprintf(goTo ? kGotoDelayQuestion : kSyncDelayQuestion, meridianDelayHours,
                                          c.raHours, c.raMinutes, c.raSeconds, degrees.constData(),
                                          c.decMinutes, c.decSeconds);
    } else if (confirm) {
        plan.question = QString::asprintf(goTo ? kGotoQuestion : kSyncQuestion, c.raHours, c.raMinutes,
                                          c.raSeconds, degrees.constData(), c.decMinutes, c.decSeconds);
    }
    // Order matters: both target coordinates must reach the mount before the command that slews to
    // them or synchronizes on them.
    plan.commands = {
        {ASKING_MOUNT_EXPECTING_1, CommandText::TargetDec(c.decSouth, c.decDegrees, c.decMinutes, c.decSeconds)},
        {ASKING_MOUNT_EXPECTING_1, CommandText::TargetRa(c.raHours, c.raMinutes, c.raSeconds, 0)},
        goTo ? QueuedText{SENDING_MOUNT_MS, QByteArrayLiteral(":MS#")}
             : QueuedText{SENDING_MOUNT_CMR, QByteArrayLiteral(":CMR#")},
    };
    return plan;
}

} // namespace GoToSync
