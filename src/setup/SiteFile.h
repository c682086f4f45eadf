#pragma once
// The site file "Locations.dat": one observing site per text line,
//
//   "%-60.60s %c %d %d %d %c %d %d %d\n"
//
// the name left-aligned in 60 bytes (padded with blanks, cut after 60), a
// blank, the longitude letter 'E' or 'W' with degrees, minutes and seconds,
// the latitude letter 'N' or 'S' with degrees, minutes and seconds; numbers
// in plain decimal. Names are written as UTF-8 and never cut inside a
// character. A name read from the file keeps its bytes: a line whose name
// is not UTF-8 (a one-byte code page, a hand edit) or was cut inside a
// character by another program is written back with the same name bytes
// as long as the name has not been changed; it is shown as Latin-1 (or as
// its UTF-8 without the cut-off tail).
//
// Every part of the program that touches the file goes through these
// functions: the Site page reads and rewrites the whole list (LoadSiteList,
// SaveSiteList), the Park/Rate page and the mount initialization read it
// record by record (OpenSiteFile, ReadSiteRecord, CloseSiteFile, through
// SiteChoices), afresh each time they need it.
//
// Contracts that keep a user's sites safe:
//  - A line that does not yield a whole site (eight values, letters E/W and
//    N/S in either case, longitude 0..180, latitude 0..90, minutes and
//    seconds 0..59, nothing beyond 180 and 90 degrees exactly) is a bad
//    line: the reader notes its number and what is wrong with it and goes
//    on with the next line. The bad line's bytes are kept, so the Site page
//    writes it back unchanged. Blank lines carry nothing and are passed over
//    silently.
//  - A whole reading (LoadSiteList, SiteChoices::Read) reports its bad
//    lines in one message that names the file and each line's number and
//    fault. The same bad lines of the same file are reported once: the
//    Site page, the Park/Rate page and the initialization read the file
//    afresh, and a visit does not say it again. The default message box is
//    shown from the event loop, so the page that read the file is painted
//    behind it.
//  - A missing file reads as an empty list without a message. A file that
//    exists but cannot be read (permissions, a directory of that name, a
//    read error) is reported (once per file name while it stays unreadable)
//    and is never written over by SaveSiteList's callers: LoadSiteList says
//    Unreadable and the Site page then leaves the file alone.
//  - Writing replaces the file atomically (QSaveFile): a crash, a kill or a
//    full disk during a save leaves the old file whole; the new content
//    appears all at once on a successful CloseSiteFile / SaveSiteList.
//
// Letters are stored upper-case in a SiteRecord; use IsEast/IsSouth rather
// than comparing letters.
//
// User-interface thread only (the warnings may show a message box).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One line of the site file.
struct SiteRecord {
    static constexpr int kNameBytes = 60;

    QString name;              // up to 60 bytes of UTF-8, trailing blanks removed
    // The name's bytes as the file held them (trailing blanks removed);
    // empty for a site not read from a file. Written back while name is
    // still SiteNameText(nameBytes).
    QByteArray nameBytes;
    char longitudeLetter = 'W'; // 'E' or 'W'
    char latitudeLetter = 'N';  // 'N' or 'S'
    int32_t longitudeDegrees = 0; // 0..180
    int32_t longitudeMinutes = 0; // 0..59
    int32_t longitudeSeconds = 0; // 0..59
    int32_t latitudeDegrees = 0;  // 0..90
    int32_t latitudeMinutes = 0;  // 0..59
    int32_t latitudeSeconds = 0;  // 0..59

    bool IsEast() const { return longitudeLetter == 'E' || longitudeLetter == 'e'; }
    bool IsSouth() const { return latitudeLetter == 'S' || latitudeLetter == 's'; }
    // The name as shown, the coordinates; not where the name's bytes came from.
    friend bool operator==(const SiteRecord& a, const SiteRecord& b)
    {
        return a.name == b.name && a.longitudeLetter == b.longitudeLetter && a.latitudeLetter == b.latitudeLetter
               && a.longitudeDegrees == b.longitudeDegrees && a.longitudeMinutes == b.longitudeMinutes
               && a.longitudeSeconds == b.longitudeSeconds && a.latitudeDegrees == b.latitudeDegrees
               && a.latitudeMinutes == b.latitudeMinutes && a.latitudeSeconds == b.latitudeSeconds;
    }
};

// A name's bytes as text: UTF-8 when they are; UTF-8 without an incomplete
// character at the end (a name cut at 60 bytes by another program);
// otherwise Latin-1.
QString SiteNameText(const QByteArray& bytes);

// The text of one site line, without the line end ("%-60.60s %c %d %d %d %c %d %d %d").
// Control characters in the name are written as blanks.
QByteArray FormatSiteLine(const SiteRecord& record);
// Reads one line (line end removed). Nothing when the line is not a whole
// site by the rules above.
std::optional<SiteRecord> ParseSiteLine(const QByteArray& line);
// What is wrong with a line: kBadSiteLineWarning's words when its values
// cannot be read, else the letter or the value out of range; empty for a
// whole site.
QString SiteLineFault(const QByteArray& line);

