#pragma once
// Parking and unparking the mount: the park at one of five positions,
// optionally after a timed slew east, with the watch that ends it once the
// mount stands still; its STOP; its end when another path stops the mount;
// the unpark with the site, time and time zone. Built on the park's rules
// (ParkPositions, SlewEastPhase, ParkMonitor, ParkQueue); every motion is
// claimed with the motion owner, and ":KA#" is queued in one place.
//
//   Idle --Park(slew east first)--> SlewEastArmed --first RA--> SlewingEast
//   SlewingEast --distance reached--> (the park at the chosen position)
//   SlewingEast --runaway, time-out--> Idle (":Q#" written, told why)
//   Idle --Park--> at the current position: ":KA#" at once --> Idle
//                  at positions 1..4: target, ":MS#" --> Watching
//   Watching --go-to accepted--> ":KA#", the watch reads Alt/Az each second
//   Watching --go-to refused--> Idle (told the mount's reason)
//   Watching --both axes still--> Idle
//   any --Stop, another path stopped the mount, the connection goes--> Idle
//
// Parked (in this connection): a park at the current position once its
// ":KA#" is queued; a park behind its go-to once, after its ":KA#", the
// watch has seen the mount hold still (one repeated Alt/Az reading on both
// axes: parked, tracking is off), or the watch has settled. A stop before
// that leaves it unparked where it stopped; a STOP or another path's stop
// after it ends the watch and the mount stays parked, and the message says
// so. Taking the ":KA#" back unsent, an unpark (here or a client's) and the
// connection's end forget it.
//
// No widgets: a view shows PhaseText() and IsActive() when changed() is
// emitted, and shows message() texts to the user. The watch's one-second
// timer (id 12) is owned here. User-interface thread only.

#include "link/MountStatus.h"
#include "mount/ParkMonitor.h"
#include "mount/ParkPositions.h"
#include "mount/SlewEastPhase.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class MotionOwner;
class MountLink;
class PollingControl;

// What a park reads from its settings when it goes ahead.
struct ParkPlan {
    int position = kParkCurrentPosition; // ParkPositionIndex
    bool slewEastFirst = false;
    int slewEastHours = 0; // 0..11
    int userAlt = 0;       // degrees, 0..90
    int userAz = 0;        // degrees, 0..360
};

// What an unpark sends.
struct UnparkPlan {
    int from = kParkCurrentPosition; // ParkPositionIndex: the position the mount stands at
    // The site's longitude and latitude, sent with the unpark when chosen.
    struct Site {
        bool east = false;
        int longitudeDegrees = 0, longitudeMinutes = 0, longitudeSeconds = 0;
        bool south = false;
        int latitudeDegrees = 0, latitudeMinutes = 0, latitudeSeconds = 0;
    };
    std::optional<Site> site;
    // The latitude the position is computed with (the site's, or the one
    // the mount reported); none: positions that need it are not synced.
    std::optional<Latitude> latitude;
    int tzHours = 0, tzMinutes = 0;
    int userAlt = 0, userAz = 0;
};

