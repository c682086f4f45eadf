#pragma once
// The mount layer against a scripted link: a MountLink on a pseudo-
// terminal whose reader never runs, so the first command queued stays
// outstanding and every later one waits in the queue. What the layer sent
// is then what reached the line (raw writes and the outstanding command)
// followed by what waits, in order: the whole order of its commands
// without any timing. No window, no main window.

#include "PtyPair.h"
#include "link/MountLink.h"
#include "mount/MotionOwner.h"
#include "mount/MountSession.h"
#include "mount/PollingControl.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QTest>

// What moves the mount, by name, sorted and blank-separated ("" for nothing).
inline QString ClaimNames(const MotionOwner& motions)
{
    QStringList names;
    for (Motion kind : motions.Running())
        names << QString::fromLatin1(MotionName(kind));
    names.sort();
    return names.join(QLatin1Char(' '));
}

// Counts who holds the display, the status-query requests and the
// delayed start of pulse guiding.
class FakePolling : public PollingControl {
public:
    void HoldDisplay(const QString& who) override
    {
        if (!holders.contains(who))
            holders << who;
    }
    void ReleaseDisplay(const QString& who) override { holders.removeAll(who); }
    void SetStatusQueriesIn(int seconds) override { statusQueriesIn = seconds; }
    void RequestPulseStart() override { pulseStartPending = true; }
    void CancelPulseStart() override { pulseStartPending = false; }

    QStringList holders;
    int statusQueriesIn = 0;
    bool pulseStartPending = false;
};

// A connection with no pages taking part, showing RA and Dec.
class FakeConnection : public MountSession::Connection {
public:
    std::vector<SheetPage*> ConnectionPages() const override { return pages; }
    bool AltAzDisplay() const override { return altAz; }
    bool PositionPollingOff() const override { return false; }
    void CountReply() override { ++replies; }

    std::vector<SheetPage*> pages;
    bool altAz = false;
    int replies = 0;
};

class LayerRig {
public:
    LayerRig()
    {
        if (pty.IsValid())
            opened = link.OpenMountDevice(pty.slavePath());
    }

    // Every command the layer sent, in order: written, then waiting. Texts
    // that carry values (":SL", ":SC", ":Sa", ":Sz", ":Sg", ":St", ":SG")
    // are cut to their code and "*": their values are the builders' and
    // the park rules' own suites' concern. Waits (up to 2 s) until at least
    // atLeast commands are there: a write reaches the other side of a
    // pseudo-terminal a moment after it returns.
    QList<QByteArray> Sent(int atLeast = 0)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            m_written += pty.Receive(0);
            const QList<QByteArray> all = Split(m_written + Waiting());
            if (all.size() >= atLeast || clock.elapsed() > 2000)
                return all;
            QTest::qWait(5);
        }
    }
    // Every waiting command goes out, in order, as if the mount had
    // answered each one before it (no event loop, no reader).
    void WriteWaiting()
    {
        while (!link.Queue().empty())
            link.SendNextQueued();
    }
    QByteArray Waiting() const
    {
        QByteArray text;
        for (const QueuedCommand& c : link.Queue())
            text.append(c.text, c.length);
        return text;
    }

    static QList<QByteArray> Split(const QByteArray& stream)
    {
        QList<QByteArray> commands;
        qsizetype start = 0;
        for (qsizetype i = 0; i < stream.size(); ++i) {
            if (stream[i] != '#')
                continue;
            QByteArray command = stream.mid(start, i - start + 1);
            if (command.startsWith(":S") && command.size() > 4)
                command = command.left(3) + '*';
            commands << command;
            start = i + 1;
        }
        return commands;
    }
    // "a b c" as a list of commands.
    static QList<QByteArray> Commands(const char* spaced)
    {
        QList<QByteArray> list;
        for (const QByteArray& c : QByteArray(spaced).split(' '))
            if (!c.isEmpty())
                list << c;
        return list;
    }

    PtyPair pty;
    MountLink link;
    FakePolling polling;
    FakeConnection connection;
    bool opened = false;

private:
    QByteArray m_written;
};
