#include "link/ReplyForms.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct FormEntry {
    std::string_view code; // after ":" and before the arguments or the "#"
    ReplyForm form;
    bool arguments; // the code is followed by arguments before "#"
    CommandClass kind;
};

using F = ReplyForm;
using C = CommandClass;

// Every command of the command set, and the few queries clients commonly
// ask that the mount answers with a "#" text (":GC#" date).
constexpr std::array kTable = {
    // Queries answered with a text ending in "#".
    FormEntry{"GR", F::Hashed, false, C::Query},    FormEntry{"GD", F::Hashed, false, C::Query},
    FormEntry{"GA", F::Hashed, false, C::Query},    FormEntry{"GZ", F::Hashed, false, C::Query},
    FormEntry{"GS", F::Hashed, false, C::Query},    FormEntry{"GL", F::Hashed, false, C::Query},
    FormEntry{"GC", F::Hashed, false, C::Query},    FormEntry{"GG", F::Hashed, false, C::Query},
    FormEntry{"Gg", F::Hashed, false, C::Query},    FormEntry{"Gt", F::Hashed, false, C::Query},
    FormEntry{"pS", F::Hashed, false, C::Query},    FormEntry{"V", F::Hashed, false, C::Query},
    // The syncs answer with a "#" text and move nothing.
    FormEntry{"CM", F::Hashed, false, C::Setting},  FormEntry{"CMR", F::Hashed, false, C::Setting},
    FormEntry{"SC", F::Hashed, true, C::Setting},
    // Setting commands: one character.
    FormEntry{"SL", F::OneChar, true, C::Setting},  FormEntry{"SG", F::OneChar, true, C::Setting},
    FormEntry{"Sg", F::OneChar, true, C::Setting},  FormEntry{"St", F::OneChar, true, C::Setting},
    FormEntry{"Sd", F::OneChar, true, C::Setting},  FormEntry{"Sr", F::OneChar, true, C::Setting},
    FormEntry{"Sa", F::OneChar, true, C::Setting},  FormEntry{"Sz", F::OneChar, true, C::Setting},
    FormEntry{"Br", F::OneChar, true, C::Setting},  FormEntry{"Bd", F::OneChar, true, C::Setting},
    // Slew to the target.
    FormEntry{"MS", F::SlewReply, false, C::MotionStart},
    // Commands without reply.
    FormEntry{"U", F::None, false, C::Setting},     FormEntry{"Q", F::None, false, C::Stop},
    FormEntry{"Qn", F::None, false, C::Stop},       FormEntry{"Qs", F::None, false, C::Stop},
    FormEntry{"Qe", F::None, false, C::Stop},       FormEntry{"Qw", F::None, false, C::Stop},
    FormEntry{"Mn", F::None, false, C::MotionStart}, FormEntry{"Ms", F::None, false, C::MotionStart},
    FormEntry{"Me", F::None, false, C::MotionStart}, FormEntry{"Mw", F::None, false, C::MotionStart},
    // Guide, centering, slew and tracking rates.
    FormEntry{"RG0", F::None, false, C::RateChange}, FormEntry{"RG1", F::None, false, C::RateChange},
    FormEntry{"RG2", F::None, false, C::RateChange}, FormEntry{"RC0", F::None, false, C::RateChange},
    FormEntry{"RC1", F::None, false, C::RateChange}, FormEntry{"RC2", F::None, false, C::RateChange},
    FormEntry{"RC3", F::None, false, C::RateChange}, FormEntry{"RS0", F::None, false, C::RateChange},
    FormEntry{"RS1", F::None, false, C::RateChange}, FormEntry{"RS2", F::None, false, C::RateChange},
    FormEntry{"RT0", F::None, false, C::RateChange}, FormEntry{"RT1", F::None, false, C::RateChange},
    FormEntry{"RT2", F::None, false, C::RateChange}, FormEntry{"RT9", F::None, false, C::RateChange},
    // The unpark starts tracking; the park ends whatever moves.
    FormEntry{"PO", F::None, false, C::MotionStart}, FormEntry{"KA", F::None, false, C::MotionStart},
    FormEntry{"pP", F::None, false, C::Setting},    FormEntry{"p", F::None, false, C::Setting},
    FormEntry{"pR", F::None, false, C::Setting},    FormEntry{"B+", F::None, false, C::Setting},
    FormEntry{"B-", F::None, false, C::Setting},    FormEntry{"FS", F::None, false, C::Setting},
    FormEntry{"FF", F::None, false, C::Setting},    FormEntry{"F+", F::None, false, C::MotionStart},
    FormEntry{"F-", F::None, false, C::MotionStart}, FormEntry{"FQ", F::None, false, C::Stop},
    FormEntry{"NS", F::None, false, C::Setting},    FormEntry{"EW", F::None, false, C::Setting},
    // The offset rates.
    FormEntry{"RR", F::None, true, C::RateChange},  FormEntry{"RD", F::None, true, C::RateChange},
};

