#pragma once
// Timed guide pulses asked for from outside the pages (an endpoint's
// client): on one axis, a move at the guide speed written at once, past
// the queue, and its stop written by a one-shot of the guiding service's
// pulse timer that many milliseconds later. Both go with the guide speed
// in front (":RG2#:Mn#" ... ":RG2#:Qn#"), so they take as long on the line
// and the mount moves for the pulse's length. One pulse per axis at a time.
//
//   Idle --Start (not refused, claimed as a pad move)--> Running
//   Running --the one-shot--> Idle, done(true)
//   Running --a motion the motion owner stops first (a park, a go-to),
//             the connection going--> stop written at once, Idle, done(false, why)
//
// Refused while drift-rate guiding is on or its pulses run, a park runs,
// or a backlash test runs (Refusal()).
//
// Threads: user-interface thread, except the one-shot, which runs on the
// pulse timer thread: it writes the stop (one raw write) and posts the
// rest back.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>

class GuidingService;
class MotionOwner;
class MountLink;
class PulseTimerService;

class GuidePulses : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok, const QString& why)>;

    static constexpr const char* kRefusedWhileGuiding = "Cannot guide - Pulse Guiding Active";
    static constexpr const char* kRefusedWhileParking = "Cannot guide - Park in Progress";
    static constexpr const char* kRefusedWhileBacklash = "Cannot guide - Backlash Test Active";

    GuidePulses(MountLink& link, MotionOwner& motions, GuidingService& guiding, QObject* parent = nullptr);
    ~GuidePulses() override;

    // What a pulse now would be refused for (empty: nothing), in this
    // order: guiding, a park, a backlash test.
    QString Refusal() const;
    // A pulse of moveCommand (":Mn#", ":Ms#", ":Me#", ":Mw#") for
    // milliseconds, claimed as a pad move for who; done hears its end.
    // Empty when started, else why not (nothing written).
    QString Start(const QByteArray& moveCommand, int milliseconds, const QString& who, Done done);
    // A pulse runs on the axis of moveCommand's direction.
    bool RunningOnAxisOf(const QByteArray& moveCommand) const;
    // A pulse of who runs on any axis.
    bool RunningFor(const QString& who) const;
    // The connection is about to go (the port still open): running pulses
    // stop now and their askers hear why.
    void OnConnectionGoing();
    // Every running pulse stops now (a direction pressed takes the mount);
    // its asker hears why once the stop is written.
    void CutAllShort(const QString& why);

private:
    struct Pulse {
        GuidePulses* owner = nullptr;
        int axis = 0; // 0: N/S, 1: W/E
        std::atomic<bool> running{false};
        QByteArray stop;
        QString who;
        Done done;
        unsigned handle = 0;
    };
    static void OnPulseEnd(void* context, unsigned handle);
    void CutShort(int axis, const QString& why);
    void Finish(int axis, bool ok, const QString& why);

    MountLink& m_link;
    MotionOwner& m_motions;
    GuidingService& m_guiding;
    PulseTimerService& m_timers;
    std::array<Pulse, 2> m_pulses;
};
