#pragma once
// What the INDI telescope device asks of the mount: Marrowtide's own
// operations, with their rules, never raw commands. `who` names the client
// that asks ("INDI client 127.0.0.1:40412"); every motion is claimed in its
// name, so what may run beside what is decided where it is for the panel.
//
// An operation that starts returns an empty text; a refusal returns the
// reason the client is told. Operations with an answer call it once, later,
// on the user-interface thread (also with a refusal when the connection
// goes first).
//
// User-interface thread only.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace indi {

class TelescopeOperations : public QObject {
    Q_OBJECT
public:
    enum class Direction { North, South, East, West };
    enum class TrackMode { Sidereal, Solar, Lunar };
    // ok false: the message says why.
    using Answer = std::function<void(bool ok, const QString& message)>;

    struct Position {
        double raHours = 0.0;    // 0..24
        double decDegrees = 0.0; // -90..90
    };
    struct Site {
        double latitudeDegrees = 0.0;      // north positive
        double longitudeEastDegrees = 0.0; // 0..360, east of Greenwich
    };

    using QObject::QObject;
    ~TelescopeOperations() override = default;

    // Marrowtide's own connection to the mount.
    virtual bool IsConnected() const = 0;
    // The last position the poll read (nothing before the first).
    virtual std::optional<Position> CurrentPosition() const = 0;
    // East when the mount says so; nothing before the first reading.
    virtual std::optional<bool> PierSideEast() const = 0;
    virtual std::optional<Site> CurrentSite() const = 0;
    // The computer's clock (the mount is set from it) and its offset from
    // UTC in hours.
    virtual QDateTime UtcNow() const = 0;
    virtual double UtcOffsetHours() const = 0;
    // The user allowed clients to set the site and the time.
    virtual bool SiteAndTimeSettable() const = 0;

    // A go-to (with its rules; no question is asked): answer once the mount
    // accepted (ok) or refused it. Arrival is for the caller to watch.
    virtual QString GoTo(const QString& who, const Position& target, Answer accepted) = 0;
    virtual QString Sync(const QString& who, const Position& target) = 0;
    // Stops every motion, as the Guide/Slew "STOP" does.
    virtual void Abort(const QString& who) = 0;
    // Press and release of one direction at the button rate.
    virtual QString MoveStart(const QString& who, Direction direction) = 0;
    virtual void MoveStop(const QString& who, Direction direction) = 0;
    // The button rates (index into RateNames).
    virtual QStringList RateNames() const = 0;
    virtual int ButtonRate() const = 0;
    virtual void SetButtonRate(int index) = 0;
    // A move and its stop at the guide speed, milliseconds apart, timed by
    // the pulse timer; done once the stop is written.
    virtual QString TimedGuide(const QString& who, Direction direction, int milliseconds, Answer done) = 0;
    // Park at the position chosen for parking; done once the mount stands
    // parked (or the park ended otherwise).
    virtual QString Park(const QString& who, Answer done) = 0;
    virtual QString Unpark(const QString& who) = 0;
    virtual bool IsParkRunning() const = 0;
    // nothing: tracking off.
    virtual QString SetTracking(const QString& who, std::optional<TrackMode> mode) = 0;
    virtual QString SetSite(const QString& who, const Site& site) = 0;
    virtual QString SetTime(const QString& who, const QDateTime& utc) = 0;
    // The client has gone: whatever it holds (a pressed direction) ends.
    virtual void ClientGone(const QString& who) = 0;

signals:
    void ConnectionChanged(bool connected);
    void PositionChanged();
    // The poll reads no position now (turned off on the Connect page): a
    // go-to being watched cannot be seen to arrive.
    void PositionUnread();
    void PierSideChanged();
    void SiteChanged();
    // Something stopped the mount (a pad release, "STOP", a park's end):
    // a go-to being watched is over.
    void MountStopped(const QString& who);
    // The client's pressed directions were ended from outside (a park or
    // a go-to of the panel stopped them first, the connection went).
    void MovesEnded(const QString& who);
};

} // namespace indi
