/*
 * Turns one framed command into calls on the mount model and a reply text. Handle strips the frame
 * and tries the queries first, then settings, go-to and sync, motion, and last the accessories.
 * Since many commands are answered with silence, an empty reply does not mean an unknown command;
 * each step therefore records in m_lastKnown whether it recognised the code, and Handle itself
 * relies on that flag to decide whether to go on. Mount state lives in the model, while accessory
 * settings are only stored here.
 */
#include "CommandHandler.h"

#include "Astro.h"
#include "Sexagesimal.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr std::string_view kSyncReply = "Coordinates     matched.        #";
constexpr std::string_view kDateReply = "Updating        planetary data. #";

// Gain parameters of the servo, one per query byte.
std::string GainReply(unsigned char selector)
{
    switch (selector) {
    case 0x10: return "064#";
    case 0x04: return "032#";
    case 0x17: return "016#";
    case 0x12: return "064#";
    case 0x05: return "032#";
    case 0x15: return "016#";
    // The empty text tells HandleQuery that the selector is not known.
    default: return {};
    }
}

double SignedArcsec(const Sexagesimal& s)
{
    // The parsed value is a magnitude with its sign kept apart, so 1.5 degrees with a minus sign
    // gives -5400.
    const double arcsec = s.value * 3600.0;
    return s.negative ? -arcsec : arcsec;
}

} // namespace

CommandHandler::CommandHandler(MountModel& model, std::string firmware)
    : m_model(model), m_firmware(std::move(firmware))
{
}

std::string CommandHandler::Handle(std::string_view command)
{
    m_lastKnown = false;
    // The flag is cleared first, so a badly framed or empty command counts as unknown. The length
    // test also keeps a lone ":" from reaching the substr below, where size() - 2 would wrap
    // around.
    if (command.size() < 2 || command.front() != ':' || command.back() != '#')
        return {};
    const std::string_view body = command.substr(1, command.size() - 2);
    if (body.empty())
        return {};

    // Codes of one letter and one or two more characters; arguments follow.
    if (std::string reply = HandleQuery(body); m_lastKnown)
        return reply;
    // The first two characters are the code and the rest is the argument: ":Sd+10*30#" is split
    // into "Sd" and "+10*30".
    if (body.size() >= 2 && body[0] == 'S')
        return HandleSetting(body.substr(0, 2), body.substr(2));
    // Only these two B codes take an argument; "B+" and "B-" go on to the accessories.
    if (body.size() >= 2 && body[0] == 'B' && (body[1] == 'r' || body[1] == 'd'))
        return HandleSetting(body.substr(0, 2), body.substr(2));
    if (body.size() >= 2 && body[0] == 'R' && (body[1] == 'R' || body[1] == 'D')) {
        HandleMotion(body.substr(0, 2), body.substr(2));
        return {};
    }
    // The reply is "0" even when the mount is parked and GoToTarget leaves it where it is.
    if (body == "MS") {
        m_lastKnown = true;
        m_model.GoToTarget();
        return "0";
    }
    if (body == "CM" || body == "CMR") {
        m_lastKnown = true;
        m_model.SyncToTarget();
        return std::string(kSyncReply);
    }
    // The accessories are tried only after the motion codes have failed, and HandleAccessory sets
    // the known flag afresh.
    if (!HandleMotion(body, {}))
        HandleAccessory(body);
    return {};
}

