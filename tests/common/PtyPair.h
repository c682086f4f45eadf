#pragma once
// A pseudo-terminal pair for tests: the program opens slavePath() like a
// serial device; the test plays the mount on the master side.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
        termios tio{};
        // Raw on the master side too, so bytes pass unchanged both ways.
        if (::tcgetattr(m_master, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_master, TCSANOW, &tio);
        }
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsValid() const { return m_master >= 0 && !m_slavePath.isEmpty(); }
    const QString& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // The mount's side: send bytes to the program.
    bool Send(const QByteArray& bytes)
    {
        return ::write(m_master, bytes.constData(), bytes.size()) == bytes.size();
    }
    // Everything the program wrote so far (waits up to timeoutMs for the first byte).
    QByteArray Receive(int timeoutMs = 0)
    {
        QByteArray all;
        pollfd p{m_master, POLLIN, 0};
        if (timeoutMs > 0 && ::poll(&p, 1, timeoutMs) <= 0)
            return all;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, static_cast<int>(n));
        }
        return all;
    }
    // Reads until `expected` bytes have arrived or the deadline passes.
    QByteArray ReceiveBytes(int expected, int timeoutMs)
    {
        QByteArray all;
        const int step = 5;
        for (int waited = 0; all.size() < expected && waited <= timeoutMs; waited += step)
            all += Receive(step);
        return all;
    }
    // A second descriptor of the program's side, opened before the program
    // opens it exclusively, only to see how many sent bytes wait there.
    // (Kept open, it also hides the program's closing from the master side.)
    bool WatchProgramSide()
    {
        if (m_watch < 0)
            m_watch = ::open(m_slavePath.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        return m_watch >= 0;
    }
    // Waits until at least `count` bytes sent wait unread on the program's
    // side (the kernel hands them over a moment after Send), or the
    // deadline passes. Needs WatchProgramSide.
    bool WaitUntilReadable(int count, int timeoutMs = 10000)
    {
        for (int waited = 0; waited <= timeoutMs; ++waited) {
            int queued = 0;
            if (m_watch < 0 || ::ioctl(m_watch, FIONREAD, &queued) != 0)
                return false;
            if (queued >= count)
                return true;
            ::usleep(1000);
        }
        return false;
    }
    void CloseMaster()
    {
        if (m_watch >= 0)
            ::close(m_watch);
        m_watch = -1;
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_watch = -1;
    QString m_slavePath;
};
