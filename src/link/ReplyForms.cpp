#include "link/ReplyForms.h"

#include <array>
#include <string_view>

namespace {

struct FormEntry {
    std::string_view code; // after ":" and before the arguments or the "#"
    ReplyForm form;
    bool arguments; // the code is followed by arguments before "#"
};

// Every command of the command set, and the few queries clients commonly
// ask that the mount answers with a "#" text (":GC#" date).
constexpr std::array kTable = {
    // Queries answered with a text ending in "#".
    FormEntry{"GR", ReplyForm::Hashed, false},  FormEntry{"GD", ReplyForm::Hashed, false},
    FormEntry{"GA", ReplyForm::Hashed, false},  FormEntry{"GZ", ReplyForm::Hashed, false},
    FormEntry{"GS", ReplyForm::Hashed, false},  FormEntry{"GL", ReplyForm::Hashed, false},
    FormEntry{"GC", ReplyForm::Hashed, false},  FormEntry{"GG", ReplyForm::Hashed, false},
    FormEntry{"Gg", ReplyForm::Hashed, false},  FormEntry{"Gt", ReplyForm::Hashed, false},
    FormEntry{"pS", ReplyForm::Hashed, false},  FormEntry{"V", ReplyForm::Hashed, false},
    FormEntry{"CM", ReplyForm::Hashed, false},  FormEntry{"CMR", ReplyForm::Hashed, false},
    FormEntry{"SC", ReplyForm::Hashed, true},
    // Setting commands: one character.
    FormEntry{"SL", ReplyForm::OneChar, true},  FormEntry{"SG", ReplyForm::OneChar, true},
    FormEntry{"Sg", ReplyForm::OneChar, true},  FormEntry{"St", ReplyForm::OneChar, true},
    FormEntry{"Sd", ReplyForm::OneChar, true},  FormEntry{"Sr", ReplyForm::OneChar, true},
    FormEntry{"Sa", ReplyForm::OneChar, true},  FormEntry{"Sz", ReplyForm::OneChar, true},
    FormEntry{"Br", ReplyForm::OneChar, true},  FormEntry{"Bd", ReplyForm::OneChar, true},
    // Slew to the target.
    FormEntry{"MS", ReplyForm::SlewReply, false},
    // Commands without reply.
    FormEntry{"U", ReplyForm::None, false},     FormEntry{"Q", ReplyForm::None, false},
    FormEntry{"Qn", ReplyForm::None, false},    FormEntry{"Qs", ReplyForm::None, false},
    FormEntry{"Qe", ReplyForm::None, false},    FormEntry{"Qw", ReplyForm::None, false},
    FormEntry{"Mn", ReplyForm::None, false},    FormEntry{"Ms", ReplyForm::None, false},
    FormEntry{"Me", ReplyForm::None, false},    FormEntry{"Mw", ReplyForm::None, false},
    FormEntry{"RG0", ReplyForm::None, false},   FormEntry{"RG1", ReplyForm::None, false},
    FormEntry{"RG2", ReplyForm::None, false},   FormEntry{"RC0", ReplyForm::None, false},
    FormEntry{"RC1", ReplyForm::None, false},   FormEntry{"RC2", ReplyForm::None, false},
    FormEntry{"RC3", ReplyForm::None, false},   FormEntry{"RS0", ReplyForm::None, false},
    FormEntry{"RS1", ReplyForm::None, false},   FormEntry{"RS2", ReplyForm::None, false},
    FormEntry{"RT0", ReplyForm::None, false},   FormEntry{"RT1", ReplyForm::None, false},
    FormEntry{"RT2", ReplyForm::None, false},   FormEntry{"RT9", ReplyForm::None, false},
    FormEntry{"PO", ReplyForm::None, false},    FormEntry{"KA", ReplyForm::None, false},
    FormEntry{"pP", ReplyForm::None, false},    FormEntry{"p", ReplyForm::None, false},
    FormEntry{"pR", ReplyForm::None, false},    FormEntry{"B+", ReplyForm::None, false},
    FormEntry{"B-", ReplyForm::None, false},    FormEntry{"FS", ReplyForm::None, false},
    FormEntry{"FF", ReplyForm::None, false},    FormEntry{"F+", ReplyForm::None, false},
    FormEntry{"F-", ReplyForm::None, false},    FormEntry{"FQ", ReplyForm::None, false},
    FormEntry{"NS", ReplyForm::None, false},    FormEntry{"EW", ReplyForm::None, false},
    FormEntry{"RR", ReplyForm::None, true},     FormEntry{"RD", ReplyForm::None, true},
};

// One command: ":" code [arguments] "#".
CommandForm FormOfOne(std::string_view command)
{
    if (command == "#")
        return {ReplyForm::None, true};
    if (command.size() < 2 || command.front() != ':' || command.back() != '#')
        return {};
    const std::string_view body = command.substr(1, command.size() - 2);
    // The gain queries: ":G" and one control byte.
    if (body.size() == 2 && body[0] == 'G') {
        for (char byte : kGainQueryBytes)
            if (body[1] == byte)
                return {ReplyForm::Hashed, true};
    }
    for (const FormEntry& entry : kTable) {
        if (entry.arguments ? (body.size() > entry.code.size() && body.substr(0, entry.code.size()) == entry.code)
                            : body == entry.code)
            return {entry.form, true};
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
        result = FormOfOne(text.substr(start, end - start + 1));
        if (!result.known)
            return {};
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
