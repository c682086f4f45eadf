#pragma once
// The record of every night: each connection's command log lines, written
// to their own file in the per-user state folder as they happen. Each line
// goes to the file in one write() straight to the kernel (no buffer in the
// program), so a crash or a kill loses at most the line being written, and
// what is in the file is whole lines.
//
// Files are named "night-<yyyy-MM-dd_HHmmss>-<device>.log" after the local
// time the connection began and the device's last path part ("ttyUSB0",
// "pts3" for /dev/pts/3); a second connection begun in the same second gets
// "-2" before ".log", and so on. A night runs from noon to noon, so one night's
// connections before and after midnight count as one; starting a file
// removes the files of all but the newest nights kept.
//
// Every byte written is printable text: a byte outside printable ASCII
// (a control byte from the mount, a letter outside ASCII) is written as
// "\xNN". The records of one night together are bounded (kDefaultLimitBytes,
// the setting "Settings/RecordLimitMB"): once a night's files reach it, one
// line says so, the lines after it are counted, not written, and the file
// ends with their number and the "# disconnected" line.
//
// User-interface thread only.

#include <QDateTime>
#include <QString>
#include <QStringList>

class NightRecord {
public:
    static constexpr int kDefaultNights = 14;
    static constexpr qint64 kDefaultLimitBytes = 50LL * 1024 * 1024;
    // Kept free of the bound for the lines that end a file.
    static constexpr qint64 kEndReserveBytes = 1024;

    NightRecord() = default;
    ~NightRecord() { Close(); }
    NightRecord(const NightRecord&) = delete;
    NightRecord& operator=(const NightRecord&) = delete;

    // $XDG_STATE_HOME (else ~/.local/state) + "/Veradune-Works/Marrowtide".
    static QString DefaultFolder();
    static QString FileName(const QDateTime& start, const QString& device);
    // The night a file belongs to: the date of its start less 12 hours;
    // invalid for a name that is not a record's.
    static QDate NightOf(const QString& fileName);
    // Removes the record files of all but the newest nights nights; returns
    // the names removed. Other files in the folder are left alone.
    static QStringList Prune(const QString& folder, int nights);

    // Opens a new file (closing any open one) in folder, prunes the folder
    // to nights nights (counting the new one) and writes the header lines.
    // False, and nothing recorded, when the file cannot be made.
    // limitBytes bounds this file and the night's earlier files together.
    bool Open(const QString& folder, const QString& device, const QDateTime& start, int nights,
              const QStringList& header, qint64 limitBytes = kDefaultLimitBytes);
    // Appends one line; a trailing "\r\n" or "\n" is written as "\n".
    void Write(const QString& line);
    // The file's last line ("# disconnected ..."): written past the bound,
    // after the count of lines the bound kept out.
    void WriteFinal(const QString& line);
    void Close();
    // Lines the bound kept out of this file.
    qint64 LinesNotWritten() const { return m_notWritten; }
    // The line as the file has it: printable ASCII, the rest escaped.
    static QByteArray Printable(const QString& line);

    bool IsOpen() const { return m_fd >= 0; }
    const QString& FilePath() const { return m_path; }

private:
    bool Append(const QString& line);
    int m_fd = -1;
    QString m_path;
    qint64 m_budget = 0;  // bytes this file may still take
    qint64 m_limit = 0;
    bool m_full = false;
    qint64 m_notWritten = 0;
};
