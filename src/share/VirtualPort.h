#pragma once
// One virtual serial port other programs open: a pseudo-terminal in raw
// mode whose terminal side is owner-only (0600), reached through a stable
// link (for example $XDG_RUNTIME_DIR/marrowtide/port1). The program keeps
// the master side; one client at a time uses the terminal side. A client
// closing its end shows as a hang-up on the master.
//
// User-interface thread only; Poll is driven by the sharing server's timer.

#include <QByteArray>
#include <QString>

class VirtualPort {
public:
    VirtualPort() = default;
    ~VirtualPort() { Close(); }
    VirtualPort(const VirtualPort&) = delete;
    VirtualPort& operator=(const VirtualPort&) = delete;

    // Creates the pseudo-terminal and the link at linkPath (an old link
    // there is replaced). False with the reason in *error.
    bool Open(const QString& linkPath, QString* error);
    // Removes the link (if it still points here) and closes the master.
    void Close();
    bool IsOpen() const { return m_master >= 0; }
    const QString& LinkPath() const { return m_linkPath; }
    const QString& DevicePath() const { return m_devicePath; }

    // What happened since the last poll.
    struct PollResult {
        bool came = false; // a client opened the port
        bool left = false; // the client closed it
        QByteArray bytes;  // what the client wrote (before it left, if it did)
    };
    PollResult Poll();
    bool HasClient() const { return m_hasClient; }
    // Writes a reply to the client; false when it could not all be written.
    bool Write(const QByteArray& bytes);

private:
    int m_master = -1;
    bool m_hasClient = false;
    QString m_linkPath;
    QString m_devicePath;
};

// The folder the links live in: $XDG_RUNTIME_DIR/marrowtide, else a private
// folder in the temporary folder made for this user (mode 0700; refused
// when it exists with other owner or mode). Empty with *error on failure.
QString ShareLinkFolder(QString* error);
