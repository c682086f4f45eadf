#pragma once
// The command engine as the reader-assembly target drives it: a MountLink
// on one end of a pseudo-terminal, the target playing the mount on the other
// end and the main window's part (taking posted events, advancing the queue)
// on this thread. The reader runs pass by pass, each pass only once every
// byte the mount sent has reached the program's side, so a run is the same
// every time. This is the only file of the fuzz targets that knows the
// engine's interface.

#include "link/CommandLog.h"
#include "link/MountLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

class EngineRig : public QObject {
public:
    EngineRig();
    ~EngineRig() override;
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    // False when the pseudo-terminal or the port could not be opened;
    // SetupError() says why.
    bool IsValid() const { return m_valid; }
    const QString& SetupError() const { return m_setupError; }

    MountLink& Link() { return *m_link; }

    // The mount sends bytes. XON and XOFF never reach the program (the line
    // discipline takes them for flow control), so they are left out here.
    // Refused (false) when the program's input queue would come near full.
    bool MountSends(const QByteArray& bytes);
    // One reader pass, after the bytes sent so far have arrived.
    void ReaderPass();
    // The window takes the oldest event the reader posted and advances the
    // queue as its reply handler does. False when none is waiting.
    bool HandleOldestEvent();
    size_t EventsWaiting() const { return m_waiting.size(); }

    struct Posted {
        int32_t state = 0;
        int32_t timedOutState = 0;
        std::optional<QByteArray> reply;
    };
    // What happened since the last call: events the reader posted, command
    // texts written to the port and pieces read, in order.
    std::vector<Posted> TakePosted();
    std::vector<QByteArray> TakeWritten();
    std::vector<QByteArray> TakeReceived();

    int32_t PendingState() const { return m_link->PendingState(); }
    LinkClock::duration TimeLeft() const { return m_link->TimeLeft(); }

protected:
    bool event(QEvent* e) override;

private:
    void CollectLog();
    void DrainMountSide();

    bool m_valid = false;
    QString m_setupError;
    int m_master = -1;
    int m_slaveWatch = -1; // the program's side, opened only to count waiting bytes
    int m_bytesExpected = 0;
    CommandLog m_log;
    std::optional<MountLink> m_link;
    std::atomic<int> m_raReplies{0};
    LinkClock::time_point m_now{std::chrono::hours(1)};
    std::deque<MountReplyEvent*> m_waiting;
    std::vector<Posted> m_posted;
    std::vector<QByteArray> m_written;
    std::vector<QByteArray> m_received;
};
