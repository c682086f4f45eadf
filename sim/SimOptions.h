#pragma once
// Command-line options of marrowtide-sim.

#include <optional>
#include <string>

namespace sim {

struct SimOptions {
    std::string linkPath;    // --link: symlink to the served device
    std::string firmware = "G";
    bool uninitialized = false;
    std::string recordPath;  // --record
    std::string summaryPath; // --summary
    bool verbose = false;    // --verbose: session log on stderr
    bool keepAwake = false;  // --keep-awake: no processor halts while serving
    int baud = 9600;         // --baud: speed of the serial line; 0 is an instant line
    // Faults.
    double latencyMs = 0.0;
    std::optional<double> silentAfterS;
    std::optional<double> silentForS;
    bool garbage = false;
    bool split = false;
    double splitGapMs = 3.0;
    std::optional<double> dropAfterS;
    unsigned seed = 1;
    // Model.
    std::optional<bool> pierSideEast; // --pier-side
    bool reverseDecOnEastSide = false;
    std::optional<double> longitudeWestArcsec; // --longitude
    std::optional<double> latitudeArcsec;      // --latitude
    double speed = 1.0; // --speed: multiple of every go-to's slew speed
    std::optional<double> collideAfterHours; // --collide-after
};

// Parses the program's arguments; prints help or errors and exits on --help,
// --version or a bad option.
SimOptions ParseOptions(int argc, char** argv);

} // namespace sim
