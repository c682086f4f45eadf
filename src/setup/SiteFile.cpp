#include "setup/SiteFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

class SiteFile {
public:
    QString path;
    bool writing = false;
    QFile reader;
    QSaveFile writer;
    bool failed = false;
    qint64 written = 0; // bytes handed to the writer
    QList<QByteArray> skipped;
    QList<BadSiteLine> bad;
    int lineNumber = 0;
};

// Deleting a handle that was opened for writing but not committed makes QSaveFile discard the new
// content, so the old file survives an early exit.
void SiteFileDeleter::operator()(SiteFile* file) const
{
    delete file;
}

namespace {

SiteWarningFunction& WarningFunction()
{
    static SiteWarningFunction warn;
    return warn;
}

void Warn(const QString& text)
{
    if (const SiteWarningFunction& warn = WarningFunction()) {
        warn(text);
        return;
    }
    // From the event loop: a page that reads the file while it is being
    // shown is painted first (the tabs hold its updates until it is shown).
    QTimer::singleShot(0, qApp, [text] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Marrowtide"), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("siteFileWarning"));
        box.exec();
    });
}

// The bad lines last said per file, as their bytes: a rewrite that moves
// them to the end of the file does not make them new.
QHash<QString, QList<QByteArray>>& ReportedBadLines()
{
    static QHash<QString, QList<QByteArray>> reported;
    return reported;
}

// File names whose read failure has been reported and not yet cleared by a
// successful read.
QSet<QString>& ReportedUnreadable()
{
    static QSet<QString> names;
    return names;
}

// The blanks are listed one by one, so bytes of 0x80 and above in a UTF-8 name do not count and no
// locale is consulted.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// A forward scanner over a line, in the manner of "%c %d": blanks before a
// number or a letter are skipped.
class Scanner {
public:
    Scanner(const QByteArray& text, qsizetype from) : m_text(text), m_at(from) {}

    // Skips no blanks, unlike Letter, which pins the longitude letter to its column.
    std::optional<char> Char()
    {
        if (m_at >= m_text.size())
            return std::nullopt;
        return m_text.at(m_at++);
    }
    std::optional<char> Letter()
    {
        SkipBlanks();
        return Char();
    }
    std::optional<int32_t> Int()
    {
        SkipBlanks();
        qsizetype end = m_at;
        if (end < m_text.size() && (m_text.at(end) == '+' || m_text.at(end) == '-'))
            ++end;
        const qsizetype digitsFrom = end;
        while (end < m_text.size() && m_text.at(end) >= '0' && m_text.at(end) <= '9')
            ++end;
        // A sign without digits fails. The limit of nine digits keeps the value, at most
        // 999999999, within int32_t.
        if (end == digitsFrom || end - digitsFrom > 9)
            return std::nullopt;
        const int32_t value = static_cast<int32_t>(std::strtol(m_text.mid(m_at, end - m_at).constData(), nullptr, 10));
        m_at = end;
        return value;
    }
    bool AtEnd()
    {
        SkipBlanks();
        return m_at >= m_text.size();
    }

private:
    void SkipBlanks()
    {
        while (m_at < m_text.size() && IsBlank(m_text.at(m_at)))
            ++m_at;
    }
    const QByteArray& m_text;
    qsizetype m_at;
};

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The top degree is allowed only with zero minutes and seconds: with maxDegrees 180, "180 0 0"
// passes and "180 0 1" does not. Negative values are refused; the letter carries the direction.
bool InRange(int32_t degrees, int32_t minutes, int32_t seconds, int32_t maxDegrees)
{
    if (degrees < 0 || degrees > maxDegrees || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return false;
    return degrees < maxDegrees || (minutes == 0 && seconds == 0);
}

// The name's bytes, cut after 60 without splitting a character.
QByteArray NameBytes(const QString& name)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= SiteRecord::kNameBytes)
        return bytes;
    qsizetype cut = SiteRecord::kNameBytes;
    // Byte 60 exists because the size is above 60. With 59 ASCII letters and a two-byte character,
    // byte 60 is that character's second byte, so the cut moves to 59 and the whole character
    // goes.
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut; // bytes.at(cut) continues a character: cut before its start
    bytes.truncate(cut);
    return bytes;
}

QByteArray WithoutLineEnd(QByteArray line)
{
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r')))
        line.chop(1);
    return line;
}

} // namespace

