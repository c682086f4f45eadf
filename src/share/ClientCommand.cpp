#include "share/ClientCommand.h"

#include "link/MountCommands.h"
#include "share/CoordinateText.h"

#include <algorithm>

namespace {

constexpr char kMeadeDegree = '\xdf';

bool IsGainQuery(const QByteArray& line)
{
    return line.size() == 4 && line.startsWith(":G") && line.endsWith('#')
           && std::find(kGainQueryBytes.begin(), kGainQueryBytes.end(), line[2]) != kGainQueryBytes.end();
}

ClientVerdict Refused(const QString& why, const QByteArray& refusal = {})
{
    ClientVerdict verdict;
    verdict.kind = ClientVerdict::Refuse;
    verdict.why = why;
    verdict.refusal = refusal;
    return verdict;
}

// What a refused command of this form is answered with: the setting
// commands' (and the date's) refusal "0"; nothing for the others.
QByteArray RefusalFor(const QByteArray& code, ReplyForm form)
{
    return form == ReplyForm::OneChar || code == "SC" ? QByteArray("0") : QByteArray();
}

} // namespace

QString DialectName(ClientDialect dialect)
{
    return dialect == ClientDialect::Lx200 ? QStringLiteral("LX200") : QStringLiteral("Mount");
}

std::optional<ClientDialect> DialectFromName(const QString& name)
{
    if (name.compare(QLatin1String("Mount"), Qt::CaseInsensitive) == 0)
        return ClientDialect::Mount;
    if (name.compare(QLatin1String("LX200"), Qt::CaseInsensitive) == 0)
        return ClientDialect::Lx200;
    return std::nullopt;
}

ClientVerdict JudgeClientLine(const QByteArray& raw, ClientDialect dialect)
{
    if (raw == "#") {
        ClientVerdict verdict;
        verdict.kind = ClientVerdict::Clear;
        return verdict;
    }
    if (raw.size() > kMaxCommandLength)
        return Refused(QStringLiteral("longer than %1 bytes").arg(kMaxCommandLength));
    if (!raw.startsWith(':') || !raw.endsWith('#') || raw.count('#') != 1)
        return Refused(QStringLiteral("not a command"));
    QByteArray line = raw;
    line.replace(kMeadeDegree, '*');
    ClientVerdict verdict;
    verdict.kind = ClientVerdict::Pass;
    if (IsGainQuery(line)) {
        verdict.command = line;
        verdict.form = ReplyForm::Hashed;
        verdict.code = line.mid(1, 2);
        return verdict;
    }
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e)
            return Refused(byte == 0x11 || byte == 0x13 ? QStringLiteral("flow control is not passed on")
                                                        : QStringLiteral("not printable ASCII"));
    }
    const QByteArray body = line.mid(1, line.size() - 2);
    const QByteArray code2 = body.left(2);
    const ArgumentShape shape = body.size() >= 2 ? ArgumentShapeOf(code2) : ArgumentShape::None;
    if (shape != ArgumentShape::None) {
        const CommandForm form = ReplyFormOf(':' + code2 + " 0#");
        const QByteArray arguments = body.mid(2);
        const auto value = ReadArguments(shape, arguments);
        if (!value)
            return Refused(QStringLiteral("not in a form the mount accepts"), RefusalFor(code2, form.form));
        verdict.code = code2;
        verdict.form = form.form;
        // The mount's own form passes as it came; the generic dialect's is
        // written as the mount's builders write it.
        verdict.command = dialect == ClientDialect::Lx200 && shape != ArgumentShape::Rate
                              ? ':' + code2 + MountArguments(shape, *value) + '#'
                              : line;
        return verdict;
    }
    const CommandForm form = ReplyFormOf(line);
    if (!form.known)
        return Refused(QStringLiteral("not a command of the mount"));
    if (dialect == ClientDialect::Lx200 && line == ":U#") {
        verdict.kind = ClientVerdict::Precision;
        return verdict;
    }
    verdict.command = line;
    verdict.form = form.form;
    verdict.code = body;
    return verdict;
}

QByteArray ClientReply(ClientDialect dialect, bool highPrecision, const QByteArray& code, const QByteArray& reply)
{
    if (dialect != ClientDialect::Lx200 || !reply.endsWith('#'))
        return reply;
    const QByteArray text = reply.chopped(1);
    if (code == "GR" || code == "GS") {
        if (const auto tenths = ReadReplyTime(text))
            return Lx200Time(*tenths, highPrecision);
    } else if (code == "GD" || code == "GA") {
        if (const auto angle = ReadReplyAngle(text); angle && std::llabs(angle->amount) <= 90 * 3600LL)
            return Lx200Declination(*angle, highPrecision);
    } else if (code == "GZ") {
        if (const auto angle = ReadReplyAngle(text))
            return Lx200Azimuth(*angle, highPrecision);
    }
    return reply;
}
