#pragma once
// A single-shot timer for the accessory sequences (the focuser's pulses, the
// backlash tests): Start replaces whatever was pending. The sequences take
// it by reference so that tests drive them with a clock of their own; the
// program uses QtStepTimer, which fires on the user-interface thread.

#include <QTimer>

#include <functional>

class StepTimer {
public:
    virtual ~StepTimer() = default;
    // Fire once after ms milliseconds; a pending expiry is dropped.
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    // Called on expiry; set by the owner of the sequence.
    void SetHandler(std::function<void()> handler) { m_handler = std::move(handler); }

protected:
    void Fire()
    {
        if (m_handler)
            m_handler();
    }

private:
    std::function<void()> m_handler;
};

class QtStepTimer final : public StepTimer {
public:
    QtStepTimer()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Fire(); });
    }
    void Start(int ms) override { m_timer.start(ms); }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};
