#include "share/VirtualPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString Reason(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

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
    // Opened and closed once, so that "no client" shows as a hang-up from
    // the start, as it does after a client has left.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0)
        ::close(slave);

    const QByteArray link = QFile::encodeName(linkPath);
    ::unlink(link.constData());
    if (::symlink(name, link.constData()) != 0) {
        *error = Reason("symlink");
        ::close(master);
        return false;
    }
    m_master = master;
    m_hasClient = false;
    m_linkPath = linkPath;
    m_devicePath = QString::fromLocal8Bit(name);
    return true;
}

void VirtualPort::Close()
{
    if (m_master < 0)
        return;
    // Only the link that still points to this port: another copy may have
    // taken the name since.
    if (QFileInfo(m_linkPath).symLinkTarget() == m_devicePath)
        ::unlink(QFile::encodeName(m_linkPath).constData());
    ::close(m_master);
    m_master = -1;
    m_hasClient = false;
}

VirtualPort::PollResult VirtualPort::Poll()
{
    PollResult result;
    if (m_master < 0)
        return result;
    pollfd fd{m_master, POLLIN, 0};
    if (::poll(&fd, 1, 0) < 0)
        return result;
    if ((fd.revents & POLLIN) != 0) {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                result.bytes.append(buffer, static_cast<qsizetype>(n));
                if (result.bytes.size() >= 4096)
                    break; // the rest next time: a flood cannot hold the loop
                continue;
            }
            break; // EAGAIN, or EIO once the client has gone
        }
    }
    const bool present = (fd.revents & POLLHUP) == 0;
    if (present && !m_hasClient)
        result.came = true;
    if (!present && m_hasClient)
        result.left = true;
    if (!result.bytes.isEmpty() && !m_hasClient)
        result.came = true; // wrote and closed between two polls
    if (result.came && !present)
        result.left = true;
    m_hasClient = present;
    return result;
}

bool VirtualPort::Write(const QByteArray& bytes)
{
    if (m_master < 0 || !m_hasClient)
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
