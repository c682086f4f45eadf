#include "SimOptions.h"

#include "Sexagesimal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Exits with status 2, which keeps a bad option apart from the 1 that the serving loop returns for
// a failure. The message goes to stderr, leaving stdout to the "serving" line. Because the
// function is declared noreturn, callers may go on as if the checked condition held.
[[noreturn]] void Fail(const QString& message)
{
    std::fprintf(stderr, "marrowtide-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// Text that is empty or not a number fails through ok, so call this only for an option that was
// given or that has a declared default.
double NonNegative(const QCommandLineParser& parser, const QString& name)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value < 0.0)
        Fail(QStringLiteral("--%1 needs a number of 0 or more, not \"%2\"").arg(name, parser.value(name)));
    return value;
}

// "DDD*MM:SS" with a sign, or decimal degrees.
double Degrees(const QCommandLineParser& parser, const QString& name, double limit)
{
    // The sexagesimal form is tried first; plain text such as "-33.5" has no separator and falls
    // through to the decimal form. The sign has to come from the negative flag because value
    // carries none: "-0*30:00" has value 0.5 and becomes -0.5 degrees, or -1800 arc-seconds on
    // return.
    const std::string text = parser.value(name).toStdString();
    double degrees = 0.0;
    if (const auto s = ParseSexagesimal(text))
        degrees = s->negative ? -s->value : s->value;
    else if (const auto d = ParseDecimal(text))
        degrees = *d;
    else
        Fail(QStringLiteral("--%1 needs degrees such as 120*30:00 or -33.5").arg(name));
    // The limit is inclusive and applies on both sides, so a longitude may be anything from -360
    // to 360 and a latitude from -90 to 90.
    if (degrees < -limit || degrees > limit)
        Fail(QStringLiteral("--%1 is out of range").arg(name));
    return degrees * 3600.0;
}

} // namespace