std::string CommandHandler::HandleQuery(std::string_view code)
{
    // Assumes a match, so each branch can return directly; the end of the function takes it back.
    m_lastKnown = true;
    if (code == "V")
        return m_firmware + "#";
    if (code == "GR")
        return FormatHoursFromArcsec(m_model.RightAscension()) + "#";
    if (code == "GD")
        return FormatSignedDegrees(m_model.Declination()) + "#";
    if (code == "GA")
        return FormatSignedDegrees(m_model.Altitude()) + "#";
    if (code == "GZ")
        return FormatAzimuth(m_model.Azimuth()) + "#";
    if (code == "GS")
        return FormatHoursFromArcsec(m_model.SiderealTime()) + "#";
    if (code == "GL") {
        const double local = m_model.LocalSeconds();
        // Rounding down, not towards zero, keeps the time of day positive before 1970: -3600
        // seconds belongs to day -1 and gives 82800, which is 23:00.
        return FormatTimeOfDay(local - std::floor(local / kSecondsPerDay) * kSecondsPerDay) + "#";
    }
    if (code == "GC") {
        const CivilDate d = CivilFromDays(static_cast<std::int64_t>(std::floor(m_model.LocalSeconds() / kSecondsPerDay)));
        return FormatDate(d.year, d.month, d.day) + "#";
    }
    if (code == "GG")
        return FormatOffset(m_model.GmtOffsetMinutes()) + "#";
    if (code == "Gg")
        return FormatLongitude(m_model.LongitudeWest()) + "#";
    if (code == "Gt")
        return FormatSignedDegrees(m_model.Latitude()) + "#";
    if (code == "pS")
        return m_model.PierSideEast() ? "East#" : "West#";
    if (code == "U")
        return {}; // the long format is the only one this controller speaks
    // The casts matter where char is signed: a byte of 0x80 or more would be negative and pass as
    // a control character.
    if (code.size() == 2 && code[0] == 'G' && static_cast<unsigned char>(code[1]) < 0x20) {
        std::string reply = GainReply(static_cast<unsigned char>(code[1]));
        m_lastKnown = !reply.empty();
        return reply;
    }
    m_lastKnown = false;
    return {};
}

std::string CommandHandler::HandleSetting(std::string_view code, std::string_view argument)
{
    static constexpr std::string_view kKnown[] = {"SC", "SG", "SL", "Sg", "St", "Sd", "Sa", "Sr", "Sz", "Br", "Bd"};
    // The list must hold exactly the codes handled below, because whatever passes all the other
    // tests is taken for a backlash setting. A known code stays known even when its argument is
    // refused.
    m_lastKnown = std::find(std::begin(kKnown), std::end(kKnown), code) != std::end(kKnown);
    if (!m_lastKnown)
        return {};
    const std::string_view arg = Trim(argument);

    if (code == "SC") {
        const std::optional<Date> date = ParseDate(arg);
        if (!date)
            return "0";
        m_model.SetLocalDate(date->year, date->month, date->day);
        return std::string(kDateReply);
    }
    if (code == "SG") {
        // Hours to add to local time to get UTC: "sHH:MM.M", or plain hours.
        double hours = 0.0;
        bool negative = false;
        if (const auto s = ParseSexagesimal(arg)) {
            hours = s->value;
            negative = s->negative;
        } else if (const auto d = ParseDecimal(arg)) {
            hours = std::abs(*d);
            negative = *d < 0.0 || (!arg.empty() && arg.front() == '-');
        } else {
            return "0";
        }
        if (hours > 24.0)
            return "0";
        // Hours are rounded to whole minutes and the sign is put back afterwards: "-05:30" gives
        // 5.5 hours, 330 minutes and then -330.
        const int minutes = static_cast<int>(std::lround(hours * 60.0));
        m_model.SetGmtOffsetMinutes(negative ? -minutes : minutes);
        return "1";
    }

    const std::optional<Sexagesimal> value = ParseSexagesimal(arg);
    if (!value)
        return "0";
    const double arcsec = SignedArcsec(*value);

    if (code == "SL") {
        // Testing the first field refuses 24 hours and more, so the time stays within one day.
        if (value->negative || value->first > 23)
            return "0";
        m_model.SetLocalTimeOfDay(value->value * 3600.0);
        return "1";
    }
    if (code == "Sg") {
        // Degrees 0..360 counted westward; a minus sign means east.
        if (value->value > 360.0)
            return "0";
        // The model wraps the signed angle, so 10 degrees east (-36000) is stored as 350 degrees
        // west.
        m_model.SetLongitudeWest(arcsec);
        return "1";
    }
    if (code == "St" || code == "Sd" || code == "Sa") {
        // The value has no sign here, so one comparison limits both -90 and +90 degrees.
        if (value->value > 90.0)
            return "0";
        if (code == "St")
            m_model.SetLatitude(arcsec);
        else if (code == "Sd")
            m_model.SetTargetDec(arcsec);
        else
            m_model.SetTargetAlt(arcsec);
        return "1";
    }
    if (code == "Sr") {
        if (value->negative || value->first > 23)
            return "0";
        // One hour of right ascension is 15 degrees, so 2 hours become 108000 arc-seconds.
        m_model.SetTargetRa(value->value * 15.0 * 3600.0);
        return "1";
    }
    if (code == "Sz") {
        if (value->negative || value->value > 360.0)
            return "0";
        m_model.SetTargetAz(arcsec);
        return "1";
    }
    // ":Br"/":Bd": backlash as degrees, minutes and seconds.
    if (value->negative)
        return "0";
    // Stored in whole arc-seconds: 1 minute 30 seconds becomes 90.
    const int backlash = static_cast<int>(std::lround(arcsec));
    (code == "Br" ? m_accessories.raBacklash : m_accessories.decBacklash) = backlash;
    return "1";
}

