#pragma once
// What one fuzz input broke: the oracle messages collected by a target. The
// libFuzzer entry aborts on any; the corpus replay test reports them.

#include <string>
#include <vector>

class Findings {
public:
    void Check(bool ok, const std::string& what)
    {
        if (!ok)
            m_messages.push_back(what);
    }
    bool Empty() const { return m_messages.empty(); }
    const std::vector<std::string>& Messages() const { return m_messages; }
    std::string Joined() const
    {
        std::string all;
        for (const std::string& m : m_messages)
            all += m + "\n";
        return all;
    }

private:
    std::vector<std::string> m_messages;
};