// One command: ":" code [arguments] "#".
CommandForm FormOfOne(std::string_view command)
{
    if (command == "#")
        return {ReplyForm::None, true, CommandClass::Setting};
    if (command.size() < 2 || command.front() != ':' || command.back() != '#')
        return {};
    const std::string_view body = command.substr(1, command.size() - 2);
    // The gain queries: ":G" and one control byte.
    if (body.size() == 2 && body[0] == 'G') {
        for (char byte : kGainQueryBytes)
            if (body[1] == byte)
                return {ReplyForm::Hashed, true, CommandClass::Query};
    }
    for (const FormEntry& entry : kTable) {
        if (entry.arguments ? (body.size() > entry.code.size() && body.substr(0, entry.code.size()) == entry.code)
                            : body == entry.code)
            return {entry.form, true, entry.kind};
    }
    return {};
}

} // namespace

CommandForm ReplyFormOf(const QByteArray& command)
{
    const std::string_view text(command.constData(), static_cast<size_t>(command.size()));
    // Several commands back to back ("#:U#", ":U#:Gg#", ":RC1#:Mn#"): the
    // last one answers; the ones before it must answer nothing.
    size_t start = 0;
    CommandForm result;
    while (start < text.size()) {
        const size_t end = text.find('#', start);
        if (end == std::string_view::npos)
            return {};
        const CommandForm one = FormOfOne(text.substr(start, end - start + 1));
        if (!one.known)
            return {};
        // The text is of its weightiest part's class (":RC1#:Mn#" starts a move).
        const CommandClass kind = start == 0 ? one.kind : std::max(result.kind, one.kind);
        result = one;
        result.kind = kind;
        start = end + 1;
        if (start < text.size() && result.form != ReplyForm::None)
            return {};
    }
    return result;
}

ReplyForm ReplyFormOfState(int32_t state)
{
    switch (state) {
    case ASKING_MOUNT_EXPECTING_1:
        return ReplyForm::OneChar;
    case SENDING_MOUNT_MS:
        return ReplyForm::SlewReply;
    case DELAYING_20_MSECS:
        return ReplyForm::None;
    default:
        return ReplyForm::Hashed;
    }
}

ReplyForm FramingFormOf(int32_t state, const QByteArray& command)
{
    const CommandForm table = ReplyFormOf(command);
    return table.known ? table.form : ReplyFormOfState(state);
}

namespace {

// The queries whose "#" text goes to a receiver of its own.
struct QueryState {
    std::string_view code;
    int32_t state;
};
constexpr std::array kQueryStates = {
    QueryState{"GR", ASKING_MOUNT_RA},        QueryState{"GD", ASKING_MOUNT_DEC},
    QueryState{"GA", ASKING_MOUNT_ALT},       QueryState{"GZ", ASKING_MOUNT_AZ},
    QueryState{"GS", ASKING_MOUNT_SIDEREAL},  QueryState{"GL", ASKING_MOUNT_TIME},
    QueryState{"GG", ASKING_MOUNT_TIMEZONE},  QueryState{"Gg", ASKING_MOUNT_LONGITUDE},
    QueryState{"Gt", ASKING_MOUNT_LATITUDE},  QueryState{"pS", ASKING_MOUNT_SIDE},
    QueryState{"V", ASKING_MOUNT_VERSION},    QueryState{"CM", SENDING_MOUNT_CMR},
    QueryState{"CMR", SENDING_MOUNT_CMR},     QueryState{"SC", SENDING_MOUNT_DATE},
};

} // namespace