// A line of the file that is not a site.
struct BadSiteLine {
    int number = 0;   // 1-based line number in the file as read
    QByteArray line;  // as it stood, line end removed
    QString fault;    // SiteLineFault
    friend bool operator==(const BadSiteLine&, const BadSiteLine&) = default;
};
// The one message about a file's bad lines ("%1" the file, then a line per
// bad line: "line %1: %2").
QString BadSiteLinesReport(const QString& path, const QList<BadSiteLine>& bad);
// Says BadSiteLinesReport through the warning function, unless these very
// lines of this file were the last said. No bad lines: forgets the file, so
// that lines broken again later are said again.
void ReportBadSiteLines(const QString& path, const QList<BadSiteLine>& bad);
// Whether a line carries nothing but blanks.
bool IsBlankSiteLine(const QByteArray& line);

// The warning texts.
inline constexpr const char* kBadSiteLineWarning = "Warning: Not 9 Params in input line";
// The fault of a line whose values cannot be read.
inline constexpr const char* kNotNineParams = "Not 9 Params in input line";
inline constexpr const char* kSiteSaveError = "ERROR: Unable to save locations to disk";
// "%1" is the file name, "%2" the reason.
inline constexpr const char* kSiteReadError =
    "ERROR: Unable to read locations from %1 (%2).\n"
    "The file is left as it is: sites changed on the Site page are not written to it.";

// Where warnings go. The default shows a warning box titled "Marrowtide"
// with an OK button, from the event loop (not inside the caller). Tests install their own to capture the text. Returns
// the previous function; an empty function restores the default.
using SiteWarningFunction = std::function<void(const QString& text)>;
SiteWarningFunction SetSiteWarningFunction(SiteWarningFunction warn);

// The per-user site file: QStandardPaths::AppDataLocation + "/Locations.dat"
// (~/.local/share/Veradune-Works/Marrowtide/Locations.dat). The directory is
// created when missing.
QString DefaultSiteFilePath();

// ------------------------------------------------------------ record by record

class SiteFile; // an open site file
// Dropping a handle without CloseSiteFile closes a reader and discards what
// a writer wrote (the old file stays).
struct SiteFileDeleter {
    void operator()(SiteFile* file) const;
};
using SiteFileHandle = std::unique_ptr<SiteFile, SiteFileDeleter>;

// Opens the file for reading (mode "r") or for replacing its content ("w").
// "r": nullptr when the file does not exist (silently) or cannot be read
//      (with the read warning, once per file name while it stays so).
// "w": nullptr when the new content cannot be started (no warning; the
//      caller says kSiteSaveError). Nothing changes on disk until
//      CloseSiteFile commits.
SiteFileHandle OpenSiteFile(const QString& path, const char* mode);

// The next site of a file opened with "r": true with record filled, false
// at the end of the file (or on a read error, see SiteFileReadFailed).
// Bad lines on the way are remembered (SkippedSiteLines, BadSiteLines) and
// passed over; saying them is the caller's (ReportBadSiteLines).
bool ReadSiteRecord(SiteFile& file, SiteRecord& record);

// Appends the record's line to a file opened with "w". False once writing
// has failed (the file stays as it was).
bool WriteSiteRecord(SiteFile& file, const SiteRecord& record);
// Appends a line as it stands (a bad line kept from reading).
bool WriteSiteLine(SiteFile& file, const QByteArray& line);

// Closes the file. For "w" this commits the new content atomically; false
// when anything failed, and then the old file is untouched.
bool CloseSiteFile(SiteFileHandle file);

// The bad lines ReadSiteRecord has passed over so far, in file order.
const QList<QByteArray>& SkippedSiteLines(const SiteFile& file);
const QList<BadSiteLine>& BadSiteLines(const SiteFile& file);
// Whether reading stopped on a read error rather than at the end.
bool SiteFileReadFailed(const SiteFile& file);

// ------------------------------------------------------------ whole list

struct SiteListLoad {
    enum Status { Loaded, Missing, Unreadable };
    Status status = Missing;
    std::vector<SiteRecord> sites; // in file order
    QList<QByteArray> badLines;    // in file order, as they stood
    QList<BadSiteLine> bad;        // the same lines with their numbers and faults
    QString error;                 // why an Unreadable file could not be read
};
// Reads the whole file: every site and every bad line. Reports the bad
// lines (ReportBadSiteLines), and warns about an unreadable file.
SiteListLoad LoadSiteList(const QString& path);

// Replaces the file with the sites in the given order followed by the kept
// bad lines. Atomic; false (with *error set when given) when it failed, and
// then the old file is whole. Shows nothing.
bool SaveSiteList(const QString& path, const std::vector<SiteRecord>& sites, const QList<QByteArray>& badLines,
                  QString* error = nullptr);
