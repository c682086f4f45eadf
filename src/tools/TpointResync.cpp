/*
 * Turns position replies into values that can be sent back unchanged, and formats those values as
 * a question or as commands. RA seconds travel as whole tenths, so no rounding creeps in between
 * capture and target.
 */
#include "tools/TpointResync.h"

#include "link/MountCommands.h"

#include <QRegularExpression>

#include <cstdlib>

std::optional<TpointRa> CaptureRa(const RaValue& ra, const QByteArray& reply)
{
    const QString text = QString::fromLatin1(reply);
    // "HH:MM:SS.T": the tenths field is one digit, without sign or blank.
    static const QRegularExpression longForm(QStringLiteral("^\\s*[+-]?\\d+:\\s*[+-]?\\d+:\\s*[+-]?\\d+\\.\\d(?!\\d)"));
    // Text and parsed value must both agree on a single digit: "12:34:56.7" gives 56 * 10 + 7 =
    // 567.
    if (longForm.match(text).hasMatch() && ra.tenths >= 0 && ra.tenths <= 9)
        return TpointRa{ra.hours, ra.minutes, ra.seconds * 10 + ra.tenths};
    // "HH:MM.M" or "HH:MM": the reading took hours and minutes only.
    static const QRegularExpression shortForm(QStringLiteral("^\\s*[+-]?\\d+:\\s*[+-]?\\d+(?:\\.(\\d))?(?![\\d.:])"));
    // The closing lookahead keeps a refused long reply such as "12:34:56.99" from passing as
    // "12:34". Without a fraction the capture is empty and counts as 0; "12:34.5" gives 5 * 60 =
    // 300 tenths, or 30 seconds.
    const QRegularExpressionMatch match = shortForm.match(text);
    if (match.hasMatch())
        return TpointRa{ra.hours, ra.minutes, match.captured(1).toInt() * 60};
    return std::nullopt;
}

// The sign is carried apart from the degrees because an integer cannot hold "-00".
TpointDec CaptureDec(const DecValue& dec)
{
    return {dec.south, std::abs(dec.degrees), dec.minutes, dec.seconds};
}

QByteArray SignedDegrees(const TpointDec& dec)
{
    return QString::asprintf(dec.south ? "-%02d" : "+%02d", dec.degrees).toLatin1();
}

QString ResyncQuestion(double meridianDelayHours, const TpointRa& ra, const TpointDec& dec)
{
    return QString::asprintf("WARNING: Meridian delay is set to %6.3lf Hours.  Are you sure you want to "
                             "Synchronize the mount to [RA = %02dh %02dm %03.1lfs]  [DEC = %sd %02dm %02ds] ?",
                             meridianDelayHours, ra.hours, ra.minutes, ra.tenths / 10.0,
                             SignedDegrees(dec).constData(), dec.minutes, dec.seconds);
}

std::vector<QueuedText> ResyncCommands(const TpointRa& ra, const TpointDec& dec)
{
    // The sync goes last because it acts on the target set by the two commands before it. 567
    // tenths are split into 56 and 7.
    return {
        {ASKING_MOUNT_EXPECTING_1, CommandText::TargetDec(dec.south, dec.degrees, dec.minutes, dec.seconds)},
        {ASKING_MOUNT_EXPECTING_1, CommandText::TargetRa(ra.hours, ra.minutes, ra.tenths / 10, ra.tenths % 10)},
        {SENDING_MOUNT_CMR, QByteArray(":CMR#")},
    };
}
