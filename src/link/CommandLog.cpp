#include "link/CommandLog.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdlib>

CommandLog::CommandLog(QObject* parent) : QObject(parent) {}

CommandLog::~CommandLog()
{
    EndRecord();
}

QString CommandLog::FormatLine(LogKind kind, std::int64_t seconds, int millis, const QByteArray& text,
                              const QByteArray& origin)
{
    const char* format = kind == LogKind::Sent       ? "%1.%2 SND: '%3'"
                         : kind == LogKind::Received ? "%1.%2: RCV: '%3'"
                                                     : "%1.%2: ERR: '%3'";
    QString line = QString::fromLatin1(format)
                       .arg(seconds)
                       .arg(millis, 3, 10, QLatin1Char('0'))
                       .arg(QString::fromLatin1(text));
    if (!origin.isEmpty())
        line += QStringLiteral(" (") + QString::fromLatin1(origin) + QLatin1Char(')');
    return line + QStringLiteral("\r\n");
}

QString CommandLog::Stamp(LogKind kind, const QByteArray& text, const QByteArray& origin)
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t second = now / 1000;
    std::int64_t base = INT64_MIN;
    m_baseSecond.compare_exchange_strong(base, second, std::memory_order_acq_rel);
    base = m_baseSecond.load(std::memory_order_acquire);
    return FormatLine(kind, second - base, static_cast<int>(now % 1000), text, origin);
}

QByteArray CommandLog::Escaped(const QByteArray& bytes)
{
    QByteArray text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\')
            text += "\\\\";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (u >= 0x20 && u < 0x7f)
            text += c;
        else
            text += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return text;
}

void CommandLog::QueueSummaryLocked(const QByteArray& origin, qint64 untold, int record)
{
    const QString text = QStringLiteral("... %1 more lines from %2")
                             .arg(QLocale(QLocale::English).toString(untold), QString::fromLatin1(origin));
    m_queue.push_back({LogKind::Error, Stamp(LogKind::Error, text.toLatin1()), record});
}

void CommandLog::Produce(LogKind kind, const QByteArray& text, const char* origin, const QByteArray& rateKey)
{
    const int record = m_liveRecord.load(std::memory_order_acquire);
    if (!IsWindowOpen() && record == 0)
        return;
    const QByteArray key = origin ? QByteArray(origin) : rateKey;
    // A client's bytes never go into a line unescaped.
    QString line = Stamp(kind, origin ? Escaped(text) : text, QByteArray(origin));
    bool wake = false;
    {
        std::lock_guard lock(m_queueLock);
        wake = m_queue.empty();
        if (!key.isEmpty()) {
            using namespace std::chrono;
            const qint64 now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
            ClientRate& rate = m_clientRates[key];
            if (now - rate.windowStart >= kClientWindowMs) {
                if (rate.untold > 0)
                    QueueSummaryLocked(key, rate.untold, record);
                rate = ClientRate{now, 0, 0};
            }
            if (rate.lines >= kClientLinesPerWindow) {
                ++rate.untold;
                return;
            }
            ++rate.lines;
        }
        m_queue.push_back({kind, std::move(line), record});
    }
    // One event for as many lines as come before it is handled.
    if (wake)
        QCoreApplication::postEvent(this, new QEvent(kLineEvent));
}

void CommandLog::LogSent(const char* text, int length, const char* origin)
{
    Produce(LogKind::Sent, QByteArray(text, length), origin);
}

void CommandLog::LogReceived(const char* text, int length, const char* origin)
{
    Produce(LogKind::Received, QByteArray(text, length), origin);
}

void CommandLog::LogWriteFailed(const char* text, int length)
{
    Produce(LogKind::Error, "Write failed: " + QByteArray(text, length));
}

void CommandLog::LogTimeout(const QString& text)
{
    ++m_timeoutCount;
    Produce(LogKind::Error, text.toLatin1());
    if (!IsWindowOpen())
        return;
    emit TimeoutCountChanged(m_timeoutCount);
}

void CommandLog::LogError(const QString& text)
{
    Produce(LogKind::Error, text.toLatin1());
}

