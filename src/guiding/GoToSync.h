#pragma once
// Going to, or synchronizing on, typed coordinates: the check of the
// declination, the question asked first and the three commands queued.
// Pure: the Guide/Slew page asks the question and queues the commands.

#include "link/QueuedText.h"
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct GotoCoordinates {
    int raHours = 0, raMinutes = 0, raSeconds = 0;
    int decDegrees = 0, decMinutes = 0, decSeconds = 0; // degrees 0..90
    bool decSouth = false;
};


struct GotoSyncPlan {
    // Shown with an OK button instead of going on.
    std::optional<QString> refusal;
    // Asked with Yes and No first; anything but Yes ends the action.
    std::optional<QString> question;
    QList<QueuedText> commands;
};

namespace GoToSync {

enum class Action { GoTo, Sync };

inline constexpr const char* kInvalidDeclination =
    "Invalid Declination! Cannot be greater than 90 or less than -90 degrees!";

// "+05", "-00": the declination's degrees with the hemisphere's sign.
QByteArray DegreeText(const GotoCoordinates& c);

// meridianDelayHours: the Time page's delay (asked about whenever it is not
// exactly 0); confirm: "ConfirmGotos" or "ConfirmSyncs".
GotoSyncPlan Plan(Action action, const GotoCoordinates& c, double meridianDelayHours, bool confirm);

} // namespace GoToSync
