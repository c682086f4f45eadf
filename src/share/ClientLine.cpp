#include "share/ClientLine.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

QString Shown(const QByteArray& bytes)
{
    // Printable ASCII as it is, anything else as \xNN, at most 20 bytes.
    QString text;
    for (char c : bytes.left(20)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > 20)
        text += QStringLiteral("...");
    return text;
}

} // namespace

ClientLine::Result ClientLine::Feed(const QByteArray& bytes)
{
    Result result;
    for (char c : bytes) {
        if (m_line.isEmpty() && !m_tooLong && !m_notAscii && IsSpace(c))
            continue;
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || u > 0x7f)
            m_notAscii = true;
        if (!m_tooLong) {
            if (m_line.size() < kMaxLine) {
                m_line += c;
            } else {
                // Told at once: a client that never sends "#" is still seen.
                m_tooLong = true;
                result.dropped << QStringLiteral("a line longer than %1 bytes ('%2')").arg(kMaxLine).arg(Shown(m_line));
            }
        }
        if (c == '#')
            Finish(result);
    }
    return result;
}

void ClientLine::Finish(Result& result)
{
    // A line too long was told when it grew too long.
    if (m_tooLong) {
    } else if (m_notAscii) {
        result.dropped << QStringLiteral("a line that is not ASCII ('%1')").arg(Shown(m_line));
    } else if (m_line != "#" && !m_line.startsWith(':')) {
        result.dropped << QStringLiteral("'%1', not a command").arg(Shown(m_line));
    } else {
        result.commands << m_line;
    }
    m_line.clear();
    m_tooLong = false;
    m_notAscii = false;
}