int32_t StateOfCommand(const QByteArray& command)
{
    const CommandForm form = ReplyFormOf(command);
    if (!form.known)
        return IDLE;
    if (form.form != ReplyForm::Hashed)
        return StateForForm(form.form);
    // The last command of the text answers.
    const qsizetype start = command.lastIndexOf(':');
    const std::string_view body(command.constData() + start + 1, static_cast<size_t>(command.size() - start - 2));
    for (const QueryState& query : kQueryStates)
        if (body == query.code || (query.code == "SC" && body.substr(0, 2) == "SC"))
            return query.state;
    return ASKING_MOUNT_PROP_GAIN; // the gain queries, and "#" texts only the log shows
}

int32_t StateForForm(ReplyForm form)
{
    switch (form) {
    case ReplyForm::None:
        return DELAYING_20_MSECS;
    case ReplyForm::OneChar:
        return ASKING_MOUNT_EXPECTING_1;
    case ReplyForm::SlewReply:
        return SENDING_MOUNT_MS;
    case ReplyForm::Hashed:
        break;
    }
    return ASKING_MOUNT_PROP_GAIN; // a "#" text that only the log shows
}

bool IsStopCommand(const QByteArray& command)
{
    return MoveStopped(command) != 0;
}

uint8_t MoveStarted(const QByteArray& command)
{
    if (command == ":Mn#")
        return kMoveNorth;
    if (command == ":Ms#")
        return kMoveSouth;
    if (command == ":Me#")
        return kMoveEast;
    if (command == ":Mw#")
        return kMoveWest;
    if (command == ":F+#" || command == ":F-#")
        return kMoveFocus;
    return 0;
}

uint8_t MoveStopped(const QByteArray& command)
{
    if (command == ":Q#")
        return kMoveAll;
    if (command == ":Qn#")
        return kMoveNorth;
    if (command == ":Qs#")
        return kMoveSouth;
    if (command == ":Qe#")
        return kMoveEast;
    if (command == ":Qw#")
        return kMoveWest;
    if (command == ":FQ#")
        return kMoveFocus;
    return 0;
}

QByteArray StopCommandFor(uint8_t direction)
{
    switch (direction) {
    case kMoveNorth:
        return QByteArrayLiteral(":Qn#");
    case kMoveSouth:
        return QByteArrayLiteral(":Qs#");
    case kMoveEast:
        return QByteArrayLiteral(":Qe#");
    case kMoveWest:
        return QByteArrayLiteral(":Qw#");
    case kMoveFocus:
        return QByteArrayLiteral(":FQ#");
    default:
        return QByteArrayLiteral(":Q#");
    }
}

namespace {

struct ShapeEntry {
    std::string_view code;
    ArgumentShape shape;
};

// The commands of the table that take arguments, and what they take.
constexpr std::array kShapes = {
    ShapeEntry{"SL", ArgumentShape::LocalTime}, ShapeEntry{"SC", ArgumentShape::Date},
    ShapeEntry{"SG", ArgumentShape::UtcOffset}, ShapeEntry{"Sg", ArgumentShape::Longitude},
    ShapeEntry{"St", ArgumentShape::Latitude},  ShapeEntry{"Sr", ArgumentShape::Ra},
    ShapeEntry{"Sd", ArgumentShape::Dec},       ShapeEntry{"Sa", ArgumentShape::Alt},
    ShapeEntry{"Sz", ArgumentShape::Az},        ShapeEntry{"Br", ArgumentShape::Backlash},
    ShapeEntry{"Bd", ArgumentShape::Backlash},  ShapeEntry{"RR", ArgumentShape::Rate},
    ShapeEntry{"RD", ArgumentShape::Rate},
};

} // namespace

ArgumentShape ArgumentShapeOf(const QByteArray& code)
{
    const std::string_view text(code.constData(), static_cast<size_t>(code.size()));
    for (const ShapeEntry& entry : kShapes)
        if (entry.code == text)
            return entry.shape;
    return ArgumentShape::None;
}