class ParkOperation : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchTimerId = 12;
    static constexpr int kWatchPeriodMs = 1000;
    // Who the park is, to the other motions, the display holds and the log.
    static constexpr const char* kOwner = "Park/Rate";

    // The plan of a park that goes ahead; nullopt when it cannot be read
    // (a field refused): the mount then parks where it stands.
    using PlanSource = std::function<std::optional<ParkPlan>()>;

    ParkOperation(MountLink& link, MotionOwner& motions, PollingControl& polling,
                  SlewEastPhase::Clock slewEastClock = &std::chrono::steady_clock::now, QObject* parent = nullptr);
    ~ParkOperation() override;

    void SetPlanSource(PlanSource source) { m_planSource = std::move(source); }
    // The park position chosen for the next park (ParkPositionIndex), as
    // the view that chooses it says when it changes; for those who ask
    // before parking (a position that needs a latitude not known).
    void SetChosenPosition(int position) { m_chosenPosition = position; }
    int ChosenPosition() const { return m_chosenPosition; }

    // Parks the mount by the plan source's plan. allowSlewEastFirst: the
    // plan's slew east may run first (not when the slew east has just
    // ended). Asked while a park runs, it leaves that park alone.
    void Park(bool allowSlewEastFirst = true);
    // The user's STOP: the park's waiting motion leaves the queue and
    // ":Q#" goes out first.
    void Stop();

    enum class UnparkResult {
        Refused,           // another motion refuses it (told by message())
        Unparked,          // queued
        UnparkedNoLatitude // queued; position 3 was not synced for want of a latitude
    };
    UnparkResult Unpark(const UnparkPlan& plan);

    // The replies the park follows.
    void OnRightAscension(const RaValue& ra);
    void OnAltitude(const DmsValue& alt);
    void OnAzimuth(const DmsValue& az);
    // The watch's one-second tick (timer 12).
    void OnWatchTick();
    // The connection is about to go (the port still open): the east move
    // stops, everything ends quietly.
    void OnConnectionGoing();

    // A park runs: its slew east is armed or moving, or it is watched.
    bool IsActive() const { return m_monitor.Active() || m_slewEast.Armed() || m_slewEast.Active(); }
    bool SlewEastArmed() const { return m_slewEast.Armed(); }
    bool SlewEastActive() const { return m_slewEast.Active(); }
    bool WatchActive() const { return m_monitor.Active(); }
    bool WatchTimerRunning() const { return m_watchTimer.isActive(); }
    // The program parked the mount in this connection (see above) and
    // nothing has unparked it since.
    bool IsParked() const { return m_parked; }
    // Another path unparked the mount (who names it for the log).
    void ForgetParked(const QString& who);
    // The line the view shows beside the slew east: "Slew East first:",
    // "Starting Slew", "Slewed: 1.250", "    Parking     ", "Park stopped".
    const QString& PhaseText() const { return m_phaseText; }
    // The site latitude this connection knows (the link's facts).
    std::optional<Latitude> MountLatitude() const;

signals:
    // The phase text or the park's state changed.
    void changed();
    // A text for the user: a refusal, or why the park ended.
    void message(const QString& text);
    // A park that started has ended: parked (":KA#" went out and the watch,
    // if any, saw the mount hold still: see IsParked), or not, with why (the same text the
    // user is told, when there is one). Once per park; a park refused at
    // its start never started.
    void ended(bool parked, const QString& why);

private:
    // parksAtOnce: no go-to runs before it (the mount parks where it stands).
    void QueuePark(bool parksAtOnce);
    void NoteStandingStill();
    void ArmSlewEastFirst(int hours);
    void StartWatch();
    void SetPhase(const QString& text);
    void EndSlewEast();
    void EndQuietly();
    void EndClaims();
    // The watch saw the mount hold still: parked, the park's claims ended.
    void Settle();
    // Takes the park's waiting commands back; a ":KA#" among them leaves
    // the mount unparked.
    void DropParkCommands();
    void SetParked(bool parked);
    void OnStoppedElsewhere(const QString& why);
    void Log(const QString& line);
    void TellLater(const QString& text);
    void Ended(bool parked, const QString& why = {});

    MountLink& m_link;
    MotionOwner& m_motions;
    PollingControl& m_polling;
    PlanSource m_planSource;
    ParkMonitor m_monitor;
    SlewEastPhase m_slewEast;
    QTimer m_watchTimer; // id 12
    // The park go-to's answer has not come yet (":KA#" waits for it).
    bool m_goToAnswerOwed = false;
    QString m_phaseText;
    int m_chosenPosition = kParkCurrentPosition;
    // A park started and has not yet been told ended.
    bool m_running = false;
    bool m_parked = false;
    bool m_parkSent = false; // this park's ":KA#" is queued or out
};