SimOptions ParseOptions(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marrowtide-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A virtual Astro-Physics GTO mount on a pseudo-terminal.\n"
        "Prints \"marrowtide-sim: serving <device>\" on its first line, then serves one\n"
        "client at a time until SIGINT or SIGTERM, and prints a motion summary\n"
        "(key=value lines) on exit.\n"
        "Directions: :Me# increases RA, :Mw# decreases it, :Mn# increases Dec,\n"
        ":Ms# decreases it; offset rates move in the same sense as east and north\n"
        "at 15 x value arc-seconds per second. :Qe#/:Qw# stop the RA axis,\n"
        ":Qn#/:Qs# the Dec axis, :Q# all motion. XOFF (0x13) from the client holds\n"
        "the replies until XON (0x11). Guide speeds :RG0-2# (0.25x,\n"
        "0.5x, 1x of 15 arc-seconds per second) and centering speeds :RC0-3# (12x,\n"
        "64x, 600x, 1200x) set the speed of :M moves; :RS0-2# the go-to speed.\n"
        "Summary keys, per axis (ra_, dec_; arc-seconds, signed): guide_arcsec,\n"
        "guide_seconds, guide_moves, offset_arcsec, center_arcsec, slew_arcsec,\n"
        "tracking_arcsec, motion_arcsec (their sum), sync_arcsec, change_arcsec\n"
        "(final minus initial position); then gotos, syncs, parks, unparks, the\n"
        "final state and counters of bytes, commands and replies."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QList<QCommandLineOption> options{
        {QStringLiteral("link"), QStringLiteral("Make a symlink <path> to the device (removed on exit; a stale link is replaced)."), QStringLiteral("path")},
        {QStringLiteral("firmware"), QStringLiteral("Version text answered to :V# (default G; before F the program pulse-guides)."), QStringLiteral("text"), QStringLiteral("G")},
        {QStringLiteral("uninitialized"), QStringLiteral("Start as a mount just powered up: parked, RA 00:00:00.0, Dec +90*00:00.")},
        {QStringLiteral("record"), QStringLiteral("Append every event with its CLOCK_MONOTONIC time to <file>: \"<s.ns> RX|CMD|TX|OPEN|CLOSE|DROP|START|STOP <bytes>\". RX: the bytes of one read of the device, at the arrival of the first; CMD: a command, at the arrival of its last byte; TX: one reply piece, once written."), QStringLiteral("file")},
        {QStringLiteral("summary"), QStringLiteral("Also write the motion summary to <file> on exit."), QStringLiteral("file")},
        {QStringLiteral("verbose"), QStringLiteral("Log every command and reply on stderr.")},
        {QStringLiteral("keep-awake"), QStringLiteral("Keep every processor busy at the lowest priority while serving, so that no halted processor delays the arrival of commands (for timing measurements; uses all idle processor time).")},
        {QStringLiteral("baud"), QStringLiteral("Speed of the serial line (default 9600): every byte takes ten bit times in each direction, so a command acts when its last byte would have arrived over a real line, bytes written while others are on the wire wait behind them, and replies leave byte by byte. 0 is an instant line."), QStringLiteral("n"), QStringLiteral("9600")},
        {QStringLiteral("latency"), QStringLiteral("Delay every reply by <ms> milliseconds."), QStringLiteral("ms")},
        {QStringLiteral("silent-after"), QStringLiteral("Stop replying <s> seconds after the start (commands still act)."), QStringLiteral("s")},
        {QStringLiteral("silent-for"), QStringLiteral("Send no reply for the first <s> seconds (commands still act)."), QStringLiteral("s")},
        {QStringLiteral("garbage"), QStringLiteral("Write 1 to 4 garbage bytes before every reply (never '#', '0', '1', XON or XOFF).")},
        {QStringLiteral("split"), QStringLiteral("Write every reply of two or more bytes in two or three pieces, a few ms apart.")},
        {QStringLiteral("split-gap"), QStringLiteral("Milliseconds between the pieces of a split reply (default 3)."), QStringLiteral("ms"), QStringLiteral("3")},
        {QStringLiteral("drop-after"), QStringLiteral("Close the device <s> seconds after the start, then exit."), QStringLiteral("s")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the garbage and split choices (default 1)."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("pier-side"), QStringLiteral("Report this side of pier instead of the mechanical one."), QStringLiteral("east|west")},
        {QStringLiteral("collide-after"), QStringLiteral("Counterweight up, <hours> (0 to 6) past the meridian it crossed (under the pole, the lower one), the telescope meets the pier: the mount stops there and moves no more (it still answers queries). The mount's side of pier follows its mechanics: a go-to across the meridian flips it, tracking past the meridian does not."), QStringLiteral("hours")},
        {QStringLiteral("reverse-dec-east"), QStringLiteral("Reverse :Mn#/:Ms# while the side of pier is east.")},
        {QStringLiteral("longitude"), QStringLiteral("Site longitude in degrees west, 0..360 (default 120; east is 360 - east longitude)."), QStringLiteral("deg")},
        {QStringLiteral("latitude"), QStringLiteral("Site latitude in degrees, north positive (default 45)."), QStringLiteral("deg")},
        {QStringLiteral("speed"), QStringLiteral("Run every go-to (and the go-to of a park) <n> times faster than the go-to speed chosen with :RS, so that slews across the sky take seconds (default 1; guide and centering moves keep their speeds)."), QStringLiteral("n"), QStringLiteral("1")},
    };
    parser.addOptions(options);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    SimOptions result;
    result.linkPath = parser.value(QStringLiteral("link")).toStdString();
    result.firmware = parser.value(QStringLiteral("firmware")).toStdString();
    if (result.firmware.empty() || result.firmware.find('#') != std::string::npos || result.firmware.size() > 32)
        Fail(QStringLiteral("--firmware needs 1 to 32 characters without '#'"));
    result.uninitialized = parser.isSet(QStringLiteral("uninitialized"));
    result.recordPath = parser.value(QStringLiteral("record")).toStdString();
    result.summaryPath = parser.value(QStringLiteral("summary")).toStdString();
    result.verbose = parser.isSet(QStringLiteral("verbose"));
    result.keepAwake = parser.isSet(QStringLiteral("keep-awake"));
    bool baudOk = false;
    result.baud = parser.value(QStringLiteral("baud")).toInt(&baudOk);
    if (!baudOk || result.baud < 0 || result.baud > 4000000)
        Fail(QStringLiteral("--baud needs a whole number from 0 to 4000000, not \"%1\"").arg(parser.value(QStringLiteral("baud"))));
    if (parser.isSet(QStringLiteral("latency")))
        result.latencyMs = NonNegative(parser, QStringLiteral("latency"));
    if (parser.isSet(QStringLiteral("silent-after")))
        result.silentAfterS = NonNegative(parser, QStringLiteral("silent-after"));
    if (parser.isSet(QStringLiteral("silent-for")))
        result.silentForS = NonNegative(parser, QStringLiteral("silent-for"));
    result.garbage = parser.isSet(QStringLiteral("garbage"));
    result.split = parser.isSet(QStringLiteral("split"));
    result.splitGapMs = NonNegative(parser, QStringLiteral("split-gap"));
    if (parser.isSet(QStringLiteral("drop-after")))
        result.dropAfterS = NonNegative(parser, QStringLiteral("drop-after"));
    bool seedOk = false;
    result.seed = parser.value(QStringLiteral("seed")).toUInt(&seedOk);
    if (!seedOk)
        Fail(QStringLiteral("--seed needs a whole number"));
    if (parser.isSet(QStringLiteral("pier-side"))) {
        const QString side = parser.value(QStringLiteral("pier-side")).toLower();
        if (side != QLatin1String("east") && side != QLatin1String("west"))
            Fail(QStringLiteral("--pier-side needs east or west"));
        result.pierSideEast = side == QLatin1String("east");
    }
    result.reverseDecOnEastSide = parser.isSet(QStringLiteral("reverse-dec-east"));
    if (parser.isSet(QStringLiteral("longitude")))
        result.longitudeWestArcsec = Degrees(parser, QStringLiteral("longitude"), 360.0);
    if (parser.isSet(QStringLiteral("latitude")))
        result.latitudeArcsec = Degrees(parser, QStringLiteral("latitude"), 90.0);
    if (parser.isSet(QStringLiteral("collide-after"))) {
        result.collideAfterHours = NonNegative(parser, QStringLiteral("collide-after"));
        // Six hours past the meridian is the counterweight straight up.
        if (*result.collideAfterHours > 6.0)
            Fail(QStringLiteral("--collide-after needs hours from 0 to 6"));
    }
    bool speedOk = false;
    result.speed = parser.value(QStringLiteral("speed")).toDouble(&speedOk);
    if (!speedOk || !(result.speed >= 1.0) || result.speed > 1000.0)
        Fail(QStringLiteral("--speed needs a number from 1 to 1000"));
    return result;
}

} // namespace sim
