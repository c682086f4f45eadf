#pragma once
// Runs the virtual mount ($MARROWTIDE_SIM) for a test: starts it with the
// given options plus a record file, reads the device it serves from its first
// line, stops it, and reads back what it recorded (every byte received and
// every command parsed, with CLOCK_MONOTONIC time stamps).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class SimProcess {
public:
    struct Event {
        double seconds = 0; // CLOCK_MONOTONIC
        QByteArray kind;    // RX, CMD, TX, OPEN, CLOSE, DROP, START, STOP
        QByteArray bytes;   // unescaped
    };

    static QString Program() { return qEnvironmentVariable("MARROWTIDE_SIM"); }
    static bool IsAvailable() { return !Program().isEmpty() && QFile::exists(Program()); }

    explicit SimProcess(QStringList options = {}) : m_options(std::move(options)) {}
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // False when the program cannot be started or names no device in time.
    bool Start(int timeoutMs = 5000)
    {
        if (!IsAvailable() || !m_dir.isValid())
            return false;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(Program(), m_options + QStringList{QStringLiteral("--record"), RecordPath()});
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        const QByteArray prefix("marrowtide-sim: serving ");
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return false;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith(prefix))
            return false;
        m_device = QString::fromLocal8Bit(line.mid(prefix.size()));
        return true;
    }
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    const QString& DevicePath() const { return m_device; }
    QString RecordPath() const { return m_dir.filePath(QStringLiteral("record.txt")); }

    QList<Event> Record() const
    {
        QList<Event> events;
        QFile file(RecordPath());
        if (!file.open(QIODevice::ReadOnly))
            return events;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            QByteArray body = line.endsWith('\n') ? line.chopped(1) : line;
            const int firstSpace = body.indexOf(' ');
            if (firstSpace < 0)
                continue;
            Event event;
            event.seconds = body.left(firstSpace).toDouble();
            const int secondSpace = body.indexOf(' ', firstSpace + 1);
            event.kind = body.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1);
            if (secondSpace >= 0)
                event.bytes = Unescape(body.mid(secondSpace + 1));
            events << event;
        }
        return events;
    }
    QList<Event> Events(const QByteArray& kind) const
    {
        QList<Event> selected;
        for (const Event& e : Record())
            if (e.kind == kind)
                selected << e;
        return selected;
    }
    // Every byte the mount received, in order.
    QByteArray Received() const
    {
        QByteArray all;
        for (const Event& e : Events("RX"))
            all += e.bytes;
        return all;
    }
    QList<QByteArray> Commands() const
    {
        QList<QByteArray> commands;
        for (const Event& e : Events("CMD"))
            commands << e.bytes;
        return commands;
    }

    // "\xNN" stands for any byte outside the printable range and for "\".
    static QByteArray Unescape(const QByteArray& text)
    {
        QByteArray out;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
                bool ok = false;
                const int value = text.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out.append(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
            out.append(text[i]);
        }
        return out;
    }

private:
    QStringList m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_device;
};
