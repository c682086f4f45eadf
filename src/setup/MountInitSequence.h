#pragma once
// Bringing a freshly powered mount into service in one go: site, PC time
// and date, time zone, an optional unpark from a known position, sidereal
// tracking, PEM, backlash and the rates, as the "MountInit" settings choose.
//
// The sequence only queues commands (at the tail, in a fixed order) and
// reports what the pages should show afterwards; it asks one question (no
// site to send) through the given function. User-interface thread only.

#include "mount/ParkPositions.h"
#include "setup/SiteFile.h"

#include <QString>

#include <functional>
#include <optional>

class MountLink;

// Every setting the sequence reads, with its default.
struct MountInitSettings {
    bool setPcTime = true;          // "MountInit"/"SetPcTime"
    bool setTzOffset = true;        // "MountInit"/"SetTzOffset"
    bool doUnpark = true;           // "MountInit"/"DoUnpark"
    int unparkFromPosition = 0;     // "MountInit"/"UnparkFromPosition", 0..4
    bool enablePem = false;         // "MountInit"/"EnablePEM"
    bool setDecBacklash = false;    // "MountInit"/"SetDecBacklash"
    bool setRaBacklash = false;     // "MountInit"/"SetRaBacklash"
    bool setGuideRate = false;      // "MountInit"/"SetGuideRate"
    int guideRate = 2;              // "MountInit"/"GuideRate", rate-table index
    bool setButtonRate = false;     // "MountInit"/"SetButtonRate"
    int buttonRate = 4;             // "MountInit"/"ButtonRate", rate-table index
    bool setTrackingRate = false;   // "MountInit"/"SetTrackingRate"
    int trackingRate = 0;           // "MountInit"/"TrackingRate", 0..3
    bool setSlewRate = false;       // "MountInit"/"SetSlewRate"
    int slewRate = 2;               // "MountInit"/"SlewRate", 0..2
    QString unparkLocation;         // "Settings"/"UnParkLocation"
    int tzHours = 0;                // "Settings"/"TzHours"
    int tzMinutes = 0;              // "Settings"/"TzMinutes"
    int decBacklash = 0;            // "Settings"/"DecBacklash", arc-seconds
    int raBacklash = 15;            // "Settings"/"RaBacklash", arc-seconds
    int userParkAlt = 0;            // "Settings"/"UserParkAlt", degrees
    int userParkAz = 0;             // "Settings"/"UserParkAz", degrees
};
MountInitSettings LoadMountInitSettings();

// The tracking and slew rates the sequence may send: command and the name
// the pages' "Last Sent:" boxes show. Out-of-range indices give entry 0.
struct NamedCommand {
    const char* command;
    const char* name;
};
NamedCommand InitTrackingRate(int index); // ":RT2#" "Sidereal" ... ":RT9#" "Zero"
NamedCommand InitSlewRate(int index);     // ":RS0#" "600x" ... ":RS2#" "1200x"


struct MountInitInputs {
    MountInitSettings settings;
    std::optional<SiteRecord> site;            // the matched site, if any
    std::optional<Latitude> mountLatitude;     // what the mount reported, if known
    // Asked with the missing-site warning; true goes on (OK).
    std::function<bool(const QString& text)> confirm;
    // Told why the unpark part was left out, once the sequence is queued.
    std::function<void(const QString& text)> tell;
};

struct MountInitOutcome {
    bool ran = false;                 // false: cancelled, nothing queued
    bool unparked = false;            // ":PO#" was queued
    QString pemLastSent;              // "ON" or "off"
    std::optional<QString> trackingLastSent;
    std::optional<QString> slewLastSent;
};

inline constexpr const char* kInitNoSiteWarning =
    "WARNING: You have not set up a default site on Marrowtide's Park Page so using Mount's last used "
    "Long/Lat.\nAre you sure you want to initialize at this time?";
// Unpark from AP park position 1 or 2 with no site and no latitude from the mount.
inline constexpr const char* kInitNoHemisphere =
    "Latitude not available... the mount was not unparked from %1: without a site the hemisphere is "
    "not known.\nChoose a site in the initialization, or unpark from the last parked position.";

// Queues the whole sequence on link.
MountInitOutcome InitializeMount(MountLink& link, const MountInitInputs& inputs);
