/*
 * Creates a raw-mode pseudo-terminal, publishes its slave under an optional symlink and counts
 * clients opening and closing it. Open has to succeed first: it fills in the slave path that
 * MakeLink points at and RemoveLink compares with, and sets up the watch that ReadClientEvents
 * drains. Closed descriptors hold -1, a state Close also restores when Open fails halfway.
 */
#include "PtyDevice.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {
std::string ErrorText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void MakeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}
} // namespace

PtyDevice::~PtyDevice()
{
    RemoveLink();
    Close();
}

bool PtyDevice::Open(std::string& error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) {
        error = ErrorText("posix_openpt");
        return false;
    }
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        // The text is built before Close, whose system calls may overwrite errno.
        error = ErrorText("grantpt/unlockpt");
        Close();
        return false;
    }
    char name[PATH_MAX] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        error = ErrorText("ptsname");
        Close();
        return false;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) {
        error = ErrorText("open slave");
        Close();
        return false;
    }
    MakeRaw(m_slave);
    MakeRaw(m_master);
    m_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Added after the program's own open of the slave, so that open is not counted as a client.
    if (m_notify < 0 || ::inotify_add_watch(m_notify, name, IN_OPEN | IN_CLOSE) < 0) {
        error = ErrorText("inotify");
        Close();
        return false;
    }
    return true;
}

void PtyDevice::Close()
{
    for (int* fd : {&m_notify, &m_slave, &m_master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

PtyDevice::ClientEvents PtyDevice::ReadClientEvents()
{
    ClientEvents events;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking: once the queue is empty the read fails and ends the loop
        // instead of waiting.
        const ssize_t n = ::read(m_notify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++events.opened;
            if (event->mask & IN_CLOSE)
                ++events.closed;
            // Records vary in length: the fixed header is followed by len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return events;
}

void PtyDevice::ResetForNextClient()
{
    if (m_slave < 0)
        return;
    ::tcflush(m_slave, TCIFLUSH);
    ::ioctl(m_slave, TIOCNXCL);
    // Terminal settings belong to the device, not to a descriptor, so those of the last client
    // would otherwise carry over.
    MakeRaw(m_slave);
}

bool PtyDevice::MakeLink(const std::string& linkPath, std::string& error)
{
    struct stat info {};
    // lstat looks at the link itself, so a dangling link is found and replaced too.
    if (::lstat(linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = linkPath + " exists and is not a symbolic link";
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(m_slavePath.c_str(), linkPath.c_str()) != 0) {
        error = ErrorText(("symlink " + linkPath).c_str());
        return false;
    }
    m_linkPath = linkPath;
    return true;
}

void PtyDevice::RemoveLink()
{
    if (m_linkPath.empty())
        return;
    // Only our own link: another copy may have replaced it meanwhile.
    char target[PATH_MAX] = {};
    // readlink does not terminate the text; its return value gives the length.
    const ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && m_slavePath == std::string(target, static_cast<std::size_t>(n)))
        ::unlink(m_linkPath.c_str());
    m_linkPath.clear();
}

} // namespace sim
