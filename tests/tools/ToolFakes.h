#pragma once
// A clock the test moves by hand, a one-shot timer on it, and a mount
// output that records what it is given with the clock's time.

#include "tools/MountOutput.h"
#include "tools/StepTimer.h"

#include <QByteArray>
#include <QList>

struct ManualClock {
    int nowMs = 0;
};

class FakeStepTimer final : public StepTimer {
public:
    explicit FakeStepTimer(ManualClock& clock) : m_clock(clock) {}
    void Start(int ms) override
    {
        m_due = m_clock.nowMs + ms;
        m_active = true;
        ++m_starts;
    }
    void Stop() override { m_active = false; }
    bool IsActive() const override { return m_active; }
    int Due() const { return m_due; }
    int Starts() const { return m_starts; }
    // Moves the clock to each expiry up to untilMs, firing it, then to untilMs.
    void RunUntil(int untilMs)
    {
        while (m_active && m_due <= untilMs) {
            m_clock.nowMs = m_due;
            m_active = false;
            Fire();
        }
        m_clock.nowMs = untilMs;
    }
    // Fires the pending expiry at once (the clock moves to it).
    bool FireNow()
    {
        if (!m_active)
            return false;
        RunUntil(m_due);
        return true;
    }

private:
    ManualClock& m_clock;
    int m_due = 0;
    bool m_active = false;
    int m_starts = 0;
};

struct Sent {
    enum Kind { Queued, Raw, Query } kind;
    int atMs;
    QByteArray text;
    int state = 0;
};

class RecordingOutput final : public MountOutput {
public:
    explicit RecordingOutput(const ManualClock* clock = nullptr) : m_clock(clock) {}
    void Queue(int32_t state, const QByteArray& text) override { sent.append({Sent::Queued, Now(), text, state}); }
    void WriteRaw(const QByteArray& text) override { sent.append({Sent::Raw, Now(), text}); }
    void QueryRaDec() override { sent.append({Sent::Query, Now(), {}}); }

    QList<QByteArray> Texts(Sent::Kind kind) const
    {
        QList<QByteArray> texts;
        for (const Sent& s : sent)
            if (s.kind == kind)
                texts << s.text;
        return texts;
    }

    QList<Sent> sent;

private:
    int Now() const { return m_clock ? m_clock->nowMs : 0; }
    const ManualClock* m_clock;
};
