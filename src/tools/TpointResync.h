#pragma once
// The pointing-model resync without any window: the coordinates captured
// from the mount's position replies, the question asked under a meridian
// delay, and the commands that set them as the target and sync on it.

#include "link/QueuedText.h"
#include "link/MountStatus.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct TpointRa {
    int hours = 0;   // 0..23
    int minutes = 0; // 0..59
    int tenths = 0;  // seconds x 10 + tenths of a second, 0..599
    bool operator==(const TpointRa&) const = default;
};

struct TpointDec {
    bool south = false; // the reply's sign, "-00" included
    int degrees = 0;    // magnitude, 0..90
    int minutes = 0;
    int seconds = 0;
    bool operator==(const TpointDec&) const = default;
};

// The RA as captured from an accepted reply. The short form "HH:MM.M"
// carries a tenth of a minute, which is kept as 6 seconds a tenth. Nothing
// when the tenths field is not one plain digit ("56.99", "56.-5"): such a
// reading cannot be sent back as a target.
std::optional<TpointRa> CaptureRa(const RaValue& ra, const QByteArray& reply);
TpointDec CaptureDec(const DecValue& dec);

// "+DD" or "-DD".
QByteArray SignedDegrees(const TpointDec& dec);

// The question shown when the meridian delay is not 0.
QString ResyncQuestion(double meridianDelayHours, const TpointRa& ra, const TpointDec& dec);

// Target Dec, target RA and the sync, in the order they are queued.
std::vector<QueuedText> ResyncCommands(const TpointRa& ra, const TpointDec& dec);
