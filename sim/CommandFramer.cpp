/*
 * Keeps a partly received command between calls to Feed, so one split across several reads comes
 * out whole once its end arrives.
 */
#include "CommandFramer.h"

namespace sim {

char CommandFramer::Feed(const char* data, std::size_t size, std::vector<std::string>& out)
{
    char flow = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == kXon || c == kXoff) {
            flow = c;
            continue;
        }
        if (!m_inCommand) {
            if (c == ':') {
                m_inCommand = true;
                m_current.assign(1, c);
            }
            continue;
        }
        m_current.push_back(c);
        // The end is tested before the length, so a command of exactly 64 bytes with its "#" still
        // passes.
        if (c == '#') {
            out.push_back(m_current);
            m_current.clear();
            m_inCommand = false;
        } else if (m_current.size() >= kMaxCommandLength) {
            ++m_overlong;
            m_current.clear();
            m_inCommand = false;
        }
    }
    return flow;
}

void CommandFramer::Reset()
{
    m_current.clear();
    m_inCommand = false;
}

} // namespace sim
