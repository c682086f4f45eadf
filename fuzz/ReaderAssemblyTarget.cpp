// The reader's reply assembly and the queue over a pseudo-terminal. The input
// is a script: queue commands (from the builders, with drawn numbers), the
// mount sends bytes split at drawn points, the reader runs passes, and the
// window handles posted events now or later. Oracles: every command written
// is well-formed; a queued command is written only after the reader has
// completed (reply or time-out) the one before it; replies and pieces stay
// within the reply buffer; the engine's state stays a known state.

#include "CommandShape.h"
#include "EngineRig.h"
#include "FuzzInput.h"
#include "Targets.h"

#include <QByteArray>

#include <chrono>
#include <string>

namespace {

constexpr int kReplyBufferSize = 256;
constexpr int kMostPasses = 600;

// Replies a mount gives, so the reader sees well-formed ones often.
const char* const kCannedReplies[] = {
    "12:34:56.7#", "+45*30:00#", "1", "0", "#", "East#", "D#", "23:59:59.9#", "-00*30:15#",
    "1Object Below Horizon#", "Updating Planetary Data#", "180*30#",
};

// Numbers are drawn into named values first: the order in which function
// arguments are evaluated differs between compilers.
void QueueFromInput(MountLink& link, FuzzInput& in)
{
    const uint8_t choice = in.Byte() % 16;
    switch (choice) {
    case 0: link.QueryRaDec(); break;
    case 1: link.QueryAltAz(); break;
    case 2: link.QuerySiderealTime(); break;
    case 3: link.QueryPierSide(); break;
    case 4: link.QueryVersion(); break;
    case 5: link.QuerySite(); break;
    case 6: link.SlewToTarget(); break;
    case 7: link.SyncToTarget(); break;
    case 8: link.QueryGainParameters(); break;
    case 14: link.QueueCommandFirst(DELAYING_20_MSECS, ":Q#", 3); break; // "STOP"
    default: {
        const bool flag = in.Byte() & 1;
        const int a = in.Int();
        const int b = in.Int();
        const int c = in.Int();
        const int d = in.Int();
        const double rate = in.Double();
        switch (choice) {
        case 9: link.SendTargetRa(a, b, c, d); break;
        case 10: link.SendTargetDec(a, b, c); break;
        case 11: link.SendLongitude(flag, a, b, c); break;
        case 12: link.SendRaRate(rate); break;
        case 13: link.SendDecBacklash(a); break;
        default:
            link.SendTimeAndDateAt(std::chrono::system_clock::time_point(std::chrono::seconds(a)), b);
            break;
        }
    }
    }
}

class Oracle {
public:
    explicit Oracle(Findings& f) : m_f(f) {}

    // After every step: what was written, posted and read since the last one.
    void Observe(EngineRig& rig, const char* step)
    {
        for (const EngineRig::Posted& p : rig.TakePosted()) {
            ++m_completions;
            if (p.reply)
                m_f.Check(p.reply->size() < kReplyBufferSize, std::string("reply longer than the buffer after ") + step);
        }
        for (const QByteArray& piece : rig.TakeReceived())
            m_f.Check(piece.size() < kReplyBufferSize, std::string("piece longer than the buffer after ") + step);
        for (const QByteArray& command : rig.TakeWritten()) {
            const std::string fault = CommandShapeFault(command, true);
            m_f.Check(fault.empty(), "command written " + fault);
            m_f.Check(m_firstWrite || m_completions > 0,
                      std::string("two commands outstanding: a command was written after ") + step
                          + " before the reader completed the one before it");
            m_firstWrite = false;
            m_completions = 0;
        }
        const int32_t pending = rig.PendingState();
        m_f.Check(pending >= IDLE && pending <= DELAYING_20_MSECS, "pending state out of range");
        const LinkClock::duration left = rig.TimeLeft();
        m_f.Check(left >= LinkClock::duration::zero() && left <= std::max(kReplyTimeout, kSettleQuiet),
                  "time left out of range");
    }

private:
    Findings& m_f;
    bool m_firstWrite = true;
    int m_completions = 0;
};

} // namespace

void FuzzReaderAssembly(const uint8_t* data, size_t size, Findings& findings)
{
    EngineRig rig;
    if (!rig.IsValid()) {
        findings.Check(false, "rig not set up: " + rig.SetupError().toStdString());
        return;
    }
    FuzzInput in(data, size);
    Oracle oracle(findings);
    int passes = 0;
    while (!in.AtEnd() && passes < kMostPasses && findings.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
        case 0:
        case 1:
            QueueFromInput(rig.Link(), in);
            oracle.Observe(rig, "queueing");
            break;
        case 2: {
            size_t taken = 0;
            const uint8_t* bytes = in.Bytes(1 + in.Byte() % 32, taken);
            rig.MountSends(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(taken)));
            break;
        }
        case 3:
            rig.MountSends(kCannedReplies[in.Byte() % std::size(kCannedReplies)]);
            break;
        case 4: {
            const int length = 1 + in.Byte() % 255;
            rig.MountSends(QByteArray(length + in.Byte() % 64, '9')); // fills the reply buffer
            break;
        }
        case 5: {
            const int count = 1 + in.Byte() % 40;
            for (int i = 0; i < count && passes < kMostPasses; ++i, ++passes) {
                rig.ReaderPass();
                oracle.Observe(rig, "a reader pass");
            }
            break;
        }
        case 6:
            rig.HandleOldestEvent();
            oracle.Observe(rig, "the window handled an event");
            break;
        case 7:
            while (rig.HandleOldestEvent())
                oracle.Observe(rig, "the window handled an event");
            break;
        }
    }
    oracle.Observe(rig, "the end");
}
