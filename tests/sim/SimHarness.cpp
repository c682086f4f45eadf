#include "SimHarness.h"

#include "EndsWithSuite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

SimProcess::SimProcess(const QStringList& arguments)
{
    const QString program = qEnvironmentVariable("MARROWTIDE_SIM");
    QStringList all{QStringLiteral("--record"), RecordPath()};
    all += arguments;
    m_process.setProgram(program);
    m_process.setArguments(all);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    EndWithThisSuite(m_process);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return;
    QElapsedTimer timer;
    timer.start();
    // The first line may arrive in pieces, so output gathers until a newline is there. Waiting 100
    // ms at a time lets the loop notice both the 5 second limit and a program that has ended.
    while (!m_stdout.contains('\n') && timer.elapsed() < 5000) {
        if (!m_process.waitForReadyRead(100) && m_process.state() != QProcess::Running)
            break;
        m_stdout += m_process.readAllStandardOutput();
    }
    const int end = m_stdout.indexOf('\n');
    if (end < 0)
        return;
    const QByteArray first = m_stdout.left(end);
    // Only the first line is taken out; whatever followed it stays for ParseSummary.
    m_stdout.remove(0, end + 1);
    const QByteArray prefix = "marrowtide-sim: serving ";
    if (first.startsWith(prefix))
        m_device = QString::fromLocal8Bit(first.mid(prefix.size()));
}

QString SimProcess::ScratchTemplate()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    return base + QStringLiteral("/marrowtide-sim-XXXXXX");
}

bool SimProcess::IsAvailable()
{
    const QString program = qEnvironmentVariable("MARROWTIDE_SIM");
    return !program.isEmpty() && QFile::exists(program);
}

QList<RecordLine> SimProcess::Events(const QByteArray& kind) const
{
    QList<RecordLine> lines;
    for (const RecordLine& line : Record()) {
        if (line.kind == kind)
            lines.append(line);
    }
    return lines;
}

QByteArray SimProcess::Received() const
{
    QByteArray all;
    for (const RecordLine& line : Events("RX"))
        all += line.bytes;
    return all;
}

QList<QByteArray> SimProcess::Commands() const
{
    QList<QByteArray> commands;
    for (const RecordLine& line : Events("CMD"))
        commands.append(line.bytes);
    return commands;
}

SimProcess::~SimProcess()
{
    // Still running here when a test left early, before Stop(). The wait comes before m_dir is
    // destroyed, so the program normally ends before its record directory goes.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QList<RecordLine> SimProcess::Record() const
{
    QList<RecordLine> lines;
    QFile file(RecordPath());
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const int firstSpace = raw.indexOf(' ');
        if (firstSpace < 0)
            continue;
        RecordLine line;
        line.time = raw.left(firstSpace).toDouble();
        const int secondSpace = raw.indexOf(' ', firstSpace + 1);
        // A line without a second space is all kind and has no bytes.
        line.kind = raw.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1);
        const QByteArray escaped = secondSpace < 0 ? QByteArray() : raw.mid(secondSpace + 1);
        for (int i = 0; i < escaped.size(); ++i) {
            // The four characters \x01 become one byte of value 1: i skips three here and the loop
            // skips the fourth. A backslash that starts no such group is kept as it is.
            if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x') {
                line.bytes.append(static_cast<char>(escaped.mid(i + 2, 2).toInt(nullptr, 16)));
                i += 3;
            } else {
                line.bytes.append(escaped[i]);
            }
        }
        lines.append(line);
    }
    return lines;
}

QList<double> SimProcess::CommandTimes(const QByteArray& command) const
{
    QList<double> times;
    for (const RecordLine& line : Record()) {
        if (line.kind == "CMD" && line.bytes == command)
            times.append(line.time);
    }
    return times;
}

QHash<QString, QString> SimProcess::Stop()
{
    m_process.terminate();
    return WaitForExit(5000);
}

QHash<QString, QString> SimProcess::WaitForExit(int timeoutMs)
{
    m_process.waitForFinished(timeoutMs);
    m_stdout += m_process.readAllStandardOutput();
    return ParseSummary(m_stdout);
}

QHash<QString, QString> SimProcess::ParseSummary(const QByteArray& text)
{
    QHash<QString, QString> values;
    for (const QByteArray& line : text.split('\n')) {
        const int equals = line.indexOf('=');
        // Splits at the first '=', so a value may contain more of them; lines without a key are
        // skipped, and a repeated key keeps its last value.
        if (equals > 0)
            values.insert(QString::fromLatin1(line.left(equals)), QString::fromLatin1(line.mid(equals + 1)));
    }
    return values;
}

