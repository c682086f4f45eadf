#include "share/ClientLine.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

bool IsFlowControl(char c)
{
    return c == 0x11 || c == 0x13;
}

} // namespace

ClientLine::Result ClientLine::Feed(const QByteArray& bytes)
{
    Result result;
    for (char c : bytes) {
        if (m_line.isEmpty() && !m_tooLong) {
            if (IsFlowControl(c)) {
                ++result.flowControl;
                continue;
            }
            if (IsSpace(c))
                continue;
        }
        if (!m_tooLong) {
            if (m_line.size() < kMaxLine) {
                m_line += c;
            } else {
                // Told at once: a client that never sends "#" is still seen.
                m_tooLong = true;
                result.tooLong << m_line.left(20);
            }
        }
        if (c == '#') {
            if (!m_tooLong)
                result.lines << m_line;
            m_line.clear();
            m_tooLong = false;
        }
    }
    return result;
}
