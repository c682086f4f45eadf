#pragma once
// Test side of the virtual mount: starts the real marrowtide-sim program
// (path in MARROWTIDE_SIM) with a record file, opens its pseudo-terminal the
// way the program's serial port does (raw, exclusive), exchanges commands,
// and reads back the record file and the motion summary.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace simtest {

// One line of the record file: time (CLOCK_MONOTONIC seconds), kind, bytes.
struct RecordLine {
    double time = 0.0;
    QByteArray kind;
    QByteArray bytes;
};

class SimProcess {
public:
    // The program is started at once; IsServing tells whether it came up.
    explicit SimProcess(const QStringList& arguments = {});
    ~SimProcess();
    // Whether MARROWTIDE_SIM names a program that exists.
    static bool IsAvailable();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the program printed the device it serves.
    bool IsServing() const { return !m_device.isEmpty(); }
    const QString& Device() const { return m_device; }
    QString RecordPath() const { return m_dir.filePath(QStringLiteral("record.txt")); }
    QString TempPath(const QString& name) const { return m_dir.filePath(name); }
    QProcess& Process() { return m_process; }

    QList<RecordLine> Record() const;
    // The record lines of one kind ("CMD", "RX", ...).
    QList<RecordLine> Events(const QByteArray& kind) const;
    // Every byte received so far, in order, and the commands parsed.
    QByteArray Received() const;
    QList<QByteArray> Commands() const;
    // Times of the CMD lines whose bytes equal command, in order.
    QList<double> CommandTimes(const QByteArray& command) const;
    // SIGTERM, wait for the exit, and return the summary lines as key -> value.
    QHash<QString, QString> Stop();
    // The summary printed by a program that ended by itself.
    QHash<QString, QString> WaitForExit(int timeoutMs);

private:
    static QHash<QString, QString> ParseSummary(const QByteArray& text);
    // Where the record goes: memory (/dev/shm) where there is one, since a
    // line-buffered file on a journalling file system now and then holds the
    // mount's serving loop for milliseconds, which shows in its time stamps.
    static QString ScratchTemplate();

    QTemporaryDir m_dir{ScratchTemplate()};
    QProcess m_process;
    QString m_device;
    QByteArray m_stdout;
};

class SimClient {
public:
    SimClient() = default;
    ~SimClient() { Close(); }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool Open(const QString& device);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const QByteArray& bytes);
    // Reads until done(received) holds or timeoutMs passes; returns what came.
    QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs);
    // Writes a command and reads its reply (see ReplyFormOf): up to a "#", or
    // the lone "0" or "1" of a setting, or the lone "0" of a go-to or date
    // once no byte follows it. The line carries a reply byte by byte, so a
    // reply that begins with a digit is not over at its first byte.
    QByteArray Query(const QByteArray& command, int timeoutMs = 2000);
    // True when the device has hung up (its master side closed).
    bool HungUp();

private:
    int m_fd = -1;
};

// "HH:MM:SS.S" -> tenths of a second of time; "sDD*MM:SS" or "DDD*MM:SS" -> arc-seconds.
std::optional<int> TenthsFromTime(const QByteArray& reply);
std::optional<int> ArcsecFromAngle(const QByteArray& reply);
// Difference of two times of day in tenths, wrapped into -12h..+12h.
int WrapTenths(int tenths);
bool IsCompleteReply(const QByteArray& received);

// What ends the reply to the last command in a text.
enum class ReplyForm {
    Terminated,       // text up to "#"
    OneByte,          // "1" or "0" (settings)
    ByteOrTerminated, // "0", or text up to "#" (":MS#", ":SC")
};
ReplyForm ReplyFormOf(const QByteArray& commands);
// How long a lone "0" must stand with nothing after it to be the whole reply.
constexpr int kLoneByteQuietMs = 50;

// Waits (with a deadline, checking a clock) until ms milliseconds have passed since timer started.
void WaitUntilElapsed(const QElapsedTimer& timer, qint64 ms);

} // namespace simtest
