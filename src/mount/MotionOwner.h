#pragma once
// What is moving the mount now. Every path that sets the mount moving
// declares itself here (a kind and who), every path that ends its motion
// says so, and every path that stops the mount (a ":Q#" of its own) reports
// it. The owner decides, by one table, what may start while something else
// runs:
//
//   starting \ running   Pad    Guiding  GoTo/Sync  SlewEast  ParkGoTo  Unpark  Backlash  Client
//   Pad                  go     go       go         go        go        go      go        go
//   Guiding              go     -        go         refuse    refuse    go      refuse    stop 1st
//   GoTo                 go     stop 1st go         refuse    refuse    go      refuse    stop 1st
//   Sync                 go     go       go         refuse    refuse    go      refuse    go
//   SlewEast (a park)    stop   stop 1st go         refuse    refuse    go      stop 1st  stop 1st
//   ParkGoTo (a park)    stop   stop 1st go         hand over refuse    go      stop 1st  stop 1st
//   Unpark               go     go       go         stop 1st  stop 1st  go      refuse    go
//   Backlash             refuse refuse   go         refuse    refuse    go      refuse    refuse
//   Client               go     refuse   go         refuse    refuse    go      refuse    go
//
// "stop 1st": the running motion is ended through its stop action, with a
// log line, before the new one starts (guiding's stop commands go out
// before a park's or a go-to's; a client's move is stopped with its own
// stops before a park's, a go-to's or guiding's first command). "hand
// over": the slew east ends as the park it belongs to goes on. "refuse":
// nothing starts, the user (or the client's log line) is told.
//
// Client: a sharing client's move, go-to or rate change, claimed under the
// client's name as the log shows it ("port 1", "tcp 127.0.0.1:40000") from
// the command's arrival until the client has stopped what it moves (or its
// rate change has gone out). Each client holds a claim of its own; no two
// clients refuse each other. A client's rate change is refused under
// guiding, so no guide speed changes under a running pulse chain.
//
// A report that the mount was stopped (a pad release, the Guide/Slew
// "STOP", the Pulse Guider's "Off", an unpark, a client's stop) ends a
// running park (slew east or park go-to and its watch) through its stop
// action with a message, and forgets a running go-to; nothing is left
// waiting on a mount that no longer moves.
//
// A go-to's ":MS#" reply goes to the motion that queued it, in order.
//
// No widgets, no timers. User-interface thread only.

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

enum class Motion { Pad, Guiding, GoTo, Sync, SlewEast, ParkGoTo, Unpark, Backlash, Client };

const char* MotionName(Motion kind);
inline bool IsParkMotion(Motion kind) { return kind == Motion::SlewEast || kind == Motion::ParkGoTo; }

class MotionOwner {
public:
    enum class Verdict {
        Go,        // may run beside it
        StopFirst, // the running one is stopped first
        HandOver,  // the running one ends quietly: the new one continues its work
        Refuse,    // the new one does not start
    };
    // The table above.
    static Verdict Rule(Motion starting, Motion running);

    // Ends a motion from outside; the text says why (empty: no message is
    // owed). The action must not start motion of its own.
    using StopAction = std::function<void(const QString& why)>;
    // A go-to's ":MS#" answer: accepted, or refused with the mount's reason.
    using GoToAnswer = std::function<void(bool accepted, const QString& reason)>;
    using Sink = std::function<void(const QString&)>;

    // Log lines ("Pulse guiding turned off before the park") and refusals.
    void SetLogSink(Sink sink) { m_log = std::move(sink); }

    struct Start {
        bool started = false;
        QString refusal; // why not, when not started
        // What refused it, and whose it is.
        Motion running = Motion::Pad;
        QString runningWho;
    };
    // Declares a motion. Whatever the table says to stop is stopped first
    // (and logged); a refusal starts nothing. Starting a kind that already
    // runs replaces its claim (a client's: that client's claim).
    Start Begin(Motion kind, const QString& who, StopAction stop = {});
    // The path ended its own motion (a client's: who names the client;
    // left out, any client's).
    void End(Motion kind, const QString& who = {});
    // A path stopped the mount; who names it for the message.
    void MountStopped(const QString& who);
    // The connection goes: every claim is dropped without stop actions
    // (pages end their own work then).
    void Clear();

    bool IsRunning(Motion kind) const;
    bool IsParkRunning() const { return IsRunning(Motion::SlewEast) || IsRunning(Motion::ParkGoTo); }
    // Who runs the kind, empty when none.
    QString Who(Motion kind) const;
    std::vector<Motion> Running() const;

    // A ":MS#" was queued by this motion; its answer goes to answer.
    void ExpectGoToAnswer(Motion kind, GoToAnswer answer);
    // The ":MS#" answer text ("0", or "1" and the mount's reason; empty:
    // it timed out, taken as a refusal).
    void OnGoToAnswer(const QByteArray& text);
    // The ":MS#" answers still owed to the named motion are dropped.
    void ForgetGoToAnswers(Motion kind);
    // count ":MS#" still waiting in the queue were taken back unsent: no
    // answer comes for them, so the latest count waits go (else the next
    // go-to's answer would be taken for theirs).
    void DropUnsentGoToAnswers(int count);

    // The refusal text for the starting kind against the running one.
    static QString RefusalText(Motion starting, Motion running);
    // What a refusal names as running ("Guiding Active").
    static QString RunningText(Motion running);
    // The mount's reason out of a ":MS#" refusal ("1Object Below Horizon #").
    static QString RefusalReason(const QByteArray& text);

private:
    struct Claim {
        Motion kind;
        QString who;
        StopAction stop;
    };
    struct AnswerWait {
        Motion kind;
        GoToAnswer answer;
    };
    void Log(const QString& line) const;
    static bool Matches(const Claim& claim, Motion kind, const QString& who);
    void Stop(Motion kind, const QString& who, const QString& why);
    std::optional<Claim> Take(Motion kind, const QString& who);

    std::vector<Claim> m_claims;
    std::deque<AnswerWait> m_answers;
    Sink m_log;
};
