#pragma once
// The command log's model: every command written, every piece of reply read
// and every reply time-out, as time-stamped lines for the log window.
//
// Threads: LogSent and LogReceived may be called from any thread (the
// user-interface thread, the reader thread while it holds the link lock, the
// pulse timer thread). They never wait for the user-interface thread: the
// line is stamped where it is produced, tagged with the record (connection)
// it belongs to and put in a short queue under a lock held only to append;
// an event posted to this object (which lives on the user-interface thread)
// has the queue handled there: each line goes to its own record file and, if
// a window is still open, out by LineAdded. Ending a record writes the lines
// of that record still queued at once, without the event loop, so a record
// ends whole even while the program is closing; they still reach the window
// in order from the event loop. LogTimeout, SetWindowOpen, the records and
// the count belong to the user-interface thread.

#include "link/NightRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QEvent>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

enum class LogKind { Sent, Received, Error };

class CommandLog : public QObject {
    Q_OBJECT
public:
    static constexpr QEvent::Type kLineEvent = static_cast<QEvent::Type>(QEvent::User + 0x110);

    explicit CommandLog(QObject* parent = nullptr);
    // Ends an open record (its queued lines, then "# disconnected").
    ~CommandLog() override;

    // Any thread. Nothing is kept while no window is open and no record is
    // being written. origin names a sharing client ("port 1",
    // "tcp 127.0.0.1:53422"); the line then ends with it in parentheses.
    void LogSent(const char* text, int length, const char* origin = nullptr);
    void LogReceived(const char* text, int length, const char* origin = nullptr);
    // Any thread: a command that did not reach the port whole, as an error
    // line "Write failed: '<text>'".
    void LogWriteFailed(const char* text, int length);

    // User-interface thread: counts the time-out whether or not a window is
    // open and logs an error line when one is.
    void LogTimeout(const QString& text);
    // User-interface thread: an error line that is not a time-out (a command
    // refused before it was sent); not counted.
    void LogError(const QString& text);
    // User-interface thread: an error line about a sharing client (named by
    // origin, which the text already names). Like every line of a client,
    // it counts toward the client's share of the log: beyond
    // kClientLinesPerWindow lines in kClientWindowMs, the client's lines are
    // counted, not shown or recorded, and "... N more lines from <origin>"
    // is logged once the window has passed, when the client goes
    // (FlushClientLines) or when the record ends.
    void LogClientError(const QString& text, const QByteArray& origin);
    void FlushClientLines(const QByteArray& origin);
    static constexpr int kClientLinesPerWindow = 20000;
    static constexpr qint64 kClientWindowMs = 60000;

    // Bytes as printable text: printable ASCII as it is (a backslash as
    // "\\"), "\r", "\n", "\t", and "\xNN" for every other byte. What a
    // sharing client sent is always logged so: it can neither end a line
    // nor hide a byte.
    static QByteArray Escaped(const QByteArray& bytes);

    // User-interface thread: from now on every line produced also goes to a
    // new record file in folder (see NightRecord), the window open or not;
    // device names the connection. A record still open ends first; lines
    // produced before go to their own record or to none. False when the
    // file cannot be made.
    // limitBytes bounds the night's records together (NightRecord).
    bool StartRecord(const QString& folder, const QString& device, int nights, const QDateTime& now,
                     qint64 limitBytes = NightRecord::kDefaultLimitBytes);
    // User-interface thread, once the connection's last line has been
    // produced (its port closed): writes the record's lines still queued and
    // "# disconnected", and closes the file. Runs no event loop, so it is
    // safe while windows are being destroyed.
    void EndRecord();
    QString RecordPath() const { return m_record.FilePath(); }
    bool IsRecording() const { return m_liveRecord.load(std::memory_order_acquire) != 0; }

    void SetWindowOpen(bool open);
    bool IsWindowOpen() const { return m_windowOpen.load(std::memory_order_acquire); }

    int TimeoutCount() const { return m_timeoutCount; }
    void ResetTimeoutCount() { m_timeoutCount = 0; }

    // "%ld.%03ld SND: '%s'\r\n", "%ld.%03d: RCV: '%s'\r\n", "%ld.%03d: ERR: '%s'\r\n".
    static QString FormatLine(LogKind kind, std::int64_t seconds, int millis, const QByteArray& text,
                              const QByteArray& origin = {});

signals:
    // User-interface thread, only while a window is open.
    void LineAdded(LogKind kind, const QString& line);
    void TimeoutCountChanged(int count);

protected:
    bool event(QEvent* e) override;

private:
    struct QueuedLine {
        LogKind kind = LogKind::Sent;
        QString line;
        int record = 0; // the record it belongs to; 0: none (or already written)
    };

    // rateKey: the client the line counts for (empty: none).
    void Produce(LogKind kind, const QByteArray& text, const char* origin = nullptr, const QByteArray& rateKey = {});
    // Under m_queueLock: queues the summary of a client's lines not shown.
    void QueueSummaryLocked(const QByteArray& origin, qint64 untold, int record);
    QString Stamp(LogKind kind, const QByteArray& text, const QByteArray& origin = {});
    void WriteRecordLine(const QString& line);

    std::atomic<bool> m_windowOpen{false};
    // The record lines produced now belong to; 0 while none is open.
    std::atomic<int> m_liveRecord{0};
    std::mutex m_queueLock;
    std::deque<QueuedLine> m_queue; // under m_queueLock
    struct ClientRate {
        qint64 windowStart = 0;
        int lines = 0;
        qint64 untold = 0;
    };
    std::map<QByteArray, ClientRate> m_clientRates; // under m_queueLock
    // User-interface thread: the file, the number of its record (0: none
    // open) and the last number given.
    NightRecord m_record;
    int m_openRecord = 0;
    int m_lastRecord = 0;
    // Wall-clock second of the first line logged in this run; set once.
    std::atomic<std::int64_t> m_baseSecond{INT64_MIN};
    int m_timeoutCount = 0;
};