// Tries strict UTF-8, then UTF-8 without a last character that was cut, then Latin-1, which has a
// character for every byte, so some text always results.
QString SiteNameText(const QByteArray& bytes)
{
    const auto utf8 = [](const QByteArray& part) -> std::optional<QString> {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(part);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    };
    if (auto text = utf8(bytes))
        return *text;
    // Only a name filling all 60 bytes can have been cut inside a character.
    if (bytes.size() == SiteRecord::kNameBytes) {
        qsizetype keep = bytes.size();
        while (keep > bytes.size() - 3 && (static_cast<unsigned char>(bytes.at(keep - 1)) & 0xC0) == 0x80)
            --keep; // continuation bytes of the last character
        // 0xC2 is the lowest byte that can start a multi-byte character. With 59 ASCII bytes and a
        // lone 0xC3, keep stays 60 and the first 59 bytes are decoded.
        if (keep > 0 && static_cast<unsigned char>(bytes.at(keep - 1)) >= 0xC2)
            if (auto text = utf8(bytes.left(keep - 1)))
                return *text;
    }
    return QString::fromLatin1(bytes);
}

QByteArray FormatSiteLine(const SiteRecord& record)
{
    QByteArray line;
    // The bytes read are reused only while they still decode to the name; an edited name no longer
    // matches and is encoded afresh. This carries a Latin-1 or cut name unchanged through load and
    // save.
    if (!record.nameBytes.isEmpty() && SiteNameText(record.nameBytes) == record.name) {
        line = record.nameBytes.left(SiteRecord::kNameBytes); // as read: byte for byte
    } else {
        line = NameBytes(record.name);
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' '; // a line break or tab in a name would break the line apart
    }
    line = line.leftJustified(SiteRecord::kNameBytes, ' ');
    // The leading blank lands at byte 60 and the longitude letter at byte 61, where ParseSiteLine
    // expects them.
    line += QStringLiteral(" %1 %2 %3 %4 %5 %6 %7 %8")
                .arg(QChar::fromLatin1(record.longitudeLetter))
                .arg(record.longitudeDegrees)
                .arg(record.longitudeMinutes)
                .arg(record.longitudeSeconds)
                .arg(QChar::fromLatin1(record.latitudeLetter))
                .arg(record.latitudeDegrees)
                .arg(record.latitudeMinutes)
                .arg(record.latitudeSeconds)
                .toLatin1();
    return line;
}

namespace {

// The reading of a line: the record, or what is wrong with it.
struct LineReading {
    std::optional<SiteRecord> record;
    QString fault;
};

QString RangeFault(const char* what, int32_t degrees, int32_t minutes, int32_t seconds, int32_t maxDegrees)
{
    const QString value = QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(what)).arg(degrees).arg(minutes).arg(seconds);
    if (degrees < 0 || degrees > maxDegrees)
        return QStringLiteral("%1 is outside 0 to %2 degrees").arg(value).arg(maxDegrees);
    if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return QStringLiteral("%1: minutes and seconds go from 0 to 59").arg(value);
    return QStringLiteral("%1 is beyond %2 degrees").arg(value).arg(maxDegrees);
}

LineReading ReadLine(const QByteArray& line)
{
    const QString notNine = QString::fromLatin1(kNotNineParams);
    constexpr qsizetype kLetterAt = SiteRecord::kNameBytes + 1;
    if (line.size() <= kLetterAt || line.at(SiteRecord::kNameBytes) != ' ')
        return {std::nullopt, notNine};
    Scanner scan(line, kLetterAt);
    const auto lonLetter = scan.Char();
    const auto lonD = scan.Int();
    const auto lonM = scan.Int();
    const auto lonS = scan.Int();
    const auto latLetter = scan.Letter();
    const auto latD = scan.Int();
    const auto latM = scan.Int();
    const auto latS = scan.Int();
    if (!lonLetter || !lonD || !lonM || !lonS || !latLetter || !latD || !latM || !latS || !scan.AtEnd())
        return {std::nullopt, notNine};
    SiteRecord record;
    record.longitudeLetter = Upper(*lonLetter);
    record.latitudeLetter = Upper(*latLetter);
    const auto letter = [](char c) {
        return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E
                   ? QStringLiteral("'%1'").arg(QChar::fromLatin1(c))
                   : QStringLiteral("byte %1").arg(static_cast<unsigned char>(c));
    };
    if (record.longitudeLetter != 'E' && record.longitudeLetter != 'W')
        return {std::nullopt, QStringLiteral("longitude letter %1 is not E or W").arg(letter(*lonLetter))};
    if (record.latitudeLetter != 'N' && record.latitudeLetter != 'S')
        return {std::nullopt, QStringLiteral("latitude letter %1 is not N or S").arg(letter(*latLetter))};
    if (!InRange(*lonD, *lonM, *lonS, 180))
        return {std::nullopt, RangeFault("longitude", *lonD, *lonM, *lonS, 180)};
    if (!InRange(*latD, *latM, *latS, 90))
        return {std::nullopt, RangeFault("latitude", *latD, *latM, *latS, 90)};
    record.longitudeDegrees = *lonD;
    record.longitudeMinutes = *lonM;
    record.longitudeSeconds = *lonS;
    record.latitudeDegrees = *latD;
    record.latitudeMinutes = *latM;
    record.latitudeSeconds = *latS;
    QByteArray name = line.left(SiteRecord::kNameBytes);
    while (name.endsWith(' '))
        name.chop(1);
    record.name = SiteNameText(name);
    record.nameBytes = name;
    return {record, {}};
}

} // namespace

