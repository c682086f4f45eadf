// Commands per second through the command engine against a virtual mount
// that answers at once: the engine, its reader thread and a stand-in for the
// main window's reply handler (advance the queue, count the answers), as the
// program runs them. Three kinds of command, each queued all at once:
//   queries   ":GR#", answered with a "#" text
//   settings  ":Sr 12:00:00#", answered with "1"
//   no reply  ":RG2#", which holds the line for its fixed delay
//
// Usage: bench_commands [--count N] [--sim PATH]

#include "BenchSupport.h"

#include "link/CommandLog.h"
#include "link/MountLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

#ifndef MARROWTIDE_SIM_PATH
#define MARROWTIDE_SIM_PATH ""
#endif

namespace {

// The main window's part: every event advances the queue; answers and
// time-outs are counted.
class Window : public QObject {
public:
    explicit Window(MountLink& link) : m_link(link) {}
    int answers = 0;
    int timeouts = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != MountReplyEvent::kType)
            return QObject::event(e);
        const auto& reply = *static_cast<MountReplyEvent*>(e);
        bool timedOut = false;
        m_link.AdvanceAfterReply(reply, &timedOut);
        if (reply.state != IDLE)
            ++answers;
        if (timedOut)
            ++timeouts;
        return true;
    }

private:
    MountLink& m_link;
};

void Run(MountLink& link, Window& window, const char* what, int32_t state, const QByteArray& text, int count,
         bool answered)
{
    window.answers = 0;
    window.timeouts = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        link.QueueCommand(state, text);
    // Done once the last command is no longer outstanding.
    while ((!link.Queue().empty() || link.PendingState() != IDLE) && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("%-10s %-16s n=%d  %.1f commands/s  (%.2f ms each; %d answered, %d timed out)\n", what,
                text.constData(), count, count / seconds, 1000.0 * seconds / count, answered ? window.answers : 0,
                window.timeouts);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int count = 1000;
    QString sim = qEnvironmentVariable("MARROWTIDE_SIM", QStringLiteral(MARROWTIDE_SIM_PATH));
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--count"))
            count = args[++i].toInt();
        else if (args[i] == QLatin1String("--sim"))
            sim = args[++i];
    }
    if (sim.isEmpty() || count <= 0) {
        std::fprintf(stderr, "usage: bench_commands [--count N] [--sim PATH]\n");
        return 2;
    }

    QProcess mount;
    // An instant line: what is measured is the engine, not the line's speed.
    const QString device = bench::StartVirtualMount(mount, sim, {QStringLiteral("--baud"), QStringLiteral("0")}, 0);
    if (device.isEmpty())
        return 1;
    CommandLog log; // closed: nothing is kept
    MountLink link(&log);
    Window window(link);
    link.SetEventTarget(&window);
    if (!link.OpenMountDevice(device)) {
        std::fprintf(stderr, "%s\n", qPrintable(link.LastOpenError()));
        return 1;
    }
    MountReader reader(link);
    reader.Start();

    std::printf("commands through the engine against the virtual mount (answers at once)\n");
    Run(link, window, "queries", ASKING_MOUNT_RA, ":GR#", count, true);
    Run(link, window, "settings", ASKING_MOUNT_EXPECTING_1, ":Sr 12:00:00#", count, true);
    Run(link, window, "no reply", DELAYING_20_MSECS, ":RG2#", std::max(1, count / 10), false);
    std::printf("load average: %s\n", qPrintable(bench::LoadAverage()));

    reader.Stop();
    link.CloseMountPort();
    mount.terminate();
    mount.waitForFinished(3000);
    return 0;
}
