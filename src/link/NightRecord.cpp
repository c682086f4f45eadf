#include "link/NightRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

// Capture 1 is the start stamp, whose digits must keep the layout of kStampFormat. Names that do
// not match are never pruned.
const QRegularExpression& NamePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^night-(\\d{4}-\\d{2}-\\d{2}_\\d{6})-.*\\.log$"));
    return pattern;
}

const QString kStampFormat = QStringLiteral("yyyy-MM-dd_HHmmss");
constexpr int kMaxSameName = 100;

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take fewer bytes than asked or be interrupted by a signal; the loop carries
        // on from the first byte not yet taken.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

QString NightRecord::DefaultFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as if it were unset.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Veradune-Works/Marrowtide");
}

QString NightRecord::FileName(const QDateTime& start, const QString& device)
{
    // The device's last path part names it; a number alone (a
    // pseudo-terminal, "/dev/pts/3") keeps its folder's name before it.
    const QStringList parts = device.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString name = parts.isEmpty() ? QString() : parts.last();
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    if (parts.size() >= 2 && number.match(name).hasMatch())
        name.prepend(parts.at(parts.size() - 2));
    // Replacing other characters keeps the name to one path component: "my port" becomes
    // "my_port".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.+-]")), QStringLiteral("_"));
    if (name.isEmpty())
        name = QStringLiteral("none");
    return QStringLiteral("night-%1-%2.log").arg(start.toString(kStampFormat), name);
}

QDate NightRecord::NightOf(const QString& fileName)
{
    const auto match = NamePattern().match(fileName);
    if (!match.hasMatch())
        return {};
    // The pattern checks only digits, so a stamp with month 13 gets this far and is rejected as an
    // invalid date.
    const QDateTime start = QDateTime::fromString(match.captured(1), kStampFormat);
    if (!start.isValid())
        return {};
    // A start at 02:30 on the 6th falls back to 14:30 on the 5th and so belongs to the 5th; a
    // start at noon stays on its own date.
    return start.addSecs(-12 * 3600).date();
}

QStringList NightRecord::Prune(const QString& folder, int nights)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("night-*.log")}, QDir::Files);
    std::set<QDate> all;
    for (const QString& file : files) {
        const QDate night = NightOf(file);
        if (night.isValid())
            all.insert(night);
    }
    QStringList removed;
    // Nights are counted as distinct dates that have files, not calendar days: with two to keep,
    // files of the 1st, 5th and 9th leave the 5th and 9th.
    if (static_cast<int>(all.size()) <= nights)
        return removed;
    auto keepFrom = all.end();
    // The set is sorted by date, so the newest nights are at its end. The return above ensures
    // there are enough entries to step back over; zero or less keeps none.
    std::advance(keepFrom, -std::max(nights, 0));
    const std::set<QDate> kept(keepFrom, all.end());
    for (const QString& file : files) {
        const QDate night = NightOf(file);
        if (night.isValid() && !kept.count(night) && QFile::remove(dir.filePath(file)))
            removed << file;
    }
    return removed;
}

bool NightRecord::Open(const QString& folder, const QString& device, const QDateTime& start, int nights,
                       const QStringList& header, qint64 limitBytes)
{
    Close();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A connection of its own gets a file of its own, also when the one
    // before began in the same second: "-2", "-3"... before ".log".
    const QString name = FileName(start, device);
    QString path;
    int fd = -1;
    for (int copy = 1; fd < 0 && copy <= kMaxSameName; ++copy) {
        path = QDir(folder).filePath(copy == 1 ? name
                                               : name.chopped(4) + QStringLiteral("-%1.log").arg(copy));
        fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    m_fd = fd;
    m_path = path;
    Prune(folder, nights);
    // What this night's earlier files took counts toward the bound.
    qint64 used = 0;
    const QDate night = start.addSecs(-12 * 3600).date();
    const QDir dir(folder);
    for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("night-*.log")}, QDir::Files))
        if (file.filePath() != path && NightOf(file.fileName()) == night)
            used += file.size();
    m_limit = limitBytes;
    m_budget = std::max<qint64>(0, limitBytes - kEndReserveBytes - used);
    m_full = false;
    m_notWritten = 0;
    for (const QString& line : header)
        Write(line);
    return true;
}

QByteArray NightRecord::Printable(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    QByteArray text;
    text.reserve(bytes.size() + 1);
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            text += c;
        else
            text += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return text;
}

bool NightRecord::Append(const QString& line)
{
    if (m_fd < 0)
        return false;
    const QByteArray bytes = Printable(line) + '\n';
    if (!WriteAll(m_fd, bytes)) {
        Close(); // the disk is full or gone: stop rather than write half lines
        return false;
    }
    m_budget -= bytes.size();
    return true;
}

void NightRecord::Write(const QString& line)
{
    if (m_fd < 0)
        return;
    if (m_full) {
        ++m_notWritten;
        return;
    }
    const QString full = QStringLiteral("# this night's record reached its bound of %1 MB: "
                                        "the lines after this one are counted, not written")
                             .arg(m_limit / (1024 * 1024));
    // The note that the bound is reached always fits.
    if (m_budget - (Printable(line).size() + 1) < full.size() + 1) {
        m_full = true;
        ++m_notWritten;
        Append(full);
        return;
    }
    Append(line);
}

void NightRecord::WriteFinal(const QString& line)
{
    if (m_notWritten > 0)
        Append(QStringLiteral("# %1 lines not written: the bound was reached").arg(m_notWritten));
    Append(line);
}

void NightRecord::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 lets Open, Write and the destructor all call this without closing twice. The
    // path is kept, so FilePath still names the last file.
    m_fd = -1;
}
