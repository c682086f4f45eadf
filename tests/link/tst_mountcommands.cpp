// Command texts and expected-reply states of the mount's command set.

#include "PtyPair.h"
#include "link/CommandLog.h"
#include "link/MountCommands.h"
#include "link/MountLink.h"

#include <QtTest>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// The text of a builder that may refuse; "refused" when it did.
QByteArray Built(const std::optional<QByteArray>& command)
{
    // An empty optional becomes a word that no expected command text equals, so an unwanted
    // refusal shows up as an ordinary mismatch instead of a read of a missing value.
    return command.value_or(QByteArray("refused"));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// The text builders are checked through tables of finished strings. MountLink is checked through
// its stored fields, mostly with no device opened; the refusal test alone opens one, because it
// also looks at the queue.
class TestMountCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Local time is the mount's time; fix the zone so the clock cases are exact.
        qputenv("TZ", "UTC");
        // qputenv only changes the environment; tzset makes the C library read TZ again for its
        // local-time conversions.
        tzset();
    }

    void stateNames_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("name");
        QTest::newRow("idle") << 0 << "IDLE";
        QTest::newRow("dec") << 1 << "ASKING_MOUNT_DEC";
        QTest::newRow("expecting 1") << 5 << "ASKING_MOUNT_EXPECTING_1";
        QTest::newRow("gain") << 16 << "ASKING_MOUNT_PROP_GAIN";
        QTest::newRow("delay has blanks") << 19 << "DELAYING 20 MSECS";
        // The last name belongs to 19, so 20 is the first value past the end. The state is a
        // signed int, so the lower bound needs its own check, which the two negative rows cover.
        QTest::newRow("past the table") << 20 << "UNKNOWN";
        QTest::newRow("negative") << -1 << "UNKNOWN";
        QTest::newRow("most negative") << int(INT32_MIN) << "UNKNOWN";
    }
    void stateNames()
    {
        QFETCH(int, state);
        QFETCH(QString, name);
        QCOMPARE(QString::fromLatin1(StateName(state)), name);
    }

    void rateTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << QByteArray(":RG0#") << "0.25x";
        QTest::newRow("2") << 2 << QByteArray(":RG2#") << "1.00x";
        // The digit starts again at this index: 2 gives :RG2# but 3 gives :RC0#, so 6 gives :RC3#.
        QTest::newRow("3") << 3 << QByteArray(":RC0#") << "12x";
        QTest::newRow("6") << 6 << QByteArray(":RC3#") << "1200x";
        // The fallback sends the same command as index 2 but has its own name, 1X instead of
        // 1.00x, so a bad index can be told from a chosen one.
        QTest::newRow("7 falls back") << 7 << QByteArray(":RG2#") << "1X";
        QTest::newRow("9 falls back") << 9 << QByteArray(":RG2#") << "1X";
        QTest::newRow("-1 falls back") << -1 << QByteArray(":RG2#") << "1X";
    }
    void rateTable()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, command);
        QFETCH(QString, name);
        QCOMPARE(QByteArray(RateCommand(index)), command);
        // No device is opened: setting a rate only has to store the name and command for later.
        MountLink link;
        link.SetButtonRate(index);
        QCOMPARE(QString::fromLatin1(link.ButtonRateName()), name);
        QCOMPARE(link.m_buttonRateCommand, command);
        // The guide rate takes its command from the caller and does not look it up, so every row
        // expects :RC2#. The index is stored as given, even -1 or 9.
        link.SetGuideRate(index, ":RC2#");
        QCOMPARE(link.m_guideRateIndex, index);
        QCOMPARE(link.m_guideRateCommand, QByteArray(":RC2#"));
    }

    void commandTexts_data()
    {
        // The builders run while the table is being filled, so each row already holds the finished
        // text and commandTexts() only compares.
        QTest::addColumn<QByteArray>("actual");
        QTest::addColumn<QByteArray>("expected");
        using namespace CommandText;
        // East longitudes are sent as 360 degrees minus the angle: 360*00:00 less 75*30:15 is
        // 284*29:45. West ones go out unchanged.
        QTest::newRow("east longitude") << Built(Longitude(true, 75, 30, 15)) << QByteArray(":Sg 284*29:45#");
        QTest::newRow("west longitude") << Built(Longitude(false, 75, 30, 15)) << QByteArray(":Sg 75*30:15#");
        QTest::newRow("east just past 0") << Built(Longitude(true, 0, 30, 0)) << QByteArray(":Sg 359*30:00#");
        // Plain subtraction would give 360 here; the result has to wrap to 0.
        QTest::newRow("east 0 is 0") << Built(Longitude(true, 0, 0, 0)) << QByteArray(":Sg 0*00:00#");
        QTest::newRow("east 180") << Built(Longitude(true, 180, 0, 0)) << QByteArray(":Sg 180*00:00#");
        // Minutes above 59 are carried before the subtraction: 10 degrees 75 minutes is 11*15:00,
        // and 360 less that is 348*45:00.
        QTest::newRow("east minutes carried") << Built(Longitude(true, 10, 75, 0)) << QByteArray(":Sg 348*45:00#");
        QTest::newRow("south latitude") << Latitude(true, 33, 52, 0) << QByteArray(":St -33*52:00#");
        // An integer 0 has no sign, so the minus has to come from the south flag and not from the
        // degrees.
        QTest::newRow("south below 1 degree") << Latitude(true, 0, 30, 0) << QByteArray(":St -0*30:00#");
        QTest::newRow("north latitude") << Latitude(false, 45, 5, 9) << QByteArray(":St 45*05:09#");
        QTest::newRow("dec negative") << TargetDec(-5, 7, 9) << QByteArray(":Sd -05*07:09#");
        QTest::newRow("dec zero is plus") << TargetDec(0, 0, 0) << QByteArray(":Sd +00*00:00#");
        QTest::newRow("dec pole") << TargetDec(90, 0, 0) << QByteArray(":Sd +90*00:00#");
        // This overload takes the sign as a flag, because the plain form cannot express -00.
        QTest::newRow("dec south flag keeps -00") << TargetDec(true, 0, 30, 0) << QByteArray(":Sd -00*30:00#");
        // With the flag set, degrees that are already negative count by their magnitude, so the
        // text has one minus and not two.
        QTest::newRow("dec south flag, signed degrees") << TargetDec(true, -22, 0, 52) << QByteArray(":Sd -22*00:52#");
        QTest::newRow("dec north flag") << TargetDec(false, 22, 0, 52) << QByteArray(":Sd +22*00:52#");
        QTest::newRow("az 180") << TargetAz(180, 0, 0) << QByteArray(":Sz +180*00:00#");
        // Before, the magnitude of the most negative int overflowed (undefined behaviour).
        QTest::newRow("dec most negative int") << TargetDec(INT_MIN, 0, 0) << QByteArray(":Sd -2147483648*00:00#");
        QTest::newRow("alt negative") << TargetAlt(-12, 59, 59) << QByteArray(":Sa -12*59:59#");
        QTest::newRow("target ra") << TargetRa(5, 4, 3, 2) << QByteArray(":Sr 05:04:03.2#");
        QTest::newRow("target ra last second") << TargetRa(23, 59, 59, 9) << QByteArray(":Sr 23:59:59.9#");
        QTest::newRow("gmt offset") << GmtOffset(5, 0) << QByteArray(":SG 05:00.0#");
        // The hours fill two characters with the sign counted in: 5 becomes 05, while -3 is
        // already wide enough.
        QTest::newRow("gmt offset negative") << GmtOffset(-3, 30) << QByteArray(":SG -3:30.0#");
        QTest::newRow("backlash 15") << RaBacklash(15) << QByteArray(":Br 0*00:15#");
        // The argument is in seconds: 3725 is 3600 + 2 * 60 + 5, sent as 1*02:05. The hours are
        // not padded.
        QTest::newRow("backlash 3725") << DecBacklash(3725) << QByteArray(":Bd 1*02:05#");
        QTest::newRow("backlash 0") << DecBacklash(0) << QByteArray(":Bd 0*00:00#");
        QTest::newRow("ra rate negative") << Built(RaRate(-0.25)) << QByteArray(":RR -0.2500#");
        QTest::newRow("ra rate positive") << Built(RaRate(1.5)) << QByteArray(":RR +1.5000#");
        QTest::newRow("dec rate zero") << Built(DecRate(0.0)) << QByteArray(":RD +0.0000#");
        // The arithmetic may leave 0.1 off by a last binary digit; four decimals hide that.
        QTest::newRow("dec rate rounds") << Built(DecRate(0.1 / 15 * 15)) << QByteArray(":RD +0.1000#");
        // Before, minus zero was sent as ":RR +-0.0000#".
        QTest::newRow("ra rate minus zero") << Built(RaRate(-0.0)) << QByteArray(":RR +0.0000#");
        QTest::newRow("dec rate minus zero") << Built(DecRate(-0.0)) << QByteArray(":RD +0.0000#");
        // The sign has to follow the rounded value. Taken from the input, it would put a minus in
        // front of 0.0000.
        QTest::newRow("rounds to zero from below") << Built(RaRate(-0.00004)) << QByteArray(":RR +0.0000#");
        QTest::newRow("rounds away from zero") << Built(RaRate(-0.00006)) << QByteArray(":RR -0.0001#");
        // The double nearest to 1e52 lies just below it and prints with 52 digits before the
        // point. refusedValues() has the other side of the limit, 1e53.
        QTest::newRow("largest that fits")
            << Built(RaRate(1e52)) << QByteArray(":RR +9999999999999999932209486743616279764617084419440640.0000#");
        QTest::newRow("local time") << LocalTime(1, 2, 3, 4) << QByteArray(":SL 01:02:03.4#");
        QTest::newRow("date") << Date(1, 9, 5) << QByteArray(":SC 01/09/05#");
    }
    void commandTexts()
    {
        QFETCH(QByteArray, actual);
        QFETCH(QByteArray, expected);
        QCOMPARE(actual, expected);
    }

    // A value the command cannot carry is refused rather than sent garbled.
    // Before, NaN and infinities went out as ":RR nan#" / ":RR +inf#", huge
    // rates were cut without their "#", and an east longitude far past 180
    // degrees overflowed.
    void refusedValues_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("built");
        using namespace CommandText;
        QTest::newRow("rate NaN") << RaRate(kNaN);
        QTest::newRow("rate +inf") << RaRate(kInf);
        QTest::newRow("dec rate -inf") << DecRate(-kInf);
        QTest::newRow("rate one digit too long") << RaRate(1e53);
        QTest::newRow("rate largest double") << DecRate(DBL_MAX);
        QTest::newRow("rate most negative double") << RaRate(-DBL_MAX);
        // The limit applies to the whole angle, not just the degrees: 180*00:00 is accepted above,
        // and one second more is refused.
        QTest::newRow("east past 180") << Longitude(true, 180, 0, 1);
        QTest::newRow("east 181") << Longitude(true, 181, 0, 0);
        QTest::newRow("east largest int") << Longitude(true, INT_MAX, 0, 0);
        // The degrees are fine here, but INT_MAX minutes are about 128.8 billion seconds, too many
        // for a 32-bit int, so the sum needs a wider type before it is compared with the limit.
        QTest::newRow("east minutes overflow") << Longitude(true, 0, INT_MAX, INT_MAX);
        QTest::newRow("negative degrees") << Longitude(false, -1, 0, 0);
        // The total, one second short of 10 degrees, would be a valid angle, so each field has to
        // be checked for a negative value by itself.
        QTest::newRow("negative seconds") << Longitude(true, 10, 0, -1);
    }
    void refusedValues()
    {
        QFETCH(std::optional<QByteArray>, built);
        // The message argument reads the optional only when it holds a value; on failure it shows
        // the command that should have been refused.
        QVERIFY2(!built, built ? built->constData() : "");
    }

    // A refused rate queues nothing, keeps the last rate sent and leaves a
    // red line in the command log.
    void refusedRateIsLoggedNotQueued()
    {
        // Declared before the link, which keeps using it through the pointer, so that it is
        // destroyed after the link.
        CommandLog log;
        // A closed log drops its lines, and the refusals would then never reach the slot below.
        log.SetWindowOpen(true);
        QList<QPair<LogKind, QString>> lines;
        connect(&log, &CommandLog::LineAdded, this,
                [&](LogKind kind, const QString& line) {
                    // The accepted rate may leave lines of its own, so only errors are collected
                    // and the expected count stays at two.
                    if (kind == LogKind::Error)
                        lines.append({kind, line});
                });
        PtyPair pty;
        MountLink link(&log);
        QVERIFY(link.OpenMountDevice(pty.slavePath()));
        link.SendRaRate(0.5);
        link.SendRaRate(kNaN);
        link.SendDecRate(-kInf);
        // The refused NaN must not replace the 0.5 sent before it. No Dec rate was accepted, so
        // that one still has its starting value of 0.0.
        QCOMPARE(link.m_raRate, 0.5);
        QCOMPARE(link.m_decRate, 0.0);
        QVERIFY(link.Queue().empty()); // 0.5 went out at once
        // Log lines arrive through the event loop, so the count is polled, not read once.
        QTRY_COMPARE(lines.size(), 2);
        QCOMPARE(lines[0].first, LogKind::Error);
        QVERIFY2(lines[0].second.contains("ERR: 'Refused: RA rate nan cannot be sent'"), qPrintable(lines[0].second));
        QCOMPARE(lines[1].first, LogKind::Error);
        QVERIFY2(lines[1].second.contains("Dec rate -inf"), qPrintable(lines[1].second));
        QCOMPARE(log.TimeoutCount(), 0); // a refusal is not a time-out
    }

    // Tenths are rounded up from .930 on and carry into the next second,
    // minute, day and year.
    void timeAndDate_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<QByteArray>("date");
        // Month, day and two-digit year all differ (12, 15, 26), so swapped fields in :SC would
        // show.
        const QDate day(2026, 12, 15);
        // 950 ms rounds to ten tenths, which do not fit the single digit: they become .0 and one
        // more second, 56 to 57.
        QTest::newRow("rounds up into the next second")
            << QDateTime(day, QTime(12, 34, 56, 950), Qt::UTC) << 0
            << QByteArray(":SL 12:34:57.0#") << QByteArray(":SC 12/15/26#");
        QTest::newRow("just below rounding")
            << QDateTime(day, QTime(12, 34, 56, 929), Qt::UTC) << 0
            << QByteArray(":SL 12:34:56.9#") << QByteArray(":SC 12/15/26#");
        QTest::newRow("whole second")
            << QDateTime(day, QTime(0, 0, 0, 0), Qt::UTC) << 0
            << QByteArray(":SL 00:00:00.0#") << QByteArray(":SC 12/15/26#");
        // The date has to come from the rounded time. Taken from the unrounded one, it would pair
        // 00:00:00.0 with 12/31/26, a full day behind.
        QTest::newRow("carry into the new year")
            << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 990), Qt::UTC) << 0
            << QByteArray(":SL 00:00:00.0#") << QByteArray(":SC 01/01/27#");
        // The offset is in seconds, so 90 moves the clock by 1 minute 30 seconds.
        QTest::newRow("offset forwards")
            << QDateTime(day, QTime(12, 0, 0, 0), Qt::UTC) << 90
            << QByteArray(":SL 12:01:30.0#") << QByteArray(":SC 12/15/26#");
        // The offset moves time and date together: 20 seconds back from 00:00:10 is 23:59:50 on
        // the 14th.
        QTest::newRow("offset backwards over midnight")
            << QDateTime(day, QTime(0, 0, 10, 0), Qt::UTC) << -20
            << QByteArray(":SL 23:59:50.0#") << QByteArray(":SC 12/14/26#");
    }
    void timeAndDate()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, offset);
        QFETCH(QByteArray, time);
        QFETCH(QByteArray, date);
        // The rows are in UTC and the builder works in local time; they agree because
        // initTestCase() set the zone to UTC.
        const auto point = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(now.toMSecsSinceEpoch()));
        const auto commands = CommandText::TimeAndDate(point, offset);
        QCOMPARE(commands.localTime, time);
        QCOMPARE(commands.date, date);
    }

    void gainQueries()
    {
        QByteArray all;
        for (char byte : kGainQueryBytes)
            all += GainQueryCommand(byte);
        // Six queries of four bytes each make the 24. They are joined before the comparison, so
        // their order counts too.
        QCOMPARE(all, QByteArray(":G\x10#:G\x04#:G\x17#:G\x12#:G\x05#:G\x15#", 24));
    }

    // The rate builders keep the value sent for later use.
    void offsetRatesRemembered()
    {
        // No device is open, yet both rates must be stored: remembering a rate does not depend on
        // its being sent.
        MountLink link;
        link.SendRaRate(-0.25);
        link.SendDecRate(1.5);
        QCOMPARE(link.m_raRate, -0.25);
        QCOMPARE(link.m_decRate, 1.5);
    }
};

QTEST_GUILESS_MAIN(TestMountCommands)
#include "tst_mountcommands.moc"
