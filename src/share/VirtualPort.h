#pragma once
// One virtual serial port other programs open: a pseudo-terminal in raw
// mode whose terminal side is owner-only (0600), reached through a stable
// link (for example $XDG_RUNTIME_DIR/marrowtide/port1). The program keeps
// the master side; one client at a time uses the terminal side.
//
// Watched, not sampled: the master is read when bytes arrive (a socket
// notifier), and every open and close of the terminal side is an event of
// its own (inotify on the device), so a client that closes and is
// followed at once by another is still seen to go, before any byte of the
// next is read. The program holds the terminal side open itself, so the
// master never stands in a hang-up between clients.
//
// User-interface thread only.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

class VirtualPort : public QObject {
    Q_OBJECT
public:
    VirtualPort();
    ~VirtualPort() override;

    // What happens on the port, in the order it happened: a client opened
    // it, wrote bytes, closed it (its last bytes are handed over first).
    struct Handlers {
        std::function<void()> came;
        std::function<void(const QByteArray&)> bytes;
        std::function<void()> left;
    };
    void SetHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

    // Creates the pseudo-terminal and the link at linkPath (an old link
    // there is replaced). False with the reason in *error.
    bool Open(const QString& linkPath, QString* error);
    // Removes the link (if it still points here) and closes the master.
    void Close();
    bool IsOpen() const { return m_master >= 0; }
    const QString& LinkPath() const { return m_linkPath; }
    const QString& DevicePath() const { return m_devicePath; }

    bool HasClient() const { return m_opens > 0; }
    // Writes a reply to the client; false when it could not all be written.
    bool Write(const QByteArray& bytes);
    // Reads what has come and what happened now, as the notifiers would.
    void Service();

private:
    // Hands over what the master holds (up to 4096 bytes); false when nothing.
    bool ReadBytes();
    void ReadEvents();

    Handlers m_handlers;
    int m_master = -1;
    int m_slave = -1;  // held by the program
    int m_events = -1; // inotify
    int m_opens = 0;   // the clients' opens of the terminal side not yet closed
    std::unique_ptr<QSocketNotifier> m_masterNotifier;
    std::unique_ptr<QSocketNotifier> m_eventNotifier;
    QString m_linkPath;
    QString m_devicePath;
};

// The folder the links live in: $XDG_RUNTIME_DIR/marrowtide, else a private
// folder in the temporary folder made for this user (mode 0700; refused
// when it exists with other owner or mode). Empty with *error on failure.
QString ShareLinkFolder(QString* error);
