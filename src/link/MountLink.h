#pragma once
// The command builders and rate state of the application: each builder
// formats one or two commands (see MountCommands.h) and queues them on the
// engine. Called on the user-interface thread; ManualMoveActive is also read
// by the pulse timer thread.

#include "link/CommandEngine.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>

class MountLink : public CommandEngine {
public:
    using CommandEngine::CommandEngine;

    // The position, side-of-pier and time queries of the polling are not
    // queued again while the same poll query still waits in the queue.

    void QueryVersion();
    // ":GL#"; its request number (0 when refused).
    uint32_t QueryLocalTime();
    // A page's own ":GG#" (its request number; 0 when refused); the poll's
    // is PollGmtOffset.
    uint32_t QueryGmtOffset();
    void PollGmtOffset();
    void QueryRaDec();
    void QueryAltAz();
    void QuerySiderealTime();
    void QueryPierSide();
    // ":Gg#" and ":Gt#", each after ":U#"; their request numbers (0: refused).
    struct SiteRequest {
        uint32_t longitude = 0;
        uint32_t latitude = 0;
    };
    SiteRequest QuerySite();
    // The computer clock plus offsetSeconds, as local time and date.
    void SendTimeAndDate(int offsetSeconds);
    void SendTimeAndDateAt(std::chrono::system_clock::time_point now, int offsetSeconds);
    void SendGmtOffset(int hours, int minutes);
    void SendLongitude(bool east, int degrees, int minutes, int seconds);
    void SendLatitude(bool south, int degrees, int minutes, int seconds);
    void SendTargetRa(int hours, int minutes, int seconds, int tenths);
    void SendTargetDec(int degrees, int minutes, int seconds);
    void SendTargetAlt(int degrees, int minutes, int seconds);
    void SendTargetAz(int degrees, int minutes, int seconds);
    void SendRaBacklash(int arcSeconds);
    void SendDecBacklash(int arcSeconds);
    void SyncToTarget();
    void SlewToTarget();
    void QueryGainParameters();
    // The value sent is stored in m_raRate / m_decRate first. A value the
    // command cannot carry (not finite, too large) is refused: nothing is
    // stored or queued and the log shows an error line.
    void SendRaRate(double rate);
    void SendDecRate(double rate);

    const char* ButtonRateName() const { return RateName(m_buttonRateIndex); }
    // Store the rate index and its command (the table's when none is given);
    // nothing is sent.
    void SetGuideRate(int index, const QByteArray& command = {});
    void SetButtonRate(int index, const QByteArray& command = {});

    // The current guide rate (restored when a direction button is released)
    // and button rate (selected when one is pressed): rate-table index and
    // the command text. Both texts stay empty until a rate is chosen (the
    // Guide/Slew page, the mount initialization): until then a direction
    // button moves at the mount's own rate and leaves its guide rate alone.
    int m_guideRateIndex = 2;
    QByteArray m_guideRateCommand;
    int m_buttonRateIndex = 2;
    QByteArray m_buttonRateCommand;
    double m_raRate = 0.0;
    double m_decRate = 0.0;
    // Set while a direction button is held: pulse chains write nothing.
    std::atomic<bool> ManualMoveActive{false};

    // Any thread (the pulse chains): a raw write unless ManualMoveActive is
    // set; false when nothing was written.
    bool WriteRawUnlessManualMove(const char* text, int length);
    // User-interface thread: sets ManualMoveActive and waits (briefly, at
    // most kManualMoveWaitMs) for a chain write that had already passed the
    // check, so that no pulse command follows the direction button's own.
    void BeginManualMove();
    static constexpr int kManualMoveWaitMs = 50;

private:
    void QueuePoll(int32_t state, const char* text);
    std::atomic<int> m_chainWritesInFlight{0};
    // Queues a builder's command, or logs its refusal (what names the value).
    bool QueueBuilt(int32_t state, const std::optional<QByteArray>& command, const QString& what);
};
