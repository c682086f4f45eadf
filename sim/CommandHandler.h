#pragma once
// Answers one framed command (":" ... "#") the way the GTO controller does,
// acting on the mount model. Replies:
//  - queries: the value followed by "#";
//  - setting commands (":SL", ":SG", ":Sg", ":St", ":Sr", ":Sd", ":Sa", ":Sz",
//    ":Br", ":Bd"): "1", or "0" for an argument that cannot be read or is out
//    of range;
//  - ":SC": a text ending in "#" ("0" for a bad date);
//  - ":MS#": "0"; ":CM#", ":CMR#": a text ending in "#";
//  - motion, rate, park, accessory commands and anything unknown: nothing.
// Single-threaded: called by the serving loop only.

#include "MountModel.h"

#include <string>
#include <string_view>

namespace sim {

struct AccessoryState {
    std::string pem = "off"; // "off", "on", "record"
    int reticleLevel = 8;    // 0..15
    int focuserMoves = 0;    // ":F+#"/":F-#" received
    std::string focuserSpeed = "slow";
    int raBacklash = 0;      // arc-seconds
    int decBacklash = 0;     // arc-seconds
};

class CommandHandler {
public:
    CommandHandler(MountModel& model, std::string firmware);

    // The reply to one command; empty when the controller stays silent. The
    // model must already be advanced to the time the command arrived.
    std::string Handle(std::string_view command);

    // True when the last handled command was one the controller knows.
    bool LastWasKnown() const { return m_lastKnown; }
    const AccessoryState& Accessories() const { return m_accessories; }

private:
    std::string HandleQuery(std::string_view code);
    std::string HandleSetting(std::string_view code, std::string_view argument);
    bool HandleMotion(std::string_view code, std::string_view argument);
    bool HandleAccessory(std::string_view code);

    MountModel& m_model;
    std::string m_firmware;
    AccessoryState m_accessories;
    bool m_lastKnown = false;
};

} // namespace sim
