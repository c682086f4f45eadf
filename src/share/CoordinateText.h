#pragma once
// Reading and writing the coordinate and time texts of the mount's command
// set and of the generic LX200 dialect: what a client's setting command
// carries, and what a position reply says. Strict: every field has its
// digits and its range, or the text is not read. No widgets, no threads.

#include "link/ReplyForms.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

// A value read from a text: times in tenths of a second, angles in
// arc-seconds (signed), a date as its three numbers, a rate as its text.
struct CoordinateValue {
    std::int64_t amount = 0; // tenths of a second, or arc-seconds
    bool negative = false;   // the text had "-" (also "-00*30:00", amount -1800)
    int month = 0, day = 0, year = 0;
    QByteArray rate;         // the rate's own text ("+1.5000")
};

// The arguments of a command of this shape (what follows the two letters
// and an optional blank), read by their fields and ranges. Both precisions
// of the generic dialect are read: "HH:MM:SS", "HH:MM:SS.S", "HH:MM.T";
// "sDD*MM:SS", "sDD*MM" (also "sDD*MM'SS").
std::optional<CoordinateValue> ReadArguments(ArgumentShape shape, const QByteArray& arguments);

// The same arguments as the mount's command builders write them, with the
// blank in front (" 01:11:16.0", " +35*46:03").
QByteArray MountArguments(ArgumentShape shape, const CoordinateValue& value);

// Position replies of the mount (without "#"): a time "HH:MM:SS.S" or
// "HH:MM.M" in tenths of a second; an angle "sDD*MM:SS", "sDD*MM",
// "DDD*MM:SS" in arc-seconds.
std::optional<std::int64_t> ReadReplyTime(const QByteArray& text);
std::optional<CoordinateValue> ReadReplyAngle(const QByteArray& text);

// The generic dialect's forms (with "#"), rounded to what they show with
// 60 carried: a time "HH:MM:SS#" (high) or "HH:MM.T#" (low), hours modulo
// 24; a declination "sDD*MM:SS#" or "sDD*MM#", held within +-90 degrees;
// an azimuth "DDD*MM:SS#" or "DDD*MM#", modulo 360.
QByteArray Lx200Time(std::int64_t tenths, bool high);
QByteArray Lx200Declination(const CoordinateValue& angle, bool high);
QByteArray Lx200Azimuth(const CoordinateValue& angle, bool high);
