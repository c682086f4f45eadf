#pragma once
// TelescopeOperations for protocol tests: records what the device asked
// for, answers as the test says, and lets the test move the mount.

#include "indi/TelescopeOperations.h"

#include <QStringList>

class FakeTelescope final : public indi::TelescopeOperations {
public:
    bool connected = true;
    std::optional<Position> position = Position{5.5, 20.0};
    std::optional<bool> pierEast = false;
    bool settable = false;
    // Refusals the next call of each kind returns (empty: it starts).
    QString goToRefusal, moveRefusal, guideRefusal, parkRefusal;
    QStringList calls; // "GoTo who 12.5 -10", "MoveStart who North", ...
    Answer goToAnswer, guideDone, parkDone;
    int rate = 2;

    static QString Name(Direction d)
    {
        switch (d) {
        case Direction::North: return QStringLiteral("North");
        case Direction::South: return QStringLiteral("South");
        case Direction::East: return QStringLiteral("East");
        case Direction::West: return QStringLiteral("West");
        }
        return {};
    }

    void SetConnected(bool on)
    {
        connected = on;
        emit ConnectionChanged(on);
    }
    void MoveTo(double ra, double dec)
    {
        position = Position{ra, dec};
        emit PositionChanged();
    }

    bool IsConnected() const override { return connected; }
    std::optional<Position> CurrentPosition() const override { return position; }
    std::optional<bool> PierSideEast() const override { return pierEast; }
    std::optional<Site> CurrentSite() const override { return Site{45.0, 240.0}; }
    QDateTime UtcNow() const override { return QDateTime(QDate(2027, 1, 5), QTime(4, 0), Qt::UTC); }
    double UtcOffsetHours() const override { return 0.0; }
    bool SiteAndTimeSettable() const override { return settable; }

    QString GoTo(const QString& who, const Position& t, Answer accepted) override
    {
        calls << QStringLiteral("GoTo %1 %2 %3").arg(who).arg(t.raHours).arg(t.decDegrees);
        goToAnswer = std::move(accepted);
        return goToRefusal;
    }
    QString Sync(const QString& who, const Position& t) override
    {
        calls << QStringLiteral("Sync %1 %2 %3").arg(who).arg(t.raHours).arg(t.decDegrees);
        return {};
    }
    void Abort(const QString& who) override { calls << QStringLiteral("Abort %1").arg(who); }
    QString MoveStart(const QString& who, Direction d) override
    {
        calls << QStringLiteral("MoveStart %1 %2").arg(who, Name(d));
        return moveRefusal;
    }
    void MoveStop(const QString& who, Direction d) override { calls << QStringLiteral("MoveStop %1 %2").arg(who, Name(d)); }
    QStringList RateNames() const override { return {"0.25x", "0.50x", "1.00x", "12x", "64x", "600x", "1200x"}; }
    int ButtonRate() const override { return rate; }
    void SetButtonRate(int index) override
    {
        rate = index;
        calls << QStringLiteral("SetButtonRate %1").arg(index);
    }
    QString TimedGuide(const QString& who, Direction d, int ms, Answer done) override
    {
        calls << QStringLiteral("TimedGuide %1 %2 %3").arg(who, Name(d)).arg(ms);
        guideDone = std::move(done);
        return guideRefusal;
    }
    QString Park(const QString& who, Answer done) override
    {
        calls << QStringLiteral("Park %1").arg(who);
        parkDone = std::move(done);
        return parkRefusal;
    }
    QString Unpark(const QString& who) override
    {
        calls << QStringLiteral("Unpark %1").arg(who);
        return {};
    }
    bool IsParkRunning() const override { return false; }
    QString SetTracking(const QString& who, std::optional<TrackMode> mode) override
    {
        calls << QStringLiteral("SetTracking %1 %2").arg(who).arg(mode ? static_cast<int>(*mode) : -1);
        return {};
    }
    QString SetSite(const QString& who, const Site& site) override
    {
        calls << QStringLiteral("SetSite %1 %2 %3").arg(who).arg(site.latitudeDegrees).arg(site.longitudeEastDegrees);
        return {};
    }
    QString SetTime(const QString& who, const QDateTime& utc) override
    {
        calls << QStringLiteral("SetTime %1 %2").arg(who, utc.toString(Qt::ISODate));
        return {};
    }
    void ClientGone(const QString& who) override { calls << QStringLiteral("ClientGone %1").arg(who); }
};