std::optional<SiteRecord> ParseSiteLine(const QByteArray& line)
{
    return ReadLine(line).record;
}

QString SiteLineFault(const QByteArray& line)
{
    return ReadLine(line).fault;
}

QString BadSiteLinesReport(const QString& path, const QList<BadSiteLine>& bad)
{
    QString text = QStringLiteral("Warning: the site file %1 has lines that are not sites:\n")
                       .arg(QDir::toNativeSeparators(path));
    for (const BadSiteLine& b : bad)
        text += QStringLiteral("\nline %1: %2").arg(b.number).arg(b.fault);
    text += QStringLiteral("\n\nThey are not offered as sites and stay in the file as they are; "
                           "correct or remove them in a text editor.");
    return text;
}

void ReportBadSiteLines(const QString& path, const QList<BadSiteLine>& bad)
{
    if (bad.isEmpty()) {
        ReportedBadLines().remove(path);
        return;
    }
    QList<QByteArray> lines;
    for (const BadSiteLine& b : bad)
        lines << b.line;
    std::sort(lines.begin(), lines.end());
    const auto said = ReportedBadLines().constFind(path);
    if (said != ReportedBadLines().constEnd() && *said == lines)
        return;
    ReportedBadLines().insert(path, lines);
    Warn(BadSiteLinesReport(path, bad));
}

// True for an empty line too. ReadSiteRecord passes over such lines without adding them to the
// skipped ones, so a later save drops them.
bool IsBlankSiteLine(const QByteArray& line)
{
    for (char c : line)
        if (!IsBlank(c))
            return false;
    return true;
}

SiteWarningFunction SetSiteWarningFunction(SiteWarningFunction warn)
{
    // A new listener has heard nothing yet.
    ReportedUnreadable().clear();
    ReportedBadLines().clear();
    SiteWarningFunction previous = std::move(WarningFunction());
    WarningFunction() = std::move(warn);
    return previous;
}

QString DefaultSiteFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Opening a file for writing does not create its folder.
    QDir().mkpath(dir);
    return dir + QStringLiteral("/Locations.dat");
}

