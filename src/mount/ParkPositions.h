#pragma once
// Where the mount parks and what it is synced on when unparked: the five
// park positions, the latitude rules, the site-latitude reply and the test
// whether the mount looks parked. Pure: values in, values out.
//
// Angles are whole degrees, minutes and seconds; a latitude is held as its
// magnitude with a hemisphere flag.

#include "link/MountStatus.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The five entries of the park and unpark position lists.
enum ParkPositionIndex {
    kParkCurrentPosition = 0, // park: where it stands; unpark: from the last parked position
    kApParkPosition1 = 1,
    kApParkPosition2 = 2,
    kApParkPosition3 = 3,
    kUserAltAzPosition = 4,
};

struct Latitude {
    bool north = true;
    int degrees = 0, minutes = 0, seconds = 0; // magnitude
};

struct AltAzTarget {
    DmsValue alt;
    DmsValue az;
};

// The site-latitude reply "sDD*MM:SS": degrees -90..90, minutes and seconds
// 0..59; south when the degrees carry a minus sign (also "-00").
std::optional<Latitude> ParseSiteLatitude(const QByteArray& text);

// The latitude's magnitude with 10 seconds added, carried into minutes and
// degrees; 90 degrees or more gives 90*00:00.
DmsValue LatitudePlusTenSeconds(const Latitude& latitude);

// Whether the position's Alt/Az depends on the hemisphere or the latitude.
bool PositionNeedsLatitude(int position);

// The Alt/Az of a park position (1..4). Positions 1 and 2 need the
// hemisphere and position 3 the latitude: without latitude they give
// nothing, as do position 0 and any other index. The user's azimuth 360 is
// the same direction as 0 and is given as 0.
std::optional<AltAzTarget> ParkTarget(int position, const std::optional<Latitude>& latitude, int userAlt,
                                      int userAz);

// The mount reports RA 00:00:00.0 with Dec +90 or -90, as it does parked
// after power-up. An unknown RA is not parked.
bool MountLooksParked(const MountStatus& status);

// The name used in the unpark warning: "AP Park Position 1" ...
// "User-defined ALT/AZ", "Unknown Position" otherwise.
QString UnparkPositionName(int position);
