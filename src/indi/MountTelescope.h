#pragma once
// The INDI device's operations over what the program has: the mount link,
// the motion owner, the connection session and the Park/Rate and Pulse
// Guider pages. Every client motion is claimed with the motion owner in
// the client's name (a pressed direction and a timed pulse as a pad move, a
// go-to and a sync as the Guide/Slew page's), so the owner's table rules
// clients as it rules the panel; the confirmation questions are the panel
// user's and are not asked for a client: the command log records each
// client request with the client's name.
//
// A timed guide pulse is a move at the guide speed written at once and its
// stop written by a one-shot of the pulse timer service that many
// milliseconds later (not through the queue); refused while pulse guiding,
// a park or a backlash test runs.
//
// Threads: user-interface thread, except the pulse one-shots, which run on
// the timer service's thread, write the stop (one raw write) and post the
// rest back.

#include "indi/TelescopeOperations.h"
#include "mount/SheetPage.h"

#include <QTimer>

#include <array>
#include <atomic>
#include <map>
#include <memory>

class PageHost;
#include "guiding/PulseTimerService.h"

class MountTelescope final : public indi::TelescopeOperations, public SheetPage {
    Q_OBJECT
public:
    // How often the poll's position is handed on (the poll reads it once a second).
    static constexpr int kWatchPeriodMs = 1000;

    // timers: the pulse timer service (the real one when none is given).
    explicit MountTelescope(PageHost& sheet, std::unique_ptr<PulseTimerService> timers = {},
                            QObject* parent = nullptr);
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
    struct Pulse {
        MountTelescope* owner = nullptr;
        int axis = 0; // 0: N/S, 1: W/E
        std::atomic<bool> running{false};
        QByteArray stop;
        QString who;
        Answer done;
        unsigned handle = 0;
    };
    static void OnPulseEnd(void* context, unsigned handle);
    void FinishPulse(int axis, bool ok, const QString& why);
    void EndHolds(const QString& who, bool all);
    // Every client's pressed directions end, and each client hears it.
    void EndAllHolds();
    void EndPadClaim(const QString& who);
    void Note(const QString& line);
    void Watch();
    QString NotConnected() const;

    PageHost& m_sheet;
    std::unique_ptr<PulseTimerService> m_timers;
    std::array<Pulse, 2> m_pulses;
    // Pressed directions by axis (0: N/S, 1: W/E): who holds it and the stop.
    struct Hold {
        QString who;
        QByteArray stop;
    };
    std::map<int, Hold> m_holds;
    QTimer m_watch;
    std::optional<bool> m_pierEast;
    std::optional<double> m_longitudeEastSent;
    bool m_parkWatched = false;
    bool m_parkSeenActive = false;
    // Who stopped the mount while the park was watched (empty: nobody here).
    QString m_parkStoppedBy;
    Answer m_parkDone;
};
