#pragma once
// The form of the reply each command of the mount's command set gets: the
// one table the builders' states, the reader's framing and the sharing
// server all go by.

#include "link/MountCommands.h"

#include <QByteArray>

#include <cstdint>

enum class ReplyForm : int8_t {
    None,      // no reply: the line is held for a fixed delay
    OneChar,   // one character without terminator ("1" for a setting command)
    Hashed,    // a text ending in "#"
    SlewReply, // ":MS#": "0", or "1" and a reason ending in "#"
};

// What a command does, by weight: a text of several commands is of its
// weightiest one's class.
enum class CommandClass : int8_t {
    Query,       // asks; changes nothing
    Setting,     // sets a value, a mode or a sync; moves nothing
    Stop,        // ":Q#" and the single-axis stops, the focuser's ":FQ#"
    RateChange,  // guide, centering, slew or tracking rate, the offset rates
    MotionStart, // a move, the slew to the target, the park, the unpark, a focuser move
};

struct CommandForm {
    ReplyForm form = ReplyForm::Hashed;
    // False for a command the table does not list: its reply, if any, is
    // read up to a "#", as the reader reads a reply nobody asked for.
    bool known = false;
    CommandClass kind = CommandClass::Query;
};

// The form and the class for one command text (":" ... "#"; a lone "#" is a command
// without reply). A text of several commands answers with its last one.
CommandForm ReplyFormOf(const QByteArray& command);

// The form of a command queued with this state, for a text the table does
// not know.
ReplyForm ReplyFormOfState(int32_t state);

// The form the reader frames a command by: the table's for a text it knows,
// else the state's.
ReplyForm FramingFormOf(int32_t state, const QByteArray& command);

// The state the program queues a command of the table with: its query's
// state for a query answered with a "#" text (":GR#": ASKING_MOUNT_RA), else
// the state of its form. IDLE for a text the table does not know.
int32_t StateOfCommand(const QByteArray& command);

// The state a command of this form is queued with when the command is not
// one of the builders' (a client's): what holds the line the same way.
int32_t StateForForm(ReplyForm form);

// Stop commands: ":Q#", ":Qn#", ":Qs#", ":Qe#", ":Qw#", and the focuser's ":FQ#".
bool IsStopCommand(const QByteArray& command);

// Moves as bits: the mount's north, south, east, west (kMoveAll: the
// mount's four), and the focuser (in or out: one stop ends both).
enum MoveAxis : uint8_t {
    kMoveNorth = 1,
    kMoveSouth = 2,
    kMoveEast = 4,
    kMoveWest = 8,
    kMoveAll = 15,
    kMoveFocus = 16,
};
// What a ":Mn#" / ":Ms#" / ":Me#" / ":Mw#" / ":F+#" / ":F-#" starts (0 for
// anything else): each runs until its stop.
uint8_t MoveStarted(const QByteArray& command);
// What a stop command ends (kMoveAll for ":Q#", kMoveFocus for ":FQ#", 0
// for anything else).
uint8_t MoveStopped(const QByteArray& command);
// The stop command of one bit (":Qn#" ..., ":FQ#"; ":Q#" for kMoveAll).
QByteArray StopCommandFor(uint8_t direction);

// The arguments a command of the command set takes, as the mount accepts
// them (None: no arguments). A client's command passes only in this shape.
enum class ArgumentShape : int8_t {
    None,
    LocalTime, // ":SL HH:MM:SS.S#"
    Date,      // ":SC MM/DD/YY#"
    UtcOffset, // ":SG sHH:MM.M#"
    Longitude, // ":Sg DDD*MM:SS#"
    Latitude,  // ":St sDD*MM:SS#"
    Ra,        // ":Sr HH:MM:SS.S#"
    Dec,       // ":Sd sDD*MM:SS#"
    Alt,       // ":Sa sDD*MM:SS#"
    Az,        // ":Sz DDD*MM:SS#"
    Backlash,  // ":Br D*MM:SS#", ":Bd D*MM:SS#"
    Rate,      // ":RR s0.0000#", ":RD s0.0000#"
};
// The shape of a command code's arguments ("Sr", "GR"; what follows ":").
// Codes that take none (and codes the set does not list) give None.
ArgumentShape ArgumentShapeOf(const QByteArray& code);
