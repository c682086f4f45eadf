#include "link/MountLink.h"

#include "link/CommandLog.h"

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
void MountLink::QueryLocalTime() { QueueCommandText(ASKING_MOUNT_TIME, ":GL#"); }
void MountLink::QueryGmtOffset() { QueueCommandText(ASKING_MOUNT_TIMEZONE, ":GG#"); }

void MountLink::QueryRaDec()
{
    QueueCommandText(ASKING_MOUNT_RA, ":GR#");
    QueueCommandText(ASKING_MOUNT_DEC, ":GD#");
}

void MountLink::QueryAltAz()
{
    QueueCommandText(ASKING_MOUNT_AZ, ":GZ#");
    QueueCommandText(ASKING_MOUNT_ALT, ":GA#");
}

void MountLink::QuerySiderealTime() { QueueCommandText(ASKING_MOUNT_SIDEREAL, ":GS#"); }
void MountLink::QueryPierSide() { QueueCommandText(ASKING_MOUNT_SIDE, ":pS#"); }

void MountLink::QuerySite()
{
    QueueCommandText(ASKING_MOUNT_LONGITUDE, ":U#:Gg#");
    QueueCommandText(ASKING_MOUNT_LATITUDE, ":U#:Gt#");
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
    QueueCommand(ASKING_MOUNT_EXPECTING_1, CommandText::Latitude(south, degrees, minutes, seconds));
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
void MountLink::SyncRecalibrate() { QueueCommandText(SENDING_MOUNT_CMR, ":CMR#"); }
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