void CommandLog::LogClientError(const QString& text, const QByteArray& origin)
{
    Produce(LogKind::Error, text.toLatin1(), nullptr, origin);
}

void CommandLog::FlushClientLines(const QByteArray& origin)
{
    const int record = m_liveRecord.load(std::memory_order_acquire);
    bool wake = false;
    {
        std::lock_guard lock(m_queueLock);
        const auto it = m_clientRates.find(origin);
        if (it == m_clientRates.end())
            return;
        if (it->second.untold > 0 && (IsWindowOpen() || record != 0)) {
            wake = m_queue.empty();
            QueueSummaryLocked(origin, it->second.untold, record);
        }
        m_clientRates.erase(it);
    }
    if (wake)
        QCoreApplication::postEvent(this, new QEvent(kLineEvent));
}

void CommandLog::SetWindowOpen(bool open)
{
    m_windowOpen.store(open, std::memory_order_release);
}

bool CommandLog::StartRecord(const QString& folder, const QString& device, int nights, const QDateTime& now,
                             qint64 limitBytes)
{
    EndRecord();
    // The lines' seconds count from the base second: fix it now, so the
    // header can say from when.
    std::int64_t base = INT64_MIN;
    m_baseSecond.compare_exchange_strong(base, now.toSecsSinceEpoch(), std::memory_order_acq_rel);
    base = m_baseSecond.load(std::memory_order_acquire);
    const QDateTime baseTime = QDateTime::fromSecsSinceEpoch(base);
    const QStringList header{
        QStringLiteral("# Marrowtide command log: %1, connected %2 (UTC%3%4:%5)")
            .arg(device, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 QLatin1String(now.offsetFromUtc() < 0 ? "-" : "+"))
            .arg(std::abs(now.offsetFromUtc()) / 3600, 2, 10, QLatin1Char('0'))
            .arg(std::abs(now.offsetFromUtc()) % 3600 / 60, 2, 10, QLatin1Char('0')),
        QStringLiteral("# Each line begins with the seconds since %1 and their milliseconds.")
            .arg(baseTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))};
    if (!m_record.Open(folder, device, now, nights, header, limitBytes))
        return false;
    m_openRecord = ++m_lastRecord;
    m_liveRecord.store(m_openRecord, std::memory_order_release);
    return true;
}

void CommandLog::EndRecord()
{
    if (m_openRecord == 0)
        return;
    // Lines produced from now on belong to no record.
    m_liveRecord.store(0, std::memory_order_release);
    // This record's lines still queued: taken out of the record's part of
    // the queue under the lock, written after it (the window still gets
    // them from the event loop). Clients' lines not yet told are told.
    QStringList lines;
    {
        std::lock_guard lock(m_queueLock);
        for (auto& [origin, rate] : m_clientRates)
            if (rate.untold > 0)
                QueueSummaryLocked(origin, rate.untold, m_openRecord);
        m_clientRates.clear();
        for (QueuedLine& queued : m_queue) {
            if (queued.record == m_openRecord) {
                lines << queued.line;
                queued.record = 0;
            }
        }
    }
    for (const QString& line : lines)
        m_record.Write(line);
    m_record.WriteFinal(QStringLiteral("# disconnected %1")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    m_record.Close();
    m_openRecord = 0;
}

void CommandLog::WriteRecordLine(const QString& line)
{
    m_record.Write(line);
    if (!m_record.IsOpen()) {
        // The disk is full or gone: the record stops; the window goes on.
        m_liveRecord.store(0, std::memory_order_release);
        m_openRecord = 0;
    }
}

bool CommandLog::event(QEvent* e)
{
    if (e->type() != kLineEvent)
        return QObject::event(e);
    // One line at a time off the front, so that lines stay in order even if
    // a receiver of LineAdded runs an event loop of its own.
    for (;;) {
        QueuedLine queued;
        {
            std::lock_guard lock(m_queueLock);
            if (m_queue.empty())
                break;
            queued = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (queued.record != 0 && queued.record == m_openRecord)
            WriteRecordLine(queued.line);
        if (IsWindowOpen())
            emit LineAdded(queued.kind, queued.line);
    }
    return true;
}
