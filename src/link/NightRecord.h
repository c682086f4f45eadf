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
// User-interface thread only.

#include <QDateTime>
#include <QString>
#include <QStringList>

class NightRecord {
public:
    static constexpr int kDefaultNights = 14;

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
    bool Open(const QString& folder, const QString& device, const QDateTime& start, int nights,
              const QStringList& header);
    // Appends one line; a trailing "\r\n" or "\n" is written as "\n".
    void Write(const QString& line);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const QString& FilePath() const { return m_path; }

private:
    int m_fd = -1;
    QString m_path;
};
