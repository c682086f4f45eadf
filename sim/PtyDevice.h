#pragma once
// The pseudo-terminal the virtual mount serves. The program keeps the master
// and one descriptor of its own on the slave side, so the device stays alive
// between clients; an inotify watch on the slave tells when a client opens
// and closes it. When the last client closes, input not yet read is flushed
// and exclusive use (TIOCEXCL, which a client sets) is cleared, so the next
// client can open the device again.

#include <string>

namespace sim {

class PtyDevice {
public:
    PtyDevice() = default;
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Opens master and slave in raw mode; on failure returns false and sets error.
    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return m_master >= 0; }

    int MasterFd() const { return m_master; }
    int NotifyFd() const { return m_notify; }
    const std::string& SlavePath() const { return m_slavePath; }

    struct ClientEvents {
        int opened = 0;
        int closed = 0;
    };
    // Reads the pending open/close notifications of the slave.
    ClientEvents ReadClientEvents();
    // After the last client left: drop unread replies, allow a new open.
    void ResetForNextClient();

    // Symlink linkPath -> slave; an existing symlink is replaced, any other file is refused.
    bool MakeLink(const std::string& linkPath, std::string& error);
    void RemoveLink();

private:
    int m_master = -1;
    int m_slave = -1;
    int m_notify = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

} // namespace sim
