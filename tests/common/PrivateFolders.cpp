// Every suite runs on private settings and data folders, whoever starts it.
// CTest gives each suite its own (and sets MARROWTIDE_PRIVATE_FOLDERS); a
// suite started any other way makes a fresh folder under the temporary
// folder before main runs, points the settings store, the data and state
// folders and the home folder there, and removes it at exit. Linked into every suite.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateFolders {
public:
    PrivateFolders()
    {
        if (std::getenv("MARROWTIDE_PRIVATE_FOLDERS"))
            return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/marrowtide-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort(); // never fall back to the user's own folders
        m_root = pattern;
        for (const char* sub : {"/config", "/data", "/state", "/home"})
            std::filesystem::create_directory(m_root + sub);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1); // the night records
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
        ::setenv("MARROWTIDE_PRIVATE_FOLDERS", m_root.c_str(), 1);
    }
    ~PrivateFolders()
    {
        if (m_root.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    std::string m_root;
};

const PrivateFolders folders;

} // namespace
