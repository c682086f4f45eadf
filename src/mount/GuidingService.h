#pragma once
// Pulse guiding as a service of the mount layer: it owns the pulse guiding
// engine, its pulse timer service (the timer thread of the two pulse
// chains) and the engine's 100 ms tick (timer 15), and it is the one place
// that turns guiding on and off: the claim with the motion owner, the
// display hold (RA every second) and the delayed start (timer 4 of the
// connection's polling).
//
//   Off --TurnGuidingOn (claimed)--> On, start pending --timer 4--> On, pulses running
//   On --TurnGuidingOff (the user's "Off", a zero tracking rate)--> Off, the mount stopped
//   On --another motion stops it first, the connection goes--> Off
//
// Views (the Pulse Guider page, the MT Config page, the rate measuring
// tool) read and set the engine's settings through Engine(), and show what
// the service signals: the engine's figures (fieldShown), its messages,
// and whether guiding is on.
//
// Threads: user-interface thread, except the engine's chain callbacks on
// the pulse timer thread (see PulseGuidingEngine.h); nothing here is
// reached from that thread.

#include "guiding/PulseGuidingEngine.h"
#include "mount/TrackingControl.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class MotionOwner;
class MountLink;
class MountStatus;
class PollingControl;

class GuidingService : public QObject, public GuidingSwitch, private PulseGuideHost {
    Q_OBJECT
public:
    static constexpr int kTickTimerId = PulseGuidingEngine::kPageTimerId;
    // Who guides, to the other motions and the display holds.
    static constexpr const char* kOwner = "Pulse Guider";

    // timers: the pulse timer service to use; the precise service when null.
    GuidingService(MountLink& link, MotionOwner& motions, PollingControl& polling, const MountStatus& status,
                   std::unique_ptr<PulseTimerService> timers = {}, QObject* parent = nullptr);
    ~GuidingService() override;

    PulseGuidingEngine& Engine() { return *m_engine; }
    const PulseGuidingEngine& Engine() const { return *m_engine; }
    bool IsPulseRunning() const { return m_engine->IsPulseRunning(); }
    // The pulse timer service: the one pulse timer thread, shared with
    // whatever else times pulses (GuidePulses).
    PulseTimerService& Timers() { return *m_timers; }
    // Switched on ("On", not yet "Off"): a start pending or pulses running.
    bool IsGuidingOn() const override { return m_on; }

    // Whether the program parked the mount in this connection: guiding
    // does not start on it.
    void SetParkedCheck(std::function<bool()> parked) { m_parked = std::move(parked); }
    // "On" at the engine's rates: BeginGuiding, then the delayed start.
    // False when another motion refuses it or the mount is parked
    // (message() says why).
    bool TurnGuidingOn();
    // The two halves, for a view that reads its rate fields in between.
    bool BeginGuiding();
    void RequestStart() { m_engine->RequestStart(); }
    // The user's "Off" (and a zero tracking rate): the chains stop, ":Q#"
    // and ":RG2#" go out (and the zero offset rates), and the mount counts
    // as stopped: a running park ends.
    void TurnGuidingOff() override { Off(true); }
    // The delayed start is due (timer 4 expired).
    // The delayed start is due. Guiding on a pulse timer without real-time
    // priority says so (timerPriorityRefused), once.
    void StartPulseGuiding();
    // The engine's tick runs without guiding while the rate measuring tool measures.
    void SetTicking(bool on);
    // A new window for the mount: no chain runs, nothing is left on.
    void Reset();
    // The mount's firmware: offset rates from "F" on (empty: not known,
    // pulses).
    void SetFirmware(const QByteArray& version);
    // The connection is about to go (the port still open): guiding ends as
    // with "Off", without counting as the user's stop.
    void OnConnectionGoing();

signals:
    // One of the engine's figures, for the view that shows it.
    void fieldShown(PulseGuideHost::Field field, const QString& text);
    void message(const QString& text);
    // Guiding was switched on or off.
    void guidingChanged(bool on);
    // The rate measuring tool's readings start with guiding and end with "Off".
    void driftDisplayArmed(bool armed);
    // The pulse timer thread got no real-time priority: what it costs and
    // how to grant it, in plain words.
    void timerPriorityRefused(const QString& text);

private:
    void Off(bool reportStop);
    void SayTimerPriorityIfRefused();

    // PulseGuideHost
    void ShowField(Field field, const QString& text) override { emit fieldShown(field, text); }
    void ShowMessage(const QString& text) override { emit message(text); }
    void SetPageTimerRunning(bool running) override { SetTicking(running); }
    void RequestDelayedStart() override;
    void CancelDelayedStart() override;
    bool PierSideEast() const override;
    void SetDriftDisplayArmed(bool armed) override { emit driftDisplayArmed(armed); }

    MotionOwner& m_motions;
    PollingControl& m_polling;
    const MountStatus& m_status;
    std::unique_ptr<PulseTimerService> m_timers;
    bool m_timerPrioritySaid = false;
    std::unique_ptr<PulseGuideOutput> m_output;
    std::unique_ptr<PulseGuidingEngine> m_engine;
    QTimer m_tickTimer; // id 15
    bool m_on = false;
    std::function<bool()> m_parked;
};
