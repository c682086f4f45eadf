// What a sharing client writes, through the line cutter and the judge of
// each line in both dialects, and the same bytes as a mount's position
// reply through the generic dialect's rewriting. Oracles: whatever would
// reach the queue is one well-formed command of the set in a shape the
// mount takes (its arguments read again as the mount's), never a flow
// control byte; a refusal answers at most "0"; a rewritten reply is one of
// the generic dialect's forms, in range.

#include "Targets.h"

#include "CommandShape.h"
#include "share/ClientCommand.h"
#include "share/ClientLine.h"
#include "share/CoordinateText.h"

#include <QRegularExpression>

namespace {

std::string Show(const QByteArray& text)
{
    return "\"" + text.toPercentEncoding(" :#*+-.").toStdString() + "\"";
}

void CheckPassed(const QByteArray& line, const ClientVerdict& verdict, ClientDialect dialect, Findings& findings)
{
    const QByteArray& command = verdict.command;
    findings.Check(CommandShapeFault(command).empty(), "passed " + Show(command) + ": " + CommandShapeFault(command));
    findings.Check(!command.contains('\x11') && !command.contains('\x13'), "flow control passed " + Show(command));
    findings.Check(ReplyFormOf(command).known || ReplyFormOf(command.left(3) + " 0#").known,
                   "passed a command the set does not know " + Show(command));
    findings.Check(verdict.form == ReplyFormOf(command).form || ArgumentShapeOf(verdict.code) != ArgumentShape::None,
                   "reply form of " + Show(command));
    const ArgumentShape shape = command.size() >= 3 ? ArgumentShapeOf(command.mid(1, 2)) : ArgumentShape::None;
    if (shape != ArgumentShape::None) {
        const QByteArray arguments = command.mid(3, command.size() - 4);
        findings.Check(ReadArguments(shape, arguments).has_value(), "arguments not the mount's: " + Show(command));
        if (dialect == ClientDialect::Lx200 && shape != ArgumentShape::Rate) {
            findings.Check(arguments.startsWith(' '), "generic form not rewritten: " + Show(command));
            // The rewrite keeps the value the client sent.
            QByteArray sent = line.mid(3, line.size() - 4);
            sent.replace('\xdf', '*');
            const auto before = ReadArguments(shape, sent);
            const auto after = ReadArguments(shape, arguments);
            findings.Check(before && after && before->amount == after->amount && before->negative == after->negative
                               && before->month == after->month && before->day == after->day
                               && before->year == after->year,
                           "rewrite changed the value: " + Show(line) + " -> " + Show(command));
        }
    }
    if (dialect == ClientDialect::Mount) {
        QByteArray expected = line;
        expected.replace('\xdf', '*');
        findings.Check(command == expected, "the mount dialect changed " + Show(line) + " to " + Show(command));
    }
}

void CheckReply(const QByteArray& reply, Findings& findings)
{
    static const QRegularExpression timeHigh(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d#$"));
    static const QRegularExpression timeLow(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d\\.\\d#$"));
    static const QRegularExpression decHigh(QStringLiteral("^[+-](90\\*00:00|[0-8]\\d\\*[0-5]\\d:[0-5]\\d)#$"));
    static const QRegularExpression decLow(QStringLiteral("^[+-](90\\*00|[0-8]\\d\\*[0-5]\\d)#$"));
    static const QRegularExpression azHigh(QStringLiteral("^([0-2]\\d\\d|3[0-5]\\d)\\*[0-5]\\d:[0-5]\\d#$"));
    static const QRegularExpression azLow(QStringLiteral("^([0-2]\\d\\d|3[0-5]\\d)\\*[0-5]\\d#$"));
    const struct {
        const char* code;
        const QRegularExpression* high;
        const QRegularExpression* low;
    } kinds[] = {{"GR", &timeHigh, &timeLow}, {"GS", &timeHigh, &timeLow}, {"GD", &decHigh, &decLow},
                 {"GA", &decHigh, &decLow},   {"GZ", &azHigh, &azLow}};
    for (const auto& kind : kinds) {
        for (bool high : {true, false}) {
            const QByteArray out = ClientReply(ClientDialect::Lx200, high, kind.code, reply);
            if (out == reply)
                continue; // passed as it came: not readable as a position
            const QRegularExpression& form = high ? *kind.high : *kind.low;
            findings.Check(form.match(QString::fromLatin1(out)).hasMatch(),
                           std::string(kind.code) + (high ? " high " : " low ") + Show(reply) + " -> " + Show(out));
        }
        findings.Check(ClientReply(ClientDialect::Mount, true, kind.code, reply) == reply,
                       "the mount dialect rewrote " + Show(reply));
    }
}

} // namespace

void FuzzClientLines(const uint8_t* data, size_t size, Findings& findings)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (ClientDialect dialect : {ClientDialect::Mount, ClientDialect::Lx200}) {
        // Cut at points the input itself picks: every byte below 0x08 ends a read.
        ClientLine cutter;
        QList<QByteArray> lines;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= input.size(); ++i) {
            if (i == input.size() || static_cast<unsigned char>(input[i]) < 0x08) {
                const ClientLine::Result result = cutter.Feed(input.mid(start, i - start + (i < input.size() ? 1 : 0)));
                lines += result.lines;
                start = i + 1;
            }
        }
        findings.Check(cutter.Pending() <= ClientLine::kMaxLine, "pending line unbounded");
        for (const QByteArray& line : lines) {
            findings.Check(line.endsWith('#') && line.size() <= ClientLine::kMaxLine, "line cut badly " + Show(line));
            const ClientVerdict verdict = JudgeClientLine(line, dialect);
            switch (verdict.kind) {
            case ClientVerdict::Pass:
                CheckPassed(line, verdict, dialect, findings);
                break;
            case ClientVerdict::Clear:
                findings.Check(line == "#", "cleared " + Show(line));
                break;
            case ClientVerdict::Precision:
                findings.Check(dialect == ClientDialect::Lx200 && line == ":U#", "precision from " + Show(line));
                break;
            case ClientVerdict::Refuse:
                findings.Check(verdict.refusal.isEmpty() || verdict.refusal == "0", "refusal " + Show(verdict.refusal));
                findings.Check(!verdict.why.isEmpty(), "refused without a reason " + Show(line));
                break;
            }
        }
    }
    CheckReply(input.left(64), findings);
}
