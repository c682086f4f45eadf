#pragma once
// A generic client of a shared mount, as the sharing tests and the sharing
// benchmark use it: a virtual port opened raw or a loopback TCP connection,
// and one reply read by the form of its command. Plain POSIX; no event loop.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace shareclient {

inline double MonotonicSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A virtual (or any serial) port in raw mode; -1 when it cannot be opened.
inline int OpenPort(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// A connection to 127.0.0.1:port; -1 when refused.
inline int OpenTcp(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one reply of the command's form: up to "#", or one character for a
// setting command, or ":MS#"'s "0". What came (possibly nothing) after
// timeoutMs.
inline QByteArray ReadReply(int fd, const QByteArray& command, int timeoutMs)
{
    const bool oneChar = command.startsWith(":S") && !command.startsWith(":SC");
    QByteArray reply;
    const double deadline = MonotonicSeconds() + timeoutMs / 1000.0;
    while (MonotonicSeconds() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return reply;
        reply += c;
        if (c == '#' || (oneChar && reply.size() == 1) || (command == ":MS#" && reply == "0"))
            return reply;
    }
    return reply;
}

} // namespace shareclient
