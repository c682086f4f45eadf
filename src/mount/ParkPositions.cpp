#include "mount/ParkPositions.h"

#include <cstdio>
#include <string>

namespace {

constexpr DmsValue kTenSeconds{0, 0, 10};
constexpr DmsValue kTenSecondsShort{359, 59, 50};

DmsValue Dms(int degrees, int minutes, int seconds)
{
    return DmsValue{degrees, minutes, seconds};
}

} // namespace

std::optional<Latitude> ParseSiteLatitude(const QByteArray& text)
{
    int values[3] = {};
    if (ScanAngle(text, values) != 3)
        return std::nullopt;
    const auto [degrees, minutes, seconds] = values;
    if (degrees < -90 || degrees > 90 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return std::nullopt;
    const QByteArray trimmed = text.trimmed();
    Latitude latitude;
    latitude.north = !trimmed.startsWith('-');
    latitude.degrees = degrees < 0 ? -degrees : degrees;
    latitude.minutes = minutes;
    latitude.seconds = seconds;
    return latitude;
}

DmsValue LatitudePlusTenSeconds(const Latitude& latitude)
{
    int seconds = latitude.seconds + 10;
    int minutes = latitude.minutes;
    int degrees = latitude.degrees;
    if (seconds >= 60) {
        seconds -= 60;
        ++minutes;
    }
    if (minutes >= 60) {
        minutes -= 60;
        ++degrees;
    }
    if (degrees >= 90)
        return Dms(90, 0, 0);
    return Dms(degrees, minutes, seconds);
}

bool PositionNeedsLatitude(int position)
{
    return position == kApParkPosition1 || position == kApParkPosition2 || position == kApParkPosition3;
}

std::optional<AltAzTarget> ParkTarget(int position, const std::optional<Latitude>& latitude, int userAlt, int userAz)
{
    if (position == kUserAltAzPosition)
        return AltAzTarget{Dms(userAlt, 0, 0), Dms(userAz % 360, 0, 0)};
    if (!PositionNeedsLatitude(position) || !latitude)
        return std::nullopt;
    const bool north = latitude->north;
    switch (position) {
    case kApParkPosition1:
        return AltAzTarget{kTenSeconds, north ? kTenSecondsShort : Dms(180, 0, 10)};
    case kApParkPosition2:
        return AltAzTarget{kTenSeconds, north ? Dms(90, 0, 10) : Dms(89, 59, 50)};
    case kApParkPosition3:
        return AltAzTarget{LatitudePlusTenSeconds(*latitude), north ? kTenSecondsShort : Dms(179, 59, 50)};
    default:
        return std::nullopt;
    }
}

bool MountLooksParked(const MountStatus& status)
{
    if (!status.ra || !status.dec)
        return false;
    const RaValue& ra = *status.ra;
    const int decDegrees = status.dec->degrees;
    return ra.hours == 0 && ra.minutes == 0 && ra.seconds == 0 && ra.tenths == 0
           && (decDegrees == 90 || decDegrees == -90);
}

QString UnparkPositionName(int position)
{
    switch (position) {
    case kApParkPosition1:
        return QStringLiteral("AP Park Position 1");
    case kApParkPosition2:
        return QStringLiteral("AP Park Position 2");
    case kApParkPosition3:
        return QStringLiteral("AP Park Position 3");
    case kUserAltAzPosition:
        return QStringLiteral("User-defined ALT/AZ");
    default:
        return QStringLiteral("Unknown Position");
    }
}
