#pragma once
// Test doubles for the pulse guiding engine: a timer service on a virtual
// clock that fires only when the test advances it, and recorders for the
// engine's commands and for what it shows. All three write into one event
// log, so a test can check the order of arming, writing and queueing.

#include "guiding/PulseGuidingEngine.h"
#include "link/MountCommands.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

// Events: "arm RA 27", "cancel-all RA", "begin 1", "end 1", "queue :RG0#",
// "raw :Me#".
using EventLog = QStringList;

class FakeTimers final : public PulseTimerService {
public:
    explicit FakeTimers(EventLog& log) : m_log(log) {}

    // What the timer thread got of real-time priority.
    RealTimeStatus realTime;
    RealTimeStatus RealTime() const override { return realTime; }
    bool realTimeDecided = true; // false: the request is still being asked
    std::optional<RealTimeStatus> RealTimeIfDecided() const override
    {
        return realTimeDecided ? std::optional<RealTimeStatus>(realTime) : std::nullopt;
    }

    bool GetCaps(Caps& out) override
    {
        if (capsFail)
            return false;
        out = caps;
        return true;
    }
    bool BeginPeriod(unsigned periodMs) override
    {
        m_log << QStringLiteral("begin %1").arg(periodMs);
        ++periodsHeld;
        return true;
    }
    bool EndPeriod(unsigned periodMs) override
    {
        m_log << QStringLiteral("end %1").arg(periodMs);
        --periodsHeld;
        return true;
    }
    Handle SetOneShot(unsigned delayMs, unsigned, Callback callback, void* context) override
    {
        m_log << QStringLiteral("arm %1 %2").arg(AxisName(callback)).arg(delayMs);
        if (failArm || delayMs < 1)
            return kNoTimer;
        const Handle handle = m_next++;
        m_pending.push_back({handle, now + delayMs, m_seq++, callback, context});
        return handle;
    }
    bool Cancel(Handle handle) override
    {
        const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                     [handle](const Pending& p) { return p.handle == handle; });
        if (it == m_pending.end())
            return false;
        m_pending.erase(it);
        return true;
    }
    void CancelAllAndWait(void* context) override
    {
        std::erase_if(m_pending, [context](const Pending& p) { return p.context == context; });
    }
    LatenessSummary Lateness() const override { return lateness; }
    std::int64_t NowNs() const override { return static_cast<std::int64_t>(now) * 1000000; }

    // Runs every one-shot due up to time t (ms on the virtual clock), in
    // order of deadline, then sets the clock to t.
    void AdvanceTo(std::uint64_t t)
    {
        for (;;) {
            auto it = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            if (it == m_pending.end() || it->due > t)
                break;
            const Pending p = *it;
            m_pending.erase(it);
            now = p.due;
            p.callback(p.context, p.handle);
        }
        now = t;
    }
    std::size_t PendingCount() const { return m_pending.size(); }
    // Delay left of the pending one-shot of an axis ("RA"/"Dec"), or -1.
    long long DueIn(const char* axis) const
    {
        for (const Pending& p : m_pending) {
            if (AxisName(p.callback) == QLatin1String(axis))
                return static_cast<long long>(p.due - now);
        }
        return -1;
    }

    static QString AxisName(Callback callback)
    {
        if (callback == &PulseGuidingEngine::OnRaPulseTimer)
            return QStringLiteral("RA");
        if (callback == &PulseGuidingEngine::OnDecPulseTimer)
            return QStringLiteral("Dec");
        return QStringLiteral("?");
    }

    Caps caps{1, 1000000};
    bool capsFail = false;
    bool failArm = false;
    int periodsHeld = 0;
    LatenessSummary lateness; // what Lateness reports
    std::uint64_t now = 0;

private:
    struct Pending {
        Handle handle;
        std::uint64_t due;
        std::uint64_t seq;
        Callback callback;
        void* context;
    };
    EventLog& m_log;
    std::vector<Pending> m_pending;
    Handle m_next = 1;
    std::uint64_t m_seq = 0;
};

class RecordingOutput final : public PulseGuideOutput {
public:
    explicit RecordingOutput(EventLog& log) : m_log(log) {}
    void QueueCommand(const QByteArray& text) override { m_log << QStringLiteral("queue ") + QString::fromLatin1(text); }
    void SendRaRate(double value) override { QueueCommand(CommandText::RaRate(value).value_or(QByteArray("refused"))); }
    void SendDecRate(double value) override { QueueCommand(CommandText::DecRate(value).value_or(QByteArray("refused"))); }
    void WriteRaw(const char* text, int length) override
    {
        m_log << QStringLiteral("raw ") + QString::fromLatin1(text, length);
        if (length == 4)
            ++rawPulseWrites;
    }
    bool ManualMoveActive() const override { return manualMove; }

    bool manualMove = false;
    int rawPulseWrites = 0;

private:
    EventLog& m_log;
};

class RecordingHost final : public PulseGuideHost {
public:
    explicit RecordingHost(EventLog& log) : m_log(log) {}
    void ShowField(Field field, const QString& text) override { fields[field] = text; }
    void ShowMessage(const QString& text) override
    {
        messages << text;
        m_log << QStringLiteral("message");
    }
    void SetPageTimerRunning(bool running) override { pageTimerRunning = running; }
    void RequestDelayedStart() override { startPending = true; }
    void CancelDelayedStart() override
    {
        startPending = false;
        ++cancels;
    }
    bool PierSideEast() const override { return pierSideEast; }
    void SetDriftDisplayArmed(bool armed) override { driftArmed = armed; }

    QString Text(Field field) const { return fields.value(field); }

    QMap<Field, QString> fields;
    QStringList messages;
    bool pageTimerRunning = false;
    bool startPending = false;
    int cancels = 0;
    bool pierSideEast = false;
    bool driftArmed = false;

private:
    EventLog& m_log;
};

// An engine wired to the three fakes.
struct EngineRig {
    EventLog log;
    FakeTimers timers{log};
    RecordingOutput output{log};
    RecordingHost host{log};
    PulseGuidingEngine engine{timers, output, host};

    // The page timer's ticks and the chains' expiries on the virtual clock,
    // for the given number of 100 ms ticks.
    void RunTicks(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            timers.AdvanceTo(timers.now + PulseGuidingEngine::kPageTimerPeriodMs);
            engine.Tick();
        }
    }
    void RunSeconds(int seconds) { RunTicks(seconds * PulseGuidingEngine::kTicksPerSecond); }

    // Events from index `from` on.
    QStringList Since(qsizetype from) const { return log.mid(from); }
    QStringList Commands(qsizetype from = 0) const
    {
        QStringList out;
        for (const QString& e : log.mid(from)) {
            if (e.startsWith(QLatin1String("queue ")) || e.startsWith(QLatin1String("raw ")))
                out << e;
        }
        return out;
    }
};
