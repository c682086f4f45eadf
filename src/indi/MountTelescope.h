#pragma once
// The INDI device's operations over what the program has: the mount link,
// the connection session and the mount layer's operations (go-to and sync,
// the stop, park and unpark, tracking, timed guide pulses); it reaches no
// page. Every client motion is claimed with the motion owner in
// the client's name (a pressed direction and a timed pulse as a pad move, a
// go-to and a sync as the Guide/Slew page's), so the owner's table rules
// clients as it rules the panel; the confirmation questions are the panel
// user's and are not asked for a client: the command log records each
// client request with the client's name.
//
// A timed guide pulse is the mount layer's (GuidePulses, on the guiding
// service's pulse timer); refused besides while a backlash test window is
// open. A pressed direction is held per axis, so a client may hold one of
// north/south and one of east/west together.
//
// Threads: user-interface thread.

#include "indi/TelescopeOperations.h"
#include "mount/MotionOwner.h"
#include "mount/SheetPage.h"

#include <QTimer>

#include <map>

class MountLayer;
class PageHost;

class MountTelescope final : public indi::TelescopeOperations, public SheetPage {
    Q_OBJECT
public:
    // How often the poll's position is handed on (the poll reads it once a second).
    static constexpr int kWatchPeriodMs = 1000;

    explicit MountTelescope(PageHost& sheet, QObject* parent = nullptr);
    ~MountTelescope() override;

    bool IsConnected() const override;
    std::optional<Position> CurrentPosition() const override;
    std::optional<bool> PierSideEast() const override;
    std::optional<Site> CurrentSite() const override;
    QDateTime UtcNow() const override;
    double UtcOffsetHours() const override;
    bool SiteAndTimeSettable() const override;

    QString GoTo(const QString& who, const Position& target, Answer accepted) override;
    QString Sync(const QString& who, const Position& target) override;
    void Abort(const QString& who) override;
    QString MoveStart(const QString& who, Direction direction) override;
    void MoveStop(const QString& who, Direction direction) override;
    QStringList RateNames() const override;
    int ButtonRate() const override;
    void SetButtonRate(int index) override;
    QString TimedGuide(const QString& who, Direction direction, int milliseconds, Answer done) override;
    QString Park(const QString& who, Answer done) override;
    QString Unpark(const QString& who) override;
    bool IsParkRunning() const override;
    QString SetTracking(const QString& who, std::optional<TrackMode> mode) override;
    QString SetSite(const QString& who, const Site& site) override;
    QString SetTime(const QString& who, const QDateTime& utc) override;
    void ClientGone(const QString& who) override;

    // SheetPage: the connection's life.
    void OnConnectionUp() override;
    void OnConnectionGoing() override;

private:
    MountLayer& Mount() const;
    MotionOwner::Start ClaimPad(const QString& who);
    void OnParkEnded(bool parked, const QString& why);
    void EndHolds(const QString& who, bool all);
    // Every client's pressed directions end, and each client hears it.
    void EndAllHolds();
    void EndPadClaimAfterRelease();
    void Note(const QString& line);
    void Watch();
    QString NotConnected() const;

    PageHost& m_sheet;
    // Pressed directions by axis (0: N/S, 1: W/E): who holds it and the stop.
    struct Hold {
        QString who;
        QByteArray stop;
    };
    std::map<int, Hold> m_holds;
    // Who the pad claim was last made for here.
    QString m_padClaimer;
    QTimer m_watch;
    std::optional<bool> m_pierEast;
    std::optional<double> m_longitudeEastSent;
    // A client's park runs: its end goes to m_parkDone.
    bool m_parkWatched = false;
    Answer m_parkDone;
};
