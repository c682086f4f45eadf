#include "link/SerialPort.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a write may wait for room in the driver's output buffer (the
// mount holding the line with XOFF) before it fails. Bounded so that a
// stalled line never blocks a caller for long.
constexpr int kWriteStallLimitMs = 250;

// A rate outside the list does not fail: 14400, for example, opens the line at 9600.
speed_t SpeedFor(int baudRate)
{
    switch (baudRate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

} // namespace

WriteMutex::WriteMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // If the system refuses a priority-inheriting mutex, a plain one takes its place: writes still
    // exclude each other, but a waiting thread no longer lends its priority.
    if (pthread_mutex_init(&m_mutex, &attributes) != 0)
        pthread_mutex_init(&m_mutex, nullptr);
    pthread_mutexattr_destroy(&attributes);
}

WriteMutex::~WriteMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

// std::lock_guard calls lock and unlock by these exact lower-case names.
void WriteMutex::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void WriteMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

CSerialException::CSerialException(int error, QString device, QString operation)
    : m_error(error), m_device(std::move(device)), m_operation(std::move(operation))
{
    // Built here once because what() is noexcept and hands out a pointer into this string. It uses
    // the members, since the parameters have already been moved from.
    m_what = (m_device + QStringLiteral(": ") + m_operation + QStringLiteral(": ") + ErrorText())
                 .toStdString();
}

bool CSerialException::GetErrorMessage(char* buffer, unsigned length, unsigned* helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    if (!buffer || length == 0)
        return false;
    const QByteArray text = ErrorText().toLocal8Bit();
    if (text.isEmpty()) {
        buffer[0] = '\0';
        return false;
    }
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
    // With length 4, "Input/output error" becomes "Inp" and a zero byte.
    std::strncpy(buffer, text.constData(), length - 1);
    buffer[length - 1] = '\0';
    return true;
}

QString CSerialException::ErrorText() const
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in buffer.
    const char* text = strerror_r(m_error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

QString CSerialException::UserMessage() const
{
    // Passing all three texts to one arg call replaces them in a single pass, so a "%1" inside a
    // device name is not taken for a placeholder.
    QString message = QCoreApplication::translate("CSerialException", "%1 (%2): %3")
                          .arg(m_device, m_operation, ErrorText());
    if (m_error == EACCES || m_error == EPERM) {
        message += QCoreApplication::translate(
            "CSerialException",
            "\nTo use this device, your user must be in the group that owns it "
            "(usually \"dialout\"): sudo usermod -aG dialout $USER, then log in again.");
    } else if (m_error == EBUSY || m_error == EWOULDBLOCK) {
        message += QCoreApplication::translate("CSerialException",
                                               "\nAnother program is using this device.");
    }
    return message;
}

void ThrowSerialError(int error, const QString& device, const QString& operation)
{
    throw CSerialException(error ? error : errno, device, operation);
}

CSerialPort::~CSerialPort()
{
    ClosePort();
}

void CSerialPort::Fail(const char* operation, int error) const
{
    const int code = error ? error : errno; // before anything else can change errno
    ThrowSerialError(code, DevicePath(), QString::fromLatin1(operation));
}

QString CSerialPort::DevicePath() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_device;
}

void CSerialPort::ReadDefaultConfig(const QString& device, termios& config)
{
    const QByteArray path = device.toLocal8Bit();
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        ThrowSerialError(errno, device, QStringLiteral("open"));
    if (!S_ISCHR(info.st_mode))
        ThrowSerialError(ENOTTY, device, QStringLiteral("open"));
    // The settings are read once the device is open; start from a clean record.
    std::memset(&config, 0, sizeof config);
}

void CSerialPort::OpenPort(const QString& device, int baudRate, Parity parity, int dataBits,
                           StopBits stopBits, FlowControl flow, bool /*overlapped: never asked for*/)
{
    ClosePort();
    {
        std::lock_guard lock(m_deviceMutex);
        m_device = device;
    }
    const QByteArray path = device.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        Fail("open");
    auto failWith = [&](const char* operation) {
        const int error = errno;
        ::close(fd);
        Fail(operation, error);
    };
    if (!::isatty(fd)) {
        errno = ENOTTY;
        failWith("open");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        failWith("lock");
    }
    if (::ioctl(fd, TIOCEXCL) != 0)
        failWith("exclusive use");

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        failWith("read settings");
    ::cfmakeraw(&tio);
    const speed_t speed = SpeedFor(baudRate);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag |= dataBits == 7 ? CS7 : CS8;
    if (parity != Parity::None)
        tio.c_cflag |= PARENB | (parity == Parity::Odd ? PARODD : 0);
    if (stopBits == StopBits::Two)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flow == FlowControl::XonXoff) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        failWith("write settings");

    m_readsImmediate = true;
    m_fd.store(fd, std::memory_order_release);
}