bool CommandHandler::HandleMotion(std::string_view code, std::string_view argument)
{
    m_lastKnown = true;
    if (code == "RR" || code == "RD") {
        const std::optional<double> value = ParseDecimal(argument);
        // A refused rate is reported as unknown and leaves the earlier rate running, since these
        // commands have no reply that could carry an error.
        if (!value || std::abs(*value) > 1000.0) {
            m_lastKnown = false;
            return false;
        }
        m_model.SetOffsetRate(code == "RR" ? Axis::Ra : Axis::Dec, *value);
        return true;
    }
    // Whole codes are compared, so the order of the tests does not matter. Either stop code of an
    // axis stops it in both directions. Speeds are multiples of 15 arc-seconds per second, so
    // "RG0" moves at 3.75. The RG and RC codes share one move speed, and the last one received
    // also decides whether moves are booked as guiding or centering.
    if (code == "Mn") m_model.StartMove(Direction::North);
    else if (code == "Ms") m_model.StartMove(Direction::South);
    else if (code == "Me") m_model.StartMove(Direction::East);
    else if (code == "Mw") m_model.StartMove(Direction::West);
    else if (code == "Q") m_model.StopAll();
    else if (code == "Qn" || code == "Qs") m_model.StopAxis(Axis::Dec);
    else if (code == "Qe" || code == "Qw") m_model.StopAxis(Axis::Ra);
    else if (code == "RG0") m_model.SetGuideSpeed(0.25);
    else if (code == "RG1") m_model.SetGuideSpeed(0.5);
    else if (code == "RG2") m_model.SetGuideSpeed(1.0);
    else if (code == "RC0") m_model.SetCenterSpeed(12.0);
    else if (code == "RC1") m_model.SetCenterSpeed(64.0);
    else if (code == "RC2") m_model.SetCenterSpeed(600.0);
    else if (code == "RC3") m_model.SetCenterSpeed(1200.0);
    else if (code == "RS0") m_model.SetSlewSpeed(600.0);
    else if (code == "RS1") m_model.SetSlewSpeed(900.0);
    else if (code == "RS2") m_model.SetSlewSpeed(1200.0);
    else if (code == "RT0") m_model.SetTracking(TrackingRate::Lunar);
    else if (code == "RT1") m_model.SetTracking(TrackingRate::Solar);
    else if (code == "RT2") m_model.SetTracking(TrackingRate::Sidereal);
    else if (code == "RT9") m_model.SetTracking(TrackingRate::Zero);
    else if (code == "KA") m_model.Park();
    else if (code == "PO") m_model.Unpark();
    else if (code == "NS") m_model.SwapNorthSouth();
    else if (code == "EW") m_model.SwapEastWest();
    else {
        m_lastKnown = false;
        return false;
    }
    return true;
}

bool CommandHandler::HandleAccessory(std::string_view code)
{
    m_lastKnown = true;
    // The reticle level stays within 0 to 15; further steps at either end are still known commands
    // but change nothing.
    if (code == "pP") m_accessories.pem = "on";
    else if (code == "p") m_accessories.pem = "off";
    else if (code == "pR") m_accessories.pem = "record";
    else if (code == "B+") m_accessories.reticleLevel = std::min(15, m_accessories.reticleLevel + 1);
    else if (code == "B-") m_accessories.reticleLevel = std::max(0, m_accessories.reticleLevel - 1);
    else if (code == "FS") m_accessories.focuserSpeed = "slow";
    else if (code == "FF") m_accessories.focuserSpeed = "fast";
    else if (code == "F+" || code == "F-") ++m_accessories.focuserMoves;
    else if (code != "FQ") { // ":FQ#" stops the focuser, which holds no state here
        m_lastKnown = false;
        return false;
    }
    return true;
}

} // namespace sim
