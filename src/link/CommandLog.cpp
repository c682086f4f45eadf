#include "link/CommandLog.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

class LogLineEvent : public QEvent {
public:
    LogLineEvent(LogKind kind, QString line)
        : QEvent(CommandLog::kLineEvent), kind(kind), line(std::move(line))
    {
    }
    LogKind kind;
    QString line;
};

class RecordEndEvent : public QEvent {
public:
    explicit RecordEndEvent(int generation) : QEvent(CommandLog::kRecordEndEvent), generation(generation) {}
    int generation;
};

} // namespace

CommandLog::CommandLog(QObject* parent) : QObject(parent) {}

QString CommandLog::FormatLine(LogKind kind, std::int64_t seconds, int millis, const QByteArray& text,
                              const QByteArray& origin)
{
    if (!origin.isEmpty()) {
        const char* format = kind == LogKind::Sent       ? "%1.%2 SND: '%3' (%4)\r\n"
                             : kind == LogKind::Received ? "%1.%2: RCV: '%3' (%4)\r\n"
                                                         : "%1.%2: ERR: '%3' (%4)\r\n";
        return QString::fromLatin1(format)
            .arg(seconds)
            .arg(millis, 3, 10, QLatin1Char('0'))
            .arg(QString::fromLatin1(text), QString::fromLatin1(origin));
    }
    const char* format = kind == LogKind::Sent       ? "%1.%2 SND: '%3'\r\n"
                         : kind == LogKind::Received ? "%1.%2: RCV: '%3'\r\n"
                                                     : "%1.%2: ERR: '%3'\r\n";
    return QString::fromLatin1(format)
        .arg(seconds)
        .arg(millis, 3, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(text));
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

void CommandLog::Produce(LogKind kind, const QByteArray& text, const char* origin)
{
    if (!IsWindowOpen() && !IsRecording())
        return;
    QCoreApplication::postEvent(this, new LogLineEvent(kind, Stamp(kind, text, QByteArray(origin))));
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

void CommandLog::SetWindowOpen(bool open)
{
    m_windowOpen.store(open, std::memory_order_release);
}

bool CommandLog::StartRecord(const QString& folder, const QString& device, int nights, const QDateTime& now)
{
    ++m_recordGeneration;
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
    const bool opened = m_record.Open(folder, device, now, nights, header);
    m_recording.store(opened, std::memory_order_release);
    return opened;
}

void CommandLog::EndRecord()
{
    if (!m_record.IsOpen())
        return;
    QCoreApplication::postEvent(this, new RecordEndEvent(m_recordGeneration));
}

bool CommandLog::event(QEvent* e)
{
    if (e->type() == kRecordEndEvent) {
        if (static_cast<RecordEndEvent*>(e)->generation == m_recordGeneration) {
            m_recording.store(false, std::memory_order_release);
            m_record.Write(QStringLiteral("# disconnected %1")
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
            m_record.Close();
        }
        return true;
    }
    if (e->type() != kLineEvent)
        return QObject::event(e);
    auto* line = static_cast<LogLineEvent*>(e);
    m_record.Write(line->line);
    if (IsWindowOpen())
        emit LineAdded(line->kind, line->line);
    return true;
}