SiteFileHandle OpenSiteFile(const QString& path, const char* mode)
{
    SiteFileHandle file(new SiteFile);
    file->path = path;
    // Only a mode starting with 'w' writes; anything else, null included, reads.
    if (mode && mode[0] == 'w') {
        file->writing = true;
        file->writer.setFileName(path);
        if (!file->writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return nullptr;
        return file;
    }
    const QFileInfo info(path);
    // A link whose target is gone fails exists() but is still a link, so it goes on to the open
    // and is reported. A plain missing file returns null silently, and forgetting its path lets a
    // later failure be reported again.
    if (!info.exists() && !info.isSymLink()) {
        ReportedUnreadable().remove(path);
        return nullptr;
    }
    QString reason;
    if (info.isDir()) {
        reason = QStringLiteral("it is a folder");
    } else {
        file->reader.setFileName(path);
        if (file->reader.open(QIODevice::ReadOnly)) {
            ReportedUnreadable().remove(path);
            return file;
        }
        reason = file->reader.errorString();
    }
    if (!ReportedUnreadable().contains(path)) {
        ReportedUnreadable().insert(path);
        Warn(QString::fromLatin1(kSiteReadError).arg(QDir::toNativeSeparators(path), reason));
    }
    return nullptr;
}

bool ReadSiteRecord(SiteFile& file, SiteRecord& record)
{
    if (file.writing || file.failed)
        return false;
    while (!file.reader.atEnd()) {
        const QByteArray raw = file.reader.readLine();
        if (raw.isEmpty() && file.reader.error() != QFileDevice::NoError) {
            file.failed = true;
            return false;
        }
        ++file.lineNumber;
        const QByteArray line = WithoutLineEnd(raw);
        if (IsBlankSiteLine(line))
            continue;
        LineReading reading = ReadLine(line);
        if (reading.record) {
            record = *reading.record;
            return true;
        }
        file.skipped.append(line);
        file.bad.append({file.lineNumber, line, reading.fault});
    }
    if (file.reader.error() != QFileDevice::NoError)
        file.failed = true;
    return false;
}

// Expects the line without a line end. After a failure the result stays false, and the cancelled
// writer keeps the old file in place.
bool WriteSiteLine(SiteFile& file, const QByteArray& line)
{
    if (!file.writing)
        return false;
    const QByteArray bytes = line + '\n';
    // Counted whether or not the write succeeds, so CloseSiteFile sees any shortfall as a
    // difference from the writer's size.
    file.written += bytes.size();
    if (file.writer.write(bytes) != bytes.size()) {
        file.failed = true;
        file.writer.cancelWriting();
    }
    return !file.failed;
}

bool WriteSiteRecord(SiteFile& file, const SiteRecord& record)
{
    return WriteSiteLine(file, FormatSiteLine(record));
}

// For a written file, true means the new content has replaced the old; for a read one, that no
// read error occurred.
bool CloseSiteFile(SiteFileHandle file)
{
    if (!file)
        return false;
    if (!file->writing) {
        file->reader.close();
        return !file->failed;
    }
    if (file->failed || file->writer.size() != file->written) {
        file->writer.cancelWriting();
        file->writer.commit(); // discards the new content, leaves the old file
        return false;
    }
    return file->writer.commit();
}

const QList<QByteArray>& SkippedSiteLines(const SiteFile& file)
{
    return file.skipped;
}

const QList<BadSiteLine>& BadSiteLines(const SiteFile& file)
{
    return file.bad;
}

bool SiteFileReadFailed(const SiteFile& file)
{
    return file.failed;
}

SiteListLoad LoadSiteList(const QString& path)
{
    SiteListLoad load;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        ReportedUnreadable().remove(path);
        return load;
    }
    SiteFileHandle file = OpenSiteFile(path, "r");
    if (!file) {
        load.status = SiteListLoad::Unreadable;
        load.error = info.isDir() ? QStringLiteral("it is a folder") : QStringLiteral("it cannot be opened");
        return load;
    }
    SiteRecord record;
    while (ReadSiteRecord(*file, record))
        load.sites.push_back(record);
    load.badLines = SkippedSiteLines(*file);
    load.bad = BadSiteLines(*file);
    if (SiteFileReadFailed(*file)) {
        load.status = SiteListLoad::Unreadable;
        load.error = file->reader.errorString();
        if (!ReportedUnreadable().contains(path)) {
            ReportedUnreadable().insert(path);
            Warn(QString::fromLatin1(kSiteReadError).arg(QDir::toNativeSeparators(path), load.error));
        }
        return load;
    }
    load.status = SiteListLoad::Loaded;
    ReportBadSiteLines(path, load.bad);
    return load;
}

// Bad lines go after the sites, wherever they stood in the file before. The error pointer may be
// null and is written only on failure.
bool SaveSiteList(const QString& path, const std::vector<SiteRecord>& sites, const QList<QByteArray>& badLines,
                  QString* error)
{
    QSaveFile out(path);
    auto fail = [&] {
        if (error)
            *error = out.errorString();
        out.cancelWriting();
        return false;
    };
    // Unbuffered: a short write (full disk, size limit) must show in write's
    // result. Through the write buffer Qt 6.4 can let it pass, and commit
    // would then put a cut-off file in place of the old one.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail();
    QByteArray bytes;
    for (const SiteRecord& site : sites)
        bytes += FormatSiteLine(site) + '\n';
    for (const QByteArray& line : badLines)
        bytes += line + '\n';
    if (out.write(bytes) != bytes.size() || out.size() != bytes.size())
        return fail();
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}