void CSerialPort::ClosePort() noexcept
{
    std::lock_guard lock(m_writeMutex);
    const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        // Exclusive use outlives the descriptor on some devices (a
        // pseudo-terminal keeps it); give it up so the next open succeeds.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd); // also drops the flock
    }
    m_readsImmediate = false;
}

int CSerialPort::ReadBytes(char* buffer, int count)
{
    if (count <= 0)
        return 0;
    // A terminal whose other end is gone reads as "nothing yet" forever
    // (VMIN = VTIME = 0); poll tells the two apart. Bytes still waiting are
    // read first.
    pollfd p{Fd(), POLLIN, 0};
    // poll skips a negative descriptor and reports no events for it, so reading a closed port
    // returns 0 instead of raising.
    if (::poll(&p, 1, 0) < 0) {
        if (errno == EINTR)
            return 0;
        Fail("read");
    }
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            Fail("read", EIO);
        return 0;
    }
    const ssize_t n = ::read(p.fd, buffer, static_cast<size_t>(count));
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0) {
        // Readable with nothing to read: end of file, the device is gone.
        if (p.revents & (POLLHUP | POLLERR))
            Fail("read", EIO);
        return 0;
    }
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    Fail("read");
}

int CSerialPort::WriteBytes(const char* text, int length)
{
    std::lock_guard lock(m_writeMutex);
    const int fd = Fd();
    if (fd < 0)
        Fail("write", EBADF);
    int written = 0;
    // Counts 10 for each wait, even if poll returns sooner, and is not reset when some bytes go
    // out. After 25 waits the count is 250, and the next attempt that finds no room raises
    // ETIMEDOUT. Bytes the driver took before that stay sent, so a failed command may have gone
    // out in part.
    int waitedMs = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, text + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            Fail("write");
        if (waitedMs >= kWriteStallLimitMs)
            Fail("write", ETIMEDOUT);
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
        waitedMs += 10;
    }
    return written;
}

void CSerialPort::ReadDeviceConfig(termios& config) const
{
    if (::tcgetattr(Fd(), &config) != 0)
        Fail("read settings");
}

void CSerialPort::WriteDeviceConfig(const termios& config)
{
    if (::tcsetattr(Fd(), TCSANOW, &config) != 0)
        Fail("write settings");
    // Follows the settings just applied, so that MakeNonBlocking can tell whether it has anything
    // to do.
    m_readsImmediate = config.c_cc[VMIN] == 0 && config.c_cc[VTIME] == 0;
}

void CSerialPort::DiscardOutput()
{
    if (::tcflush(Fd(), TCOFLUSH) != 0)
        Fail("purge");
}

void CSerialPort::DiscardInput()
{
    if (::tcflush(Fd(), TCIFLUSH) != 0)
        Fail("purge");
}

// Asks for the output count every 2 ms, which allows a time limit that tcdrain does not offer.
// With maxMs 5 it checks at 0, 2, 4 and 6 and then gives up. A closed port or a failed query
// counts as sent.
bool CSerialPort::WaitUntilSent(int maxMs)
{
    const int fd = Fd();
    for (int waited = 0;; waited += 2) {
        int pending = 0;
        if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &pending) != 0 || pending <= 0)
            return true;
        if (waited >= maxMs)
            return false;
        ::usleep(2000);
    }
}

void CSerialPort::SetQueueSizes(int, int) {}

void CSerialPort::MakeWritesUnbounded()
{
    // Writes are bounded only by the stall limit in WriteBytes.
}

void CSerialPort::MakeReadsImmediate()
{
    termios tio{};
    ReadDeviceConfig(tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    WriteDeviceConfig(tio);
}

void CSerialPort::MakeNonBlocking()
{
    // The descriptor is opened non-blocking; reads return at once. Only
    // re-apply the settings when something changed them.
    if (!m_readsImmediate)
        MakeReadsImmediate();
}
