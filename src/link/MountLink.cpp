#include "link/MountLink.h"

#include "link/CommandLog.h"

#include <thread>

static_assert(kMaxCommandLength == QueuedCommand::kMaxText, "every built command fits the queue");

bool MountLink::QueueBuilt(int32_t state, const std::optional<QByteArray>& command, const QString& what)
{
    if (command)
        return QueueCommand(state, *command);
    if (CommandLog* log = Log())
        log->LogError(QStringLiteral("Refused: %1 cannot be sent").arg(what));
    return false;
}

void MountLink::QueryVersion() { QueueCommandText(ASKING_MOUNT_VERSION, ":V#"); }
uint32_t MountLink::QueryLocalTime() { return QueueRequest(ASKING_MOUNT_TIME, QByteArray(":GL#")); }
uint32_t MountLink::QueryGmtOffset() { return QueueRequest(ASKING_MOUNT_TIMEZONE, QByteArray(":GG#")); }
void MountLink::PollGmtOffset() { QueuePoll(ASKING_MOUNT_TIMEZONE, ":GG#"); }

void MountLink::QueuePoll(int32_t state, const char* text)
{
    // A silent mount with its time-outs ignored would otherwise let every
    // poll add to the queue without end. A page's own query never counts:
    // merged into a poll query queued before a setting, it would be
    // answered with what the mount said before the setting.
    if (!IsPollWaiting(QByteArray(text)))
        QueueRequest(state, QByteArray(text), true);
}

void MountLink::QueryRaDec()
{
    QueuePoll(ASKING_MOUNT_RA, ":GR#");
    QueuePoll(ASKING_MOUNT_DEC, ":GD#");
}

void MountLink::QueryAltAz()
{
    QueuePoll(ASKING_MOUNT_AZ, ":GZ#");
    QueuePoll(ASKING_MOUNT_ALT, ":GA#");
}

void MountLink::QuerySiderealTime() { QueuePoll(ASKING_MOUNT_SIDEREAL, ":GS#"); }
void MountLink::QueryPierSide() { QueuePoll(ASKING_MOUNT_SIDE, ":pS#"); }

MountLink::SiteRequest MountLink::QuerySite()
{
    SiteRequest request;
    request.longitude = QueueRequest(ASKING_MOUNT_LONGITUDE, QByteArray(":U#:Gg#"));
    request.latitude = QueueRequest(ASKING_MOUNT_LATITUDE, QByteArray(":U#:Gt#"));
    return request;
}

void MountLink::SendTimeAndDate(int offsetSeconds)
{
    SendTimeAndDateAt(std::chrono::system_clock::now(), offsetSeconds);
}

void MountLink::SendTimeAndDateAt(std::chrono::system_clock::time_point now, int offsetSeconds)
{
    const auto commands = CommandText::TimeAndDate(now, offsetSeconds);
    QueueCommand(ASKING_MOUNT_EXPECTING_1, commands.localTime);
    QueueCommand(SENDING_MOUNT_DATE, commands.date);
}

void MountLink::SendGmtOffset(int hours, int minutes)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::GmtOffset(hours, minutes));
}

void MountLink::SendLongitude(bool east, int degrees, int minutes, int seconds)
{
    QueueBuilt(ASKING_MOUNT_EXPECTING_1, CommandText::Longitude(east, degrees, minutes, seconds),
               QStringLiteral("longitude %1*%2:%3 %4")
                   .arg(degrees)
                   .arg(minutes)
                   .arg(seconds)
                   .arg(east ? QLatin1Char('E') : QLatin1Char('W')));
}

void MountLink::SendLatitude(bool south, int degrees, int minutes, int seconds)
{
    // What the program tells the mount replaces what it had reported: the
    // old latitude is no longer known once the new one is on its way, and
    // the new one is known once the mount has taken it (its "1"). Dropped
    // or unanswered, the latitude stays unknown.
    const uint32_t request = QueueRequest(ASKING_MOUNT_EXPECTING_1, CommandText::Latitude(south, degrees, minutes, seconds));
    if (request == 0)
        return;
    Facts().latitude.reset();
    const MountFacts::SiteLatitude sent{south, degrees, minutes, seconds};
    LearnOnConfirm(request, [sent](MountFacts& facts) { facts.latitude = sent; });
}

void MountLink::SendTargetRa(int hours, int minutes, int seconds, int tenths)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::TargetRa(hours, minutes, seconds, tenths));
}

void MountLink::SendTargetDec(int degrees, int minutes, int seconds)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::TargetDec(degrees, minutes, seconds));
}

void MountLink::SendTargetAlt(int degrees, int minutes, int seconds)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::TargetAlt(degrees, minutes, seconds));
}

void MountLink::SendTargetAz(int degrees, int minutes, int seconds)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::TargetAz(degrees, minutes, seconds));
}

void MountLink::SendRaBacklash(int arcSeconds)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::RaBacklash(arcSeconds));
}

void MountLink::SendDecBacklash(int arcSeconds)
{
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::DecBacklash(arcSeconds));
}

void MountLink::SyncToTarget() { QueueCommandText(SENDING_MOUNT_CMR, ":CM#"); }
void MountLink::SlewToTarget() { QueueCommandText(SENDING_MOUNT_MS, ":MS#"); }

void MountLink::QueryGainParameters()
{
    for (char byte : kGainQueryBytes)
        QueueCommand(ASKING_MOUNT_PROP_GAIN, GainQueryCommand(byte));
}

void MountLink::SendRaRate(double rate)
{
    const auto command = CommandText::RaRate(rate);
    if (command)
        m_raRate = rate;
    QueueBuilt(DELAYING_20_MSECS, command, QStringLiteral("RA rate %1").arg(rate));
}

void MountLink::SendDecRate(double rate)
{
    const auto command = CommandText::DecRate(rate);
    if (command)
        m_decRate = rate;
    QueueBuilt(DELAYING_20_MSECS, command, QStringLiteral("Dec rate %1").arg(rate));
}

bool MountLink::WriteRawUnlessManualMove(const char* text, int length)
{
    // With BeginManualMove, a Dekker-style handshake (both sequentially
    // consistent): either this write sees the flag, or the button's press
    // sees this write in flight and lets it finish first.
    m_chainWritesInFlight.fetch_add(1);
    const bool write = !ManualMoveActive.load();
    if (write)
        WriteRaw(text, length);
    m_chainWritesInFlight.fetch_sub(1);
    return write;
}

void MountLink::BeginManualMove()
{
    ManualMoveActive.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kManualMoveWaitMs);
    while (m_chainWritesInFlight.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

void MountLink::SetGuideRate(int index, const QByteArray& command)
{
    m_guideRateIndex = index;
    m_guideRateCommand = command.isEmpty() ? QByteArray(RateCommand(index)) : command;
}

void MountLink::SetButtonRate(int index, const QByteArray& command)
{
    m_buttonRateIndex = index;
    m_buttonRateCommand = command.isEmpty() ? QByteArray(RateCommand(index)) : command;
}
