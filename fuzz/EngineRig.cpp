#include "EngineRig.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
// Well below the terminal's 4096-byte input queue, so flow control never
// throttles the mount's side.
constexpr int kMostWaiting = 3000;

// Gives -1 when the count fails; ReaderPass then waits on before the pass, and takes it as nothing
// left after it.
int BytesWaiting(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Text between the quotes of a formatted log line.
QByteArray LoggedText(const QString& line, const QString& marker)
{
    const qsizetype start = line.indexOf(marker);
    const qsizetype end = line.lastIndexOf(QLatin1String("'\r\n"));
    if (start < 0 || end < start + marker.size())
        return {};
    return line.mid(start + marker.size(), end - start - marker.size()).toLatin1();
}

} // namespace

EngineRig::EngineRig()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_setupError = QStringLiteral("no pseudo-terminal");
        return;
    }
    termios tio{};
    if (::tcgetattr(m_master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_master, TCSANOW, &tio);
    }
    const char* slave = ::ptsname(m_master);
    m_slaveWatch = slave ? ::open(slave, O_RDONLY | O_NOCTTY | O_NONBLOCK) : -1;
    if (m_slaveWatch < 0) {
        m_setupError = QStringLiteral("cannot open the program's side");
        return;
    }
    m_log.SetWindowOpen(true);
    connect(&m_log, &CommandLog::LineAdded, this, [this](LogKind kind, const QString& line) {
        if (kind == LogKind::Sent)
            m_written.push_back(LoggedText(line, QStringLiteral(" SND: '")));
        else if (kind == LogKind::Received)
            m_received.push_back(LoggedText(line, QStringLiteral(": RCV: '")));
    });
    m_link.emplace(&m_log);
    // Each pass is a reader period later than the one before, so a run is
    // the same every time.
    m_link->SetClock([this] { return m_now; });
    m_link->SetEventTarget(this);
    if (!m_link->OpenMountDevice(QString::fromLocal8Bit(slave))) {
        m_setupError = m_link->LastOpenError();
        return;
    }
    m_valid = true;
}

// The port is closed and the event target cleared before the queues are emptied, so that no event
// arrives behind them. The link is missing if the constructor gave up early. The waiting copies
// belong to the rig.
EngineRig::~EngineRig()
{
    if (m_link) {
        m_link->CloseMountPort();
        m_link->SetEventTarget(nullptr);
    }
    QCoreApplication::removePostedEvents(this);
    QCoreApplication::removePostedEvents(&m_log);
    for (MountReplyEvent* e : m_waiting)
        delete e;
    if (m_slaveWatch >= 0)
        ::close(m_slaveWatch);
    if (m_master >= 0)
        ::close(m_master);
}

bool EngineRig::MountSends(const QByteArray& bytes)
{
    QByteArray line = bytes;
    line.removeIf([](char c) { return c == kXon || c == kXoff; });
    // Also false when only flow-control bytes were given. The limit is judged for the whole line:
    // with 2990 bytes expected, 20 more would make 3010 and are refused.
    if (line.isEmpty() || m_bytesExpected + line.size() > kMostWaiting)
        return false;
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_master, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // Counts what the terminal took, not what was asked, or ReaderPass would wait its full two
    // seconds for bytes that never come.
    m_bytesExpected += static_cast<int>(done);
    return true;
}

void EngineRig::ReaderPass()
{
    // Bytes written on the mount's side reach the program's side a moment
    // later; wait for all of them so the split points are the input's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (BytesWaiting(m_slaveWatch) < m_bytesExpected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    m_now += std::chrono::milliseconds(10);
    m_link->ReaderPass(m_raReplies);
    QCoreApplication::sendPostedEvents(this);
    CollectLog();
    m_bytesExpected = std::max(0, BytesWaiting(m_slaveWatch));
    DrainMountSide();
}

bool EngineRig::HandleOldestEvent()
{
    if (m_waiting.empty())
        return false;
    MountReplyEvent* e = m_waiting.front();
    m_waiting.pop_front();
    m_link->AdvanceAfterReply(*e);
    delete e;
    CollectLog();
    DrainMountSide();
    return true;
}

bool EngineRig::event(QEvent* e)
{
    if (e->type() != MountReplyEvent::kType)
        return QObject::event(e); // link errors need no handling here
    auto* reply = static_cast<MountReplyEvent*>(e);
    m_posted.push_back({reply->state, reply->timedOutState, reply->reply});
    // Kept whole for the window to handle later (Qt deletes the posted one).
    m_waiting.push_back(new MountReplyEvent(*reply));
    return true;
}

void EngineRig::CollectLog()
{
    // Log lines arrive as posted events and no event loop runs here, so they are delivered by
    // hand.
    QCoreApplication::sendPostedEvents(&m_log);
}

// Discards what the link wrote, since its text is taken from the log; left there it would pile up
// in the terminal's buffer. The master is non-blocking, so the read fails and ends the loop once
// nothing is left.
void EngineRig::DrainMountSide()
{
    char buffer[512];
    while (::read(m_master, buffer, sizeof buffer) > 0) {
    }
}

std::vector<EngineRig::Posted> EngineRig::TakePosted()
{
    CollectLog();
    return std::exchange(m_posted, {});
}

std::vector<QByteArray> EngineRig::TakeWritten()
{
    CollectLog();
    return std::exchange(m_written, {});
}

std::vector<QByteArray> EngineRig::TakeReceived()
{
    CollectLog();
    return std::exchange(m_received, {});
}
