#include "share/VirtualPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString Reason(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

VirtualPort::VirtualPort() = default;

VirtualPort::~VirtualPort()
{
    Close();
}

bool VirtualPort::Open(const QString& linkPath, QString* error)
{
    Close();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        *error = Reason("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        *error = Reason("pseudo-terminal");
        ::close(master);
        return false;
    }
    // Owner only: no other user may talk to the mount through it.
    if (::chmod(name, S_IRUSR | S_IWUSR) != 0) {
        *error = Reason("chmod");
        ::close(master);
        return false;
    }
    termios raw{};
    if (::tcgetattr(master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B9600);
        ::cfsetospeed(&raw, B9600);
        ::tcsetattr(master, TCSANOW, &raw);
    }
    // Held open by the program, before the watch begins: only the clients'
    // opens and closes are events.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        *error = Reason("terminal side");
        ::close(master);
        return false;
    }
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0 || ::inotify_add_watch(events, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        *error = Reason("inotify");
        if (events >= 0)
            ::close(events);
        ::close(slave);
        ::close(master);
        return false;
    }

    const QByteArray link = QFile::encodeName(linkPath);
    ::unlink(link.constData());
    if (::symlink(name, link.constData()) != 0) {
        *error = Reason("symlink");
        ::close(events);
        ::close(slave);
        ::close(master);
        return false;
    }
    m_master = master;
    m_slave = slave;
    m_events = events;
    m_opens = 0;
    m_linkPath = linkPath;
    m_devicePath = QString::fromLocal8Bit(name);
    m_masterNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    m_eventNotifier = std::make_unique<QSocketNotifier>(events, QSocketNotifier::Read);
    // Both are served the same way: the events first, in order, so that
    // bytes are always handed to the client that wrote them.
    connect(m_masterNotifier.get(), &QSocketNotifier::activated, this, &VirtualPort::Service);
    connect(m_eventNotifier.get(), &QSocketNotifier::activated, this, &VirtualPort::Service);
    return true;
}

void VirtualPort::Close()
{
    if (m_master < 0)
        return;
    m_masterNotifier.reset();
    m_eventNotifier.reset();
    // Only the link that still points to this port: another copy may have
    // taken the name since.
    if (QFileInfo(m_linkPath).symLinkTarget() == m_devicePath)
        ::unlink(QFile::encodeName(m_linkPath).constData());
    ::close(m_events);
    ::close(m_slave);
    ::close(m_master);
    m_events = m_slave = m_master = -1;
    m_opens = 0;
}

void VirtualPort::Service()
{
    if (m_master < 0)
        return;
    ReadEvents();
    if (m_master >= 0)
        ReadBytes();
}

void VirtualPort::ReadEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_events, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_OPEN) != 0) {
                if (m_opens++ == 0) {
                    // What was written for an earlier client is not this one's.
                    ::tcflush(m_slave, TCIFLUSH);
                    if (m_handlers.came)
                        m_handlers.came();
                }
            } else if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0 && m_opens > 0) {
                if (m_opens == 1) {
                    // Its last bytes are its own; then it has gone.
                    while (m_master >= 0 && ReadBytes()) {
                    }
                    m_opens = 0;
                    if (m_handlers.left)
                        m_handlers.left();
                } else {
                    --m_opens;
                }
            }
            if (m_master < 0)
                return; // closed by a handler
        }
    }
}

bool VirtualPort::ReadBytes()
{
    QByteArray bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN
        bytes.append(buffer, static_cast<qsizetype>(n));
        if (bytes.size() >= 4096)
            break; // the rest with the next notice: a flood cannot hold the loop
    }
    if (bytes.isEmpty())
        return false;
    // While nobody has the port open the bytes are nobody's: only a client
    // writes to the terminal side.
    if (m_opens > 0 && m_handlers.bytes)
        m_handlers.bytes(bytes);
    return true;
}

bool VirtualPort::Write(const QByteArray& bytes)
{
    if (m_master < 0 || m_opens == 0)
        return false;
    const ssize_t n = ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
    return n == bytes.size();
}

QString ShareLinkFolder(QString* error)
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!base.isEmpty() && QFileInfo(base).isDir()) {
        folder = base + QStringLiteral("/marrowtide");
        ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
    } else {
        folder = QDir::tempPath() + QStringLiteral("/marrowtide-%1").arg(::getuid());
        ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        *error = Reason("link folder");
        return {};
    }
    // A folder someone else made, or one others can enter, is not used.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("%1 is not a private folder of this user").arg(folder);
        return {};
    }
    return folder;
}
