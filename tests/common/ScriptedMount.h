#pragma once
// A scripted mount on a pseudo-terminal for widget tests: the program opens
// path() like a serial device; a thread on the master side cuts what it
// receives into commands ("#" alone, or ":" .. "#"), records them with their
// arrival time, and answers from a table of replies. It can fall silent and
// can vanish (the master closes, as when a USB adapter is pulled).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <utility>
#include <unistd.h>

class ScriptedMount {
public:
    using Clock = std::chrono::steady_clock;
    struct Received {
        QByteArray command;
        Clock::time_point at;
    };

    ScriptedMount()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        termios tio{};
        if (::tcgetattr(m_master, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_master, TCSANOW, &tio);
        }
        // Held open so the master never sees a hang-up while the program
        // has the device closed.
        m_slaveHold = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        SetDefaultReplies();
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedMount()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_slaveHold >= 0)
            ::close(m_slaveHold);
        if (m_master >= 0)
            ::close(m_master);
    }
    ScriptedMount(const ScriptedMount&) = delete;
    ScriptedMount& operator=(const ScriptedMount&) = delete;

    bool IsValid() const { return m_master >= 0 && !m_path.isEmpty(); }
    const QString& path() const { return m_path; }

    // A mount at RA 12:34:56.7, Dec +45*30:15, east of the pier, firmware "D".
    void SetDefaultReplies()
    {
        std::lock_guard lock(m_mutex);
        m_replies.clear();
        m_unanswered.clear();
        m_prefixReplies.clear();
        m_replies.insert(":GR#", "12:34:56.7#");
        m_replies.insert(":GD#", "+45*30:15#");
        m_replies.insert(":GA#", "+30*15:00#");
        m_replies.insert(":GZ#", "180*30:00#");
        m_replies.insert(":pS#", "East#");
        m_replies.insert(":GS#", "01:00:00.0#");
        m_replies.insert(":GG#", "+05:00:00#");
        m_replies.insert(":V#", "D#");
        for (char b : {char(0x10), char(0x04), char(0x17), char(0x12), char(0x05), char(0x15)})
            m_replies.insert(QByteArray(":G") + b + '#', "100#");
    }
    // An empty reply removes the entry: the command is not answered, not
    // even by a reply set for its beginning.
    void SetReply(const QByteArray& command, const QByteArray& reply)
    {
        std::lock_guard lock(m_mutex);
        if (reply.isEmpty()) {
            m_replies.remove(command);
            m_unanswered.insert(command);
        } else {
            m_replies.insert(command, reply);
            m_unanswered.remove(command);
        }
    }
    // Every command that begins with prefix and has no reply of its own is
    // answered with reply.
    void SetReplyForPrefix(const QByteArray& prefix, const QByteArray& reply)
    {
        std::lock_guard lock(m_mutex);
        m_prefixReplies.append({prefix, reply});
    }
    // A mount that takes every setting: each ":S.." answered "1" (the real
    // one says "0" to a value out of range), the date with its long line, a
    // sync with its message.
    // Rigs that do not test time-outs call it so no command waits out one.
    void AcceptSettings()
    {
        for (const char* code : {":Sa", ":Sz", ":Sd", ":Sr", ":St", ":Sg", ":SG", ":SL"})
            SetReplyForPrefix(code, "1");
        SetReplyForPrefix(":SC ", "Updating        planetary data. #");
        SetReplyForPrefix(":CM", "Coordinates     matched.        #");
    }
    // Once a command beginning with trigger arrives, command is answered
    // with reply (a setting the mount takes changes what it reports).
    void SetFollowUp(const QByteArray& trigger, const QByteArray& command, const QByteArray& reply)
    {
        std::lock_guard lock(m_mutex);
        m_followUps.append({trigger, command, reply});
    }
    void SetSilent(bool silent) { m_silent = silent; }
    // The device vanishes: the program's reads and writes fail from now on.
    void Vanish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_slaveHold >= 0)
            ::close(m_slaveHold);
        m_slaveHold = -1;
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    QList<QByteArray> Commands() const
    {
        std::lock_guard lock(m_mutex);
        QList<QByteArray> list;
        for (const Received& r : m_received)
            list << r.command;
        return list;
    }
    QList<Received> Log() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    int CommandCount() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_received.size());
    }
    void ClearLog()
    {
        std::lock_guard lock(m_mutex);
        m_received.clear();
    }

private:
    void Run()
    {
        QByteArray pending;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (pending.isEmpty() && c != ':' && c != '#')
                    continue; // noise between commands
                pending.append(c);
                if (c == '#') {
                    Handle(pending);
                    pending.clear();
                }
            }
        }
    }
    void Handle(const QByteArray& command)
    {
        QByteArray reply;
        {
            std::lock_guard lock(m_mutex);
            m_received.append({command, Clock::now()});
            for (const FollowUp& f : m_followUps)
                if (command.startsWith(f.trigger))
                    m_replies.insert(f.command, f.reply);
            reply = m_replies.value(command);
            if (reply.isEmpty() && !m_unanswered.contains(command))
                for (const auto& [prefix, answer] : m_prefixReplies)
                    if (command.startsWith(prefix))
                        reply = answer;
        }
        if (!reply.isEmpty() && !m_silent)
            [[maybe_unused]] auto written = ::write(m_master, reply.constData(), static_cast<size_t>(reply.size()));
    }

    int m_master = -1;
    int m_slaveHold = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_mutex;
    QHash<QByteArray, QByteArray> m_replies;
    QSet<QByteArray> m_unanswered;
    QList<std::pair<QByteArray, QByteArray>> m_prefixReplies;
    struct FollowUp {
        QByteArray trigger, command, reply;
    };
    QList<FollowUp> m_followUps;
    QList<Received> m_received;
};
