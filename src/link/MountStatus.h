#pragma once
// The mount's last known position, side of pier and sidereal time, and the
// reading of the position and time replies into it. Pure: text in, fields
// and the status-bar text out; the main window shows the text.
//
// A reply that carries bytes its form cannot hold (a letter in a time, a
// byte above 0x7E, a control byte) is not read: it is unknown, and its bytes
// are never shown ("RA = unknown"). NoisyLineWatch counts such replies and
// says once per connection when several come in a row.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct RaValue {
    int hours = 0, minutes = 0, seconds = 0, tenths = 0;
};
struct DecValue {
    int degrees = 0, minutes = 0, seconds = 0;
    bool south = false; // the reply's sign was "-" (also for "-00")
};
struct DmsValue {
    int degrees = 0, minutes = 0, seconds = 0;
};

// Outcome of reading one reply.
struct ReplyReading {
    enum Kind {
        Accepted,   // stored; paneText is what the pane shows
        Unreadable, // not the expected form; paneText is "RA = unknown" and
                    // the like, or blank for a blank reply
        Void,       // out of range: nothing changes, nothing is shown
    };
    Kind kind = Void;
    QString paneText;
};

// Scanners with the scan patterns of the replies. They read as a C scanf
// would (leading blanks skipped, a number may carry a sign, reading stops at
// the first character that does not fit the pattern, or at a zero byte) and
// return how many numbers were read. A number with more digits than its
// field allows gives kOverlongField instead: such a reply cannot be read, and
// no number read ever overflows an int. Fields of times are two digits wide;
// degrees are two digits (Dec, Alt) or three (Az, longitude).
constexpr int kOverlongField = -1;
int ScanTime(const QByteArray& text, int (&values)[4]);                         // "%d:%d:%d.%d"
int ScanAngle(const QByteArray& text, int (&values)[3], int degreeDigits = 3);  // "%d*%d:%d"

// Formats of the status panes.
QString RaPaneText(const RaValue& ra);        // "RA = %02d %02d %02d.%d"
QString DecPaneText(const DecValue& dec);     // "Dec = %s%02d %02d %02d"
QString AltPaneText(const DmsValue& alt);     // "Alt = %02d %02d %02d"
QString AzPaneText(const DmsValue& az);       // "Az = %3d %02d %02d"
QString LstPaneText(const RaValue& lst);      // "LST = %02d %02d %02d"
// "HA = %s%02d %02d %02d" for LST minus RA, folded into -12..+12 hours and
// rounded to whole seconds.
QString HourAngleText(const RaValue& lst, const RaValue& ra);

// What a pane shows for a reply that cannot be read.
inline constexpr const char* kUnknownValue = "unknown";

// Whether a reply is in its form: only the bytes the form can hold, and
// the numbers it needs. Examined are the replies of the position, time,
// site, side-of-pier and version queries (by their MountRequestState);
// nothing for any other state.
std::optional<bool> ReplyIsClean(int32_t state, const QByteArray& text);

// The firmware version as the mount gave it, or empty when the reply holds
// anything but letters, digits, blanks and ".-_" (the version box then stays empty, and
// guiding asks for a reconnection instead of guessing the mode).
QString ReadVersionReply(const QByteArray& text);

// Counts, per connection, the examined replies that were not clean. After
// kRunLength of them in a row (a clean reply starts the count again) the
// user is told once, for that connection, that the line is noisy.
class NoisyLineWatch {
public:
    static constexpr int kRunLength = 3;
    struct Verdict {
        bool unusable = false; // this reply was not in its form
        bool tellUser = false; // the run is long enough: say kNoisyLineNotice now
    };
    Verdict OnReply(uint32_t connection, int32_t state, const QByteArray& text);
    int Run() const { return m_run; }

private:
    uint32_t m_connection = 0;
    int m_run = 0;
    bool m_told = false;
};

inline constexpr const char* kNoisyLineNotice =
    "The serial line to the mount is noisy: several replies in a row carried stray bytes, so "
    "positions and the firmware version cannot be trusted and are shown as unknown.\n\n"
    "Check that the port runs at 9600 baud, that the cable is sound and seated, that the USB "
    "serial adapter works (try another one), and that no other program uses the port.";
// The command log's line for a reply that is not used; %1 is the state's name.
inline constexpr const char* kUnusableReplyLog = "Unusable reply to %1: shown as unknown";

class MountStatus {
public:
    // "%d:%d:%d.%d" with four numbers, or two (seconds and tenths 0); hours
    // 0-23, minutes and seconds 0-59 (tenths unchecked). A field too long for
    // its two digits makes the reply unreadable.
    ReplyReading ApplyRaReply(const QByteArray& text);
    // "%d*%d:%d" with three numbers or two; degrees -90..90, minutes and
    // seconds 0-59. South when the first non-blank character is "-".
    // Degrees are two digits wide, minutes and seconds two.
    ReplyReading ApplyDecReply(const QByteArray& text);
    // "%d*%d:%d" with three numbers or two; no range check beyond the field
    // widths (Alt degrees two digits, Az three).
    ReplyReading ApplyAltReply(const QByteArray& text);
    ReplyReading ApplyAzReply(const QByteArray& text);
    // Non-empty text: east when it begins with "E" or "e", west for "W" or
    // "w". Returns the pane text "Side = %s", or nothing for an empty reply;
    // a reply that is neither (stray bytes) shows "Side = unknown" and leaves
    // the side as it was. A blank reply (the status bar's first fill) is west.
    std::optional<QString> ApplyPierSideReply(const QByteArray& text);
    // Four numbers with minutes and seconds 0-59 and nothing negative, or
    // nothing changes (the clock keeps its last good value); hours reduced
    // modulo 24.
    std::optional<QString> ApplySiderealReply(const QByteArray& text);
    // One second more on the sidereal clock; nothing while it is unknown.
    std::optional<QString> AdvanceSiderealTime();
    // Nothing until both the RA and the sidereal time are known.
    std::optional<QString> HourAngle() const;

    // Forget the RA and sidereal hours (on connecting).
    void ResetOnConnect()
    {
        ra.reset();
        lst.reset();
    }
    // A mount just powered up reports RA 00:00 and Dec +-90.
    bool LooksUninitialized() const;

    std::optional<RaValue> ra;   // "RA hours -1" while unset
    std::optional<DecValue> dec;
    std::optional<DmsValue> alt;
    std::optional<DmsValue> az;
    std::optional<RaValue> lst;
    bool PierSideEast = false;
};