bool SimClient::Open(const QString& device)
{
    Close();
    // Non-blocking, so that poll() is where Write and ReadUntil wait and their deadlines hold.
    // O_NOCTTY keeps the device from becoming the test's controlling terminal.
    m_fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    ::ioctl(m_fd, TIOCEXCL); // as the program's serial port does
    termios tio{};
    ::tcgetattr(m_fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(m_fd, TCSANOW, &tio);
    return true;
}

void SimClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SimClient::Write(const QByteArray& bytes)
{
    // The descriptor does not block: when the mount reads slowly (a busy
    // machine) the line's buffer fills, and the rest waits until it drains.
    qsizetype written = 0;
    QElapsedTimer timer;
    timer.start();
    while (m_fd >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const qint64 left = 10000 - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return m_fd >= 0;
}

QByteArray SimClient::ReadUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs)
{
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // The predicate is asked first with no bytes at all. One that always returns false turns this
    // into a drain lasting timeoutMs.
    while (m_fd >= 0 && !done(received)) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        if (!(p.revents & POLLIN))
            break; // hung up
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<int>(n));
    }
    return received;
}

QByteArray SimClient::Query(const QByteArray& command, int timeoutMs)
{
    if (!Write(command))
        return {};
    QElapsedTimer timer;
    timer.start();
    switch (ReplyFormOf(command)) {
    case ReplyForm::OneByte:
        return ReadUntil([](const QByteArray& r) { return r.endsWith('#') || r == "0" || r == "1"; }, timeoutMs);
    case ReplyForm::Terminated:
        return ReadUntil([](const QByteArray& r) { return r.endsWith('#'); }, timeoutMs);
    case ReplyForm::ByteOrTerminated:
        break;
    }
    QByteArray reply = ReadUntil([](const QByteArray& r) { return r.endsWith('#') || r == "0"; }, timeoutMs);
    if (reply != "0")
        return reply;
    // A byte after the "0" makes it the start of a text.
    reply += ReadUntil([](const QByteArray& r) { return !r.isEmpty(); }, kLoneByteQuietMs);
    if (reply.size() > 1 && !reply.endsWith('#')) {
        const int left = static_cast<int>(std::max<qint64>(0, timeoutMs - timer.elapsed()));
        reply += ReadUntil([](const QByteArray& r) { return r.endsWith('#'); }, left);
    }
    return reply;
}

ReplyForm ReplyFormOf(const QByteArray& commands)
{
    // The last command: from a ":" to the next "#" (arguments hold ":" too).
    QByteArray code;
    for (int start = commands.indexOf(':'); start >= 0;) {
        const int end = commands.indexOf('#', start);
        if (end < 0)
            break;
        code = commands.mid(start + 1, end - start - 1).left(3);
        start = commands.indexOf(':', end);
    }
    if (code.startsWith("MS") || code.startsWith("SC"))
        return ReplyForm::ByteOrTerminated;
    if ((code.startsWith('S') && code.size() >= 2) || code.startsWith("Br") || code.startsWith("Bd"))
        return ReplyForm::OneByte;
    return ReplyForm::Terminated;
}

bool SimClient::HungUp()
{
    if (m_fd < 0)
        return true;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

bool IsCompleteReply(const QByteArray& received)
{
    return received.endsWith('#') || received == "0" || received == "1";
}

std::optional<int> TenthsFromTime(const QByteArray& reply)
{
    int h = 0, m = 0, s = 0, t = 0;
    if (std::sscanf(reply.constData(), "%d:%d:%d.%d", &h, &m, &s, &t) != 4)
        return std::nullopt;
    // "05:34:31.0#" gives ((5 * 60 + 34) * 60 + 31) * 10 + 0 = 200710.
    return ((h * 60 + m) * 60 + s) * 10 + t;
}

std::optional<int> ArcsecFromAngle(const QByteArray& reply)
{
    int d = 0, m = 0, s = 0;
    if (std::sscanf(reply.constData(), "%d*%d:%d", &d, &m, &s) != 3)
        return std::nullopt;
    const int magnitude = std::abs(d) * 3600 + m * 60 + s;
    // The sign comes from the text because "-00" parses to plain 0: "-00*30:00#" has d = 0 and
    // magnitude 1800, and must give -1800.
    return reply.trimmed().startsWith('-') ? -magnitude : magnitude;
}

int WrapTenths(int tenths)
{
    // The remainder keeps its sign and stays within a day, so one correction is enough: 863990
    // becomes -10. Both +432000 and -432000 end as +432000.
    tenths %= 864000;
    if (tenths > 432000)
        tenths -= 864000;
    if (tenths <= -432000)
        tenths += 864000;
    return tenths;
}

void WaitUntilElapsed(const QElapsedTimer& timer, qint64 ms)
{
    QTRY_VERIFY_WITH_TIMEOUT(timer.elapsed() >= ms, static_cast<int>(ms + 5000));
}

} // namespace simtest
