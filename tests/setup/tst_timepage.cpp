// The Time page: clock and time-zone replies, the clock and delay commands
// at a moment the test chooses, the running clock display, and the
// time-zone fill.

#include "AppRig.h"
#include "NamedChild.h"

#include "link/MountCommands.h"
#include "setup/MountClock.h"
#include "setup/TimePage.h"
#include "setup/ZoneOffsetWatch.h"
#include "shell/FieldValidation.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// The process's time zone for the length of a scope.
class TimeZoneScope {
public:
    // Saves the old zone before setting the new one. tzset makes the C library read TZ again;
    // changing the variable alone may leave it with the old zone.
    explicit TimeZoneScope(const char* zone) : m_old(qgetenv("TZ")), m_hadOld(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Puts the zone back and has it read again. Scopes may be nested, since each restores what it
    // found.
    ~TimeZoneScope()
    {
        if (m_hadOld)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    // Needed because qgetenv gives empty bytes both for an unset TZ and for an empty one, and the
    // two don't mean the same: unset stands for the system's zone.
    bool m_hadOld;
};

// The text must end in "Z". Without it the time would be read as local time and would shift with
// the zone a test has set.
TimePoint Utc(const QString& isoWithMs)
{
    const QDateTime t = QDateTime::fromString(isoWithMs, Qt::ISODateWithMs);
    return TimePoint(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// The application on a scripted mount, with short ways to the Time page. The page exists before
// Connect, so a test can set its clock first.
struct TimeRig : AppRig {
    // The mount is prepared here, before a test can connect.
    explicit TimeRig(const QVariantMap& settings = {}) : AppRig(settings) { mount.AcceptSettings(); }
    CTimeDialog& time() { return *sheet().Page<CTimeDialog>(); }
    // Returns true once the poll timer runs, which shows that connecting is complete, and false
    // after five seconds without it.
    bool Connect()
    {
        page().OnConnect();
        return QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 5000);
    }
    void Visit() { sheet().Tabs()->setCurrentWidget(&time()); }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(time(), name); }
    // Everything queued before this call has reached the mount once it returns true.
    bool Barrier()
    {
        // The query waits its turn behind the commands already queued, so tests can check
        // afterwards that something was not sent. An earlier ":GC#" in the list would end the wait
        // at once.
        sheet().App().link().QueueCommandText(DELAYING_20_MSECS, ":GC#");
        return QTest::qWaitFor([&] { return mount.Commands().contains(":GC#"); }, 5000);
    }
    // Letter case counts: ":SG" finds the time-zone command but not ":Sg", which sets the
    // longitude.
    QList<QByteArray> Sent(const QByteArray& prefix)
    {
        QList<QByteArray> found;
        for (const QByteArray& c : mount.Commands())
            if (c.startsWith(prefix))
                found << c;
        return found;
    }
};

} // namespace

class TestTimePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }

    void mountTimeReply_data();
    void mountTimeReply();
    void clockRunsOn();
    void timeZoneReply_data();
    void timeZoneReply();
    void delaySeconds_data();
    void delaySeconds();
    void comparisonText_data();
    void comparisonText();
    void zoneOffsetQuestion_data();
    void zoneOffsetQuestion();
    void siderealTime();

    void offsetUnlikeThePcsIsAskedOnce();
    void siderealLineShowsAnHoursError();
    void siderealLineFollowsTheOffsetSent();

    void clockCommands_data();
    void clockCommands();
    void clockDisplayTicksWithTheTenths();
    void replyWithoutTenthsShownAsItCame();
    void timeZoneFilledFromOwnQuery();
    void timeZoneNotFilledFromOthersOrFocusedField();
    void meridianDelayKnownBeforeFirstVisit();
    void timeZoneRangeChecked_data();
    void timeZoneRangeChecked();
    void delayStoredOnFocusLoss();

    void daylightSavingWarning_data();
    void daylightSavingWarning();
    void timePageWarnsOfDaylightSaving();
    void startUpWritesOneDaylightSavingLine();
};

// A good reply has hours, minutes, seconds and one digit of tenths. The numbers in the bad rows
// are fillers and are not compared.
void TestTimePage::mountTimeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("good");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("s");
    QTest::addColumn<int>("t");
    QTest::newRow("23:59:59.5") << QByteArray("23:59:59.5") << true << 23 << 59 << 59 << 5;
    // Hours wrap instead of being refused, so 25 becomes 1. Minutes do not wrap: 60 is bad.
    QTest::newRow("hours modulo 24") << QByteArray("25:00:00.0") << true << 1 << 0 << 0 << 0;
    QTest::newRow("no tenths") << QByteArray("12:00:00") << false << 0 << 0 << 0 << 0;
    QTest::newRow("negative hours") << QByteArray("-1:00:00.0") << false << 0 << 0 << 0 << 0;
    QTest::newRow("minutes 60") << QByteArray("12:60:00.0") << false << 0 << 0 << 0 << 0;
    // Two digits of tenths are refused, not cut to the first one.
    QTest::newRow("tenths 10") << QByteArray("12:00:00.10") << false << 0 << 0 << 0 << 0;
    QTest::newRow("garbage") << QByteArray("ab:cd") << false << 0 << 0 << 0 << 0;
}

void TestTimePage::mountTimeReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, good);
    QFETCH(int, h);
    QFETCH(int, m);
    QFETCH(int, s);
    QFETCH(int, t);
    const auto time = ReadMountTimeReply(reply);
    QCOMPARE(time.has_value(), good);
    // A refused reply holds no value, so it may be read only in the good rows.
    if (good)
        QCOMPARE(*time, (ClockTime{h, m, s, t}));
}

void TestTimePage::clockRunsOn()
{
    // The carry runs through seconds, minutes and hours to 0, and the tenths stay 5, because a
    // whole second is added.
    QCOMPARE(AddOneSecond({23, 59, 59, 5}), (ClockTime{0, 0, 0, 5}));
    QCOMPARE(AddOneSecond({9, 59, 59, 0}), (ClockTime{10, 0, 0, 0}));
    QCOMPARE(AddOneSecond({9, 5, 58, 0}), (ClockTime{9, 5, 59, 0}));
    QCOMPARE(FormatClock({0, 0, 0, 0}), QStringLiteral("00:00:00"));
    // The first tick comes when the mount's next second begins: at 5 tenths, 1000 - 500 = 500 ms
    // are left. At 0 tenths a full second remains.
    QCOMPARE(FirstTickPeriodMs(5), 500);
    QCOMPARE(FirstTickPeriodMs(0), 1000);
}

// Accepted offsets have hours from -11 to 23 and minutes up to 59; the seconds may be missing. The
// shown form has no plus sign, plain hours and two digits for minutes.
void TestTimePage::timeZoneReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("good");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("-05:00:00") << QByteArray("-05:00:00") << true << -5 << 0 << "-5:00";
    QTest::newRow("+05:30:00") << QByteArray("+05:30:00") << true << 5 << 30 << "5:30";
    QTest::newRow("hours and minutes only") << QByteArray("23:59") << true << 23 << 59 << "23:59";
    QTest::newRow("-11") << QByteArray("-11:00:00.0") << true << -11 << 0 << "-11:00";
    QTest::newRow("24 out of range") << QByteArray("24:00:00") << false << 0 << 0 << "";
    // The range is not even on both sides: -12 is refused though 12 would fit.
    QTest::newRow("-12 out of range") << QByteArray("-12:00:00") << false << 0 << 0 << "";
    QTest::newRow("hours only") << QByteArray("5") << false << 0 << 0 << "";
    QTest::newRow("minutes 60") << QByteArray("05:60:00") << false << 0 << 0 << "";
}

void TestTimePage::timeZoneReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, good);
    const auto zone = ReadTimeZoneReply(reply);
    QCOMPARE(zone.has_value(), good);
    // Bad rows have nothing further to compare, and the value may not be read.
    if (!good)
        return;
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(QString, shown);
    QCOMPARE(*zone, (TimeZoneReading{hours, minutes}));
    QCOMPARE(FormatTimeZone(*zone), shown);
}

// Hours are multiplied by 3600 for the seconds, and the stored text has six decimals.
void TestTimePage::delaySeconds_data()
{
    QTest::addColumn<double>("hours");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("stored");
    QTest::newRow("1.5 h") << 1.5 << 5400 << "1.500000";
    QTest::newRow("-0.25 h") << -0.25 << -900 << "-0.250000";
    QTest::newRow("8 h") << 8.0 << 28800 << "8.000000";
    QTest::newRow("-8 h") << -8.0 << -28800 << "-8.000000";
    // -0.00028 * 3600 = -1.008, which must give -1. Rounding down would give -2.
    QTest::newRow("cut toward zero") << -0.00028 << -1 << "-0.000280";
    QTest::newRow("0") << 0.0 << 0 << "0.000000";
}

void TestTimePage::delaySeconds()
{
    QFETCH(double, hours);
    QFETCH(int, seconds);
    QFETCH(QString, stored);
    QCOMPARE(MeridianDelaySeconds(hours), seconds);
    QCOMPARE(FormatStoredDelay(hours), stored);
}

// The text gives mount time minus the PC's local time, in the zone of the row, and then the PC's
// own offset.
void TestTimePage::comparisonText_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("pcUtc");
    QTest::addColumn<ClockTime>("mount");
    QTest::addColumn<QString>("text");
    QTest::newRow("half a second ahead") << QByteArray("UTC") << "2021-03-03T21:07:05.500Z"
                                         << ClockTime{21, 7, 6, 0}
                                         << "Mount - PC: +0.5 s   (PC: UTC+00:00, standard time)";
    // 10:00 UTC is 12:00 in Berlin in summer, so a mount at 11:00 is 3600 seconds behind.
    QTest::newRow("an hour behind in summer") << QByteArray("Europe/Berlin") << "2021-07-01T10:00:00.000Z"
                                              << ClockTime{11, 0, 0, 0}
                                              << "Mount - PC: -3600.0 s   (PC: UTC+02:00, daylight saving time)";
    // The PC is at 23:59:59 local time and the mount at 00:00:01. The plain difference is -86398
    // seconds; the shorter way across midnight is +2.
    QTest::newRow("across midnight") << QByteArray("America/New_York") << "2021-01-01T04:59:59.000Z"
                                     << ClockTime{0, 0, 1, 0}
                                     << "Mount - PC: +2.0 s   (PC: UTC-05:00, standard time)";
}

void TestTimePage::comparisonText()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, pcUtc);
    QFETCH(ClockTime, mount);
    QFETCH(QString, text);
    // The zone must be set before the text is made, because the PC's local time and offset are
    // worked out inside the call.
    TimeZoneScope scope(zone.constData());
    QCOMPARE(ClockComparisonText(mount, Utc(pcUtc)), text);
}

void TestTimePage::zoneOffsetQuestion_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("pcUtc");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QStringList>("says"); // empty: no question
    const QString winter = QStringLiteral("2026-01-10T20:00:00.000Z");
    const QString summer = QStringLiteral("2026-07-01T20:00:00.000Z");
    // The mount counts west positive: the hours to add to local time for UTC.
    QTest::newRow("UTC, 0") << QByteArray("UTC") << winter << 0 << 0 << QStringList{};
    QTest::newRow("UTC, -5") << QByteArray("UTC") << winter << -5 << 0
                             << QStringList{"to send is -5 hours", "PC's own is 0 hours", "UTC+00:00", "5 hours off"};
    QTest::newRow("New York, 5") << QByteArray("America/New_York") << winter << 5 << 0 << QStringList{};
    QTest::newRow("New York, -5: east for west") << QByteArray("America/New_York") << winter << -5 << 0
                                                 << QStringList{"-5 hours", "+5 hours", "UTC-05:00", "10 hours off"};
    QTest::newRow("New York in summer, 5") << QByteArray("America/New_York") << summer << 5 << 0
                                           << QStringList{"+5 hours", "+4 hours", "1 hours off"};
    QTest::newRow("Kolkata, -5 30") << QByteArray("Asia/Kolkata") << winter << -5 << 30 << QStringList{};
    QTest::newRow("Kolkata, -5 0") << QByteArray("Asia/Kolkata") << winter << -5 << 0
                                   << QStringList{"-5 hours", "-5.5 hours", "0.5 hours off"};
}

void TestTimePage::zoneOffsetQuestion()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, pcUtc);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(QStringList, says);
    TimeZoneScope scope(zone.constData());
    const QString question = ZoneOffsetQuestion(hours, minutes, Utc(pcUtc));
    QCOMPARE(question.isEmpty(), says.isEmpty());
    for (const QString& text : says)
        QVERIFY2(question.contains(text), qPrintable(question + "\n-- lacks: " + text));
}

void TestTimePage::siderealTime()
{
    // Greenwich mean sidereal time at 2000-01-01 12:00 UTC is 18:41:50.5.
    const TimePoint j2000 = Utc("2000-01-01T12:00:00.000Z");
    QVERIFY(std::fabs(GreenwichSiderealHours(j2000) - (18 + 41 / 60.0 + 50.55 / 3600)) < 0.5 / 3600);
    // A sidereal day later by the clock: 3 min 56 s earlier by the Sun.
    const TimePoint nextDay = j2000 + std::chrono::seconds(86164);
    QVERIFY(std::fabs(GreenwichSiderealHours(nextDay) - GreenwichSiderealHours(j2000)) < 1.0 / 3600);
    QVERIFY(std::fabs(LocalSiderealHours(j2000, 120.0) - (GreenwichSiderealHours(j2000) - 8)) < 1e-9);
    QVERIFY(std::fabs(LocalSiderealHours(j2000, -90.0) - (GreenwichSiderealHours(j2000) + 6 - 24)) < 1e-9);
    // The line: both values and their difference.
    const double pc = LocalSiderealHours(j2000, 120.0);
    const int pcSeconds = int(std::lround(pc * 3600));
    const ClockTime ahead{(pcSeconds / 3600 + 5) % 24, pcSeconds / 60 % 60, pcSeconds % 60, 0};
    const QString line = SiderealComparisonText(ahead, 120.0, j2000);
    QVERIFY2(line.startsWith(QStringLiteral("LST mount %1, PC ").arg(FormatClock(ahead))), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral("at 120.00 W: mount - PC +5:00:00")), qPrintable(line));
    QVERIFY(SiderealComparisonText(ahead, std::nullopt, j2000).contains(QStringLiteral("not yet known")));
}

// Before: "-5" sent on a PC at UTC+00:00 went out without a word.
void TestTimePage::offsetUnlikeThePcsIsAskedOnce()
{
    TimeZoneScope scope("UTC");
    TimeRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    QTRY_COMPARE(rig.Field("mountTimeZone")->text(), QStringLiteral("5:00")); // filled before we type
    rig.Field("tzHours")->setText("-5");
    rig.Field("tzMinutes")->setText("0");
    rig.boxes.Answer(QMessageBox::No);
    rig.time().OnSetTimeZone();
    QCOMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY2(rig.boxes.Texts().first().contains(QStringLiteral("-5 hours")), qPrintable(rig.boxes.Texts().first()));
    QVERIFY(rig.boxes.Texts().first().contains(QStringLiteral("PC's own is 0 hours")));
    QVERIFY(rig.Barrier());
    QVERIFY(rig.Sent(":SG").isEmpty()); // "No": nothing sent
    rig.boxes.Answer(QMessageBox::Yes);
    rig.mount.SetReply(":GG#", "-05:00:00#"); // the mount then tells what it was sent
    rig.time().OnSetTimeZone();
    QTRY_COMPARE(rig.Sent(":SG"), QList<QByteArray>{":SG -5:00.0#"});
    QTRY_COMPARE(rig.Field("mountTimeZone")->text(), QStringLiteral("-5:00"));
    rig.time().OnSetTimeZone(); // confirmed: not asked again
    QTRY_COMPARE(rig.Sent(":SG").size(), 2);
    QCOMPARE(rig.boxes.Texts().size(), 2);
    // The PC's own offset: no question.
    rig.Field("tzHours")->setText("0");
    rig.mount.SetReply(":GG#", "+00:00:00#");
    rig.time().OnSetTimeZone();
    QTRY_COMPARE(rig.Sent(":SG").size(), 3);
    QCOMPARE(rig.boxes.Texts().size(), 2);
}

// Before: the mount's sidereal time 5 hours off still showed "Mount - PC: +0.0 s".
void TestTimePage::siderealLineShowsAnHoursError()
{
    TimeZoneScope scope("UTC");
    const TimePoint now = Utc("2026-01-10T20:00:00.000Z");
    const int pc = int(std::lround(LocalSiderealHours(now, 120.0) * 3600)) + 5 * 3600;
    TimeRig rig;
    rig.mount.SetReply(":GS#", QByteArray(QString::asprintf("%02d:%02d:%02d.0#", pc / 3600 % 24, pc / 60 % 60, pc % 60).toLatin1()));
    rig.mount.SetReply(":Gg#", "120*00:00#");
    rig.mount.SetReply(":Gt#", "+45*00:00#");
    rig.mount.SetReply(":GL#", "20:00:00.0#");
    rig.time().SetClock([&] { return now; });
    QVERIFY(rig.Connect());
    QTRY_VERIFY(rig.sheet().Status().lst.has_value());
    rig.Visit();
    auto* line = Child<QLabel>(rig.time(), "clockComparison");
    // The site and the sidereal time are asked after the clock: the line is
    // whole once the last of them is in.
    QTRY_VERIFY2(line->text().contains(QStringLiteral("at 120.00 W: mount - PC +5:00:")), qPrintable(line->text()));
    QVERIFY2(line->text().startsWith(QStringLiteral("Mount - PC: +0.0 s")), qPrintable(line->text()));
}

// Before: after "-5" went out the line still compared the sidereal time the
// status bar had counted on from the last poll (up to a minute before), so
// the 5 hours did not show until the page was visited again.
void TestTimePage::siderealLineFollowsTheOffsetSent()
{
    TimeZoneScope scope("UTC");
    const TimePoint now = Utc("2026-01-10T20:00:00.000Z");
    const int pc = int(std::lround(LocalSiderealHours(now, 120.0) * 3600));
    const auto lst = [](int seconds) {
        seconds = (seconds % 86400 + 86400) % 86400;
        return QByteArray(QString::asprintf("%02d:%02d:%02d.0#", seconds / 3600, seconds / 60 % 60, seconds % 60).toLatin1());
    };
    TimeRig rig;
    rig.mount.SetReply(":GS#", lst(pc));
    rig.mount.SetReply(":Gg#", "120*00:00#");
    rig.mount.SetReply(":Gt#", "+45*00:00#");
    rig.mount.SetReply(":GL#", "20:00:00.0#");
    rig.mount.SetReply(":GG#", "+00:00:00#");
    rig.time().SetClock([&] { return now; });
    QVERIFY(rig.Connect());
    rig.Visit();
    auto* line = Child<QLabel>(rig.time(), "clockComparison");
    QTRY_VERIFY2(line->text().contains(QStringLiteral("mount - PC +0:00:00")), qPrintable(line->text()));
    // The mount takes "-5": its sidereal time is now 5 hours ahead.
    rig.mount.SetReply(":GS#", lst(pc + 5 * 3600));
    rig.mount.SetReply(":GG#", "-05:00:00#");
    rig.Field("tzHours")->setText("-5");
    rig.Field("tzMinutes")->setText("0");
    rig.boxes.Answer(QMessageBox::Yes);
    rig.time().OnSetTimeZone();
    QTRY_VERIFY2(line->text().contains(QStringLiteral("mount - PC +5:00:00")), qPrintable(line->text()));
}

// Each row fixes the PC's moment and zone and gives the two commands expected. The date always
// belongs to the moment sent, after rounding and delay, and not to the PC's own date.
void TestTimePage::clockCommands_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("pcUtc");
    QTest::addColumn<QString>("delay"); // empty: "Set Time to PC Time"
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<QByteArray>("date");
    // This row and the next mark where the tenths change: .925 goes out as .9, while .935 already
    // goes to the next full second.
    QTest::newRow(".925 rounds down") << QByteArray("UTC") << "2021-03-03T21:07:05.925Z" << ""
                                      << QByteArray(":SL 21:07:05.9#") << QByteArray(":SC 03/03/21#");
    QTest::newRow(".935 rounds up") << QByteArray("UTC") << "2021-03-03T21:07:05.935Z" << ""
                                    << QByteArray(":SL 21:07:06.0#") << QByteArray(":SC 03/03/21#");
    // Rounding up carries the time over midnight, so the date must move to 1 January with it.
    QTest::newRow("new year") << QByteArray("UTC") << "2021-12-31T23:59:59.935Z" << ""
                              << QByteArray(":SL 00:00:00.0#") << QByteArray(":SC 01/01/22#");
    // 02:07:05 UTC on 4 March is 21:07:05 on 3 March in New York, which is UTC-5 then.
    QTest::newRow("local time, not UTC") << QByteArray("America/New_York") << "2021-03-04T02:07:05.000Z" << ""
                                         << QByteArray(":SL 21:07:05.0#") << QByteArray(":SC 03/03/21#");
    // 20:00 plus 8 hours is 28:00, so 04:00 on the following day.
    QTest::newRow("delay 8 h") << QByteArray("UTC") << "2021-03-03T20:00:00.000Z" << "8"
                               << QByteArray(":SL 04:00:00.0#") << QByteArray(":SC 03/04/21#");
    // 05:00 minus 8 hours falls on the day before, at 21:00.
    QTest::newRow("delay -8 h") << QByteArray("UTC") << "2021-03-03T05:00:00.000Z" << "-8"
                                << QByteArray(":SL 21:00:00.0#") << QByteArray(":SC 03/02/21#");
    // A quarter of an hour back from 21:07:05 is 20:52:05.
    QTest::newRow("delay -0.25 h") << QByteArray("UTC") << "2021-03-03T21:07:05.000Z" << "-0.25"
                                   << QByteArray(":SL 20:52:05.0#") << QByteArray(":SC 03/03/21#");
    // 01:30 summer time; two hours later the clocks have gone back: 02:30 winter time.
    QTest::newRow("delay 2 h as daylight saving ends") << QByteArray("Europe/Berlin") << "2021-10-30T23:30:00.000Z"
                                                       << "2" << QByteArray(":SL 02:30:00.0#")
                                                       << QByteArray(":SC 10/31/21#");
}

// The zone scope is declared before the rig, so the application lives and ends within one zone. An
// empty delay chooses the plain PC time button, any other text the meridian delay.
void TestTimePage::clockCommands()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, pcUtc);
    QFETCH(QString, delay);
    QFETCH(QByteArray, time);
    QFETCH(QByteArray, date);
    TimeZoneScope scope(zone.constData());
    TimeRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    const TimePoint now = Utc(pcUtc);
    // Set before the command, which takes its moment from this function.
    rig.time().SetClock([now] { return now; });
    if (delay.isEmpty()) {
        rig.time().OnSetPcTime();
    } else {
        rig.Field("meridianDelay")->setText(delay);
        rig.time().OnSetMeridianDelay();
        QCOMPARE(rig.time().MeridianDelayHours(), delay.toDouble());
    }
    // The date is the later of the two, so once it is in, the time has been sent as well.
    QTRY_COMPARE(rig.Sent(":SC").size(), 1);
    QCOMPARE(rig.Sent(":SL"), QList<QByteArray>{time});
    QCOMPARE(rig.Sent(":SC"), QList<QByteArray>{date});
    // One copy of the list is used for both positions, so commands that arrive later can't shift
    // them.
    const QList<QByteArray> all = rig.mount.Commands();
    QCOMPARE(all.indexOf(date), all.indexOf(time) + 1); // time, then date, then the query
    // After the two settings the page asks for the mount's time once, to show what was really set.
    QTRY_COMPARE(rig.mount.Commands().mid(all.indexOf(date) + 1).count(":GL#"), 1);
}

// The display counts on by itself between replies. It starts from a reply with tenths and lines
// its ticks up with the mount's seconds.
void TestTimePage::clockDisplayTicksWithTheTenths()
{
    TimeRig rig;
    rig.mount.SetReply(":GL#", "23:59:59.5#");
    QVERIFY(rig.Connect());
    rig.Visit();
    QLineEdit* box = rig.Field("mountTime");
    QTRY_COMPARE(box->text(), QStringLiteral("23:59:59"));
    // The reply ended in .5, so the next second begins after 1000 - 500 ms.
    QCOMPARE(rig.time().ClockTimer().interval(), 500); // the mount's next second
    QVERIFY(!Child<QLabel>(rig.time(), "clockComparison")->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(box->text(), QStringLiteral("00:00:00"), 1500);
    // The short period is used for the first tick only. If it stayed at 500 the clock would run at
    // double speed.
    QCOMPARE(rig.time().ClockTimer().interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(box->text(), QStringLiteral("00:00:01"), 2000);

    // "Set Time to PC Time" clears the box, which stops the counting.
    rig.mount.SetReply(":GL#", "");
    rig.time().OnSetPcTime();
    QVERIFY(box->text().isEmpty());
    // Calls the tick directly, without waiting for a timer. With no time in the box there is
    // nothing to count from, so it must stay empty.
    rig.time().OnClockTimer();
    QVERIFY(box->text().isEmpty());
}

void TestTimePage::replyWithoutTenthsShownAsItCame()
{
    TimeRig rig;
    rig.mount.SetReply(":GL#", "12:00:00#");
    QVERIFY(rig.Connect());
    rig.Visit();
    QTRY_COMPARE(rig.Field("mountTime")->text(), QStringLiteral("12:00:00"));
    QVERIFY(!rig.time().ClockTimer().isActive());
    // Before, stray bytes were shown as they came.
    rig.time().OnMountTimeReply("\xff\xb8" "12:00:00.0");
    QCOMPARE(rig.Field("mountTime")->text(), QStringLiteral("unknown"));
    // Before, the note under the delay had two blanks after "Positive".
    QStringList notes;
    for (const QLabel* label : rig.time().findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("flip point")))
            notes << label->text();
    QCOMPARE(notes, QStringList{"Positive hours shifts mount flip point East."});
}

void TestTimePage::timeZoneFilledFromOwnQuery()
{
    // The stored offset of 3:15 differs from the reply in both parts, so the filling of each field
    // can be seen.
    TimeRig rig({{"Settings/TzHours", 3}, {"Settings/TzMinutes", 15}});
    rig.mount.SetReply(":GG#", "-05:00:00#");
    QVERIFY(rig.Connect());
    rig.Visit();
    QTRY_COMPARE(rig.Field("mountTimeZone")->text(), QStringLiteral("-5:00"));
    QCOMPARE(rig.Field("tzHours")->text(), QStringLiteral("-5"));
    QCOMPARE(rig.Field("tzMinutes")->text(), QStringLiteral("0"));
    // The fields now hold the mount's offset, but the user's stored one is still 3.
    QCOMPARE(QSettings().value("Settings/TzHours").toInt(), 3); // filling stores nothing

    // Unchecked: the box shows the reply, the fields stay.
    Child<QCheckBox>(rig.time(), "fillTzCheck")->click();
    QCOMPARE(QSettings().value("Settings/FillTzCheck").toInt(), 0);
    rig.Field("tzHours")->setText("7");
    rig.mount.SetReply(":GG#", "-04:00:00#");
    // Sends the offset in the fields and then asks the mount for its own, which is the query whose
    // reply is awaited here.
    rig.time().OnSetTimeZone();
    QTRY_COMPARE(rig.Field("mountTimeZone")->text(), QStringLiteral("-4:00"));
    QCOMPARE(rig.Field("tzHours")->text(), QStringLiteral("7"));
}

void TestTimePage::timeZoneNotFilledFromOthersOrFocusedField()
{
    // Before: the sheet's periodic ":GG#" reply replaced the offset the
    // user was typing.
    TimeRig rig;
    rig.mount.SetReply(":GG#", "-05:00:00#");
    QVERIFY(rig.Connect());
    rig.Visit();
    QTRY_COMPARE(rig.Field("tzHours")->text(), QStringLiteral("-5"));
    rig.Field("tzHours")->setText("2");
    rig.sheet().DispatchReply(ASKING_MOUNT_TIMEZONE, "+08:00:00"); // nobody on this page asked
    QCOMPARE(rig.Field("tzHours")->text(), QStringLiteral("2"));
    QCOMPARE(rig.Field("mountTimeZone")->text(), QStringLiteral("8:00"));

    // Its own query does not fill the field that has the focus.
    rig.sheet().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.sheet()));
    rig.Field("tzHours")->setFocus();
    QTRY_VERIFY(rig.Field("tzHours")->hasFocus());
    rig.mount.SetReply(":GG#", "-06:30:00#");
    rig.Field("tzMinutes")->setText("0");
    TimeZoneScope pcAtTheOffset("Etc/GMT+2"); // the PC's own offset: no question takes the focus
    rig.time().OnSetTimeZone(); // asks again
    QTRY_COMPARE(rig.Field("tzMinutes")->text(), QStringLiteral("30"));
    QCOMPARE(rig.Field("tzHours")->text(), QStringLiteral("2"));
}

// Neither rig connects or shows the page: the delay must be there as soon as the application is
// up. The scopes end the first application before the second starts.
void TestTimePage::meridianDelayKnownBeforeFirstVisit()
{
    // Before: the delay was 0 until the Time page had been shown once, so
    // go-to and sync skipped their warning after a restart.
    {
        TimeRig rig({{"Settings/MeridianDelay", "1.500000"}});
        QCOMPARE(rig.sheet().MeridianDelayHours(), 1.5);
    }
    {
        TimeRig rig({{"Settings/MeridianDelay", "12"}}); // out of range
        // A stored delay out of range counts as none, and is not cut to the nearest limit.
        QCOMPARE(rig.sheet().MeridianDelayHours(), 0.0);
    }
}

// Both values are the first ones outside the range of -11 to 23.
void TestTimePage::timeZoneRangeChecked_data()
{
    QTest::addColumn<QString>("hours");
    QTest::newRow("24") << "24";
    QTest::newRow("-12") << "-12";
}

void TestTimePage::timeZoneRangeChecked()
{
    QFETCH(QString, hours);
    TimeRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    QStringList prompts;
    // The prompt is caught in a local list, so the old function goes back before the first
    // comparison that could end the test.
    const auto previous = SetFieldPromptFunction([&](QWidget*, const QString& text) { prompts << text; });
    rig.Field("tzHours")->setText(hours);
    rig.time().OnSetTimeZone();
    SetFieldPromptFunction(previous);
    QCOMPARE(prompts, QStringList{"Please enter an integer between -11 and 23."});
    // Once the queue has drained, an empty result really means that the offset was not sent.
    QVERIFY(rig.Barrier());
    QVERIFY(rig.Sent(":SG").isEmpty());
}

// Leaving a field stores it without a button being pressed. The delay is stored with six decimals,
// and the sheet sees the new value at once.
void TestTimePage::delayStoredOnFocusLoss()
{
    TimeRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.Field("meridianDelay")->setText("1.5");
    rig.time().OnDelayFocusLoss();
    QCOMPARE(QSettings().value("Settings/MeridianDelay").toString(), QStringLiteral("1.500000"));
    QCOMPARE(rig.sheet().MeridianDelayHours(), 1.5);
    rig.Field("tzHours")->setText("-4");
    rig.time().OnTzHoursFocusLoss();
    QCOMPARE(QSettings().value("Settings/TzHours").toInt(), -4);
}

// One sending of the offset: when (UTC), the offset, and whether the user
// sent it from the Time page (else the unpark or the initialization).
struct Sending {
    // Must end in "Z", as Utc expects.
    QString utc;
    // Has the mount's sign, the hours to add to local time to get UTC: Berlin in winter, at
    // UTC+01:00, is -1.
    int hours;
    // Decides whether sending an unchanged offset counts as a fresh choice that ends the warning.
    bool userChoice;
};
// Lets the list be used as a column of test data. It must come after Sending is complete.
Q_DECLARE_METATYPE(QList<Sending>)

void TestTimePage::daylightSavingWarning_data()
{
    // The last column lists pieces the warning must contain, and not its full text, so a row names
    // just what it is about.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<Sending>>("sent");
    QTest::addColumn<QString>("nowUtc");
    QTest::addColumn<QStringList>("says"); // empty: no warning

    // Two moments on either side of the clock change, at the same hour of the day.
    const QString winter = "2026-01-10T20:00:00.000Z";
    const QString summer = "2026-07-01T20:00:00.000Z";
    QTest::newRow("never sent") << QByteArray("Europe/Berlin") << QList<Sending>{} << summer << QStringList{};
    QTest::newRow("sent in winter, winter now")
        << QByteArray("Europe/Berlin") << QList<Sending>{{winter, -1, true}} << "2026-02-20T20:00:00.000Z"
        << QStringList{};
    // Before, the warning gave the size of the change but not which way, nor the value to send.
    QTest::newRow("sent in winter, summer now")
        << QByteArray("Europe/Berlin") << QList<Sending>{{winter, -1, true}} << summer
        << QStringList{"the PC's clock is now at UTC+02:00, daylight saving time",
                       "last sent (10 Jan 2026) it was at UTC+01:00, standard time", "an hour off",
                       "by an hour (from -1:00 to -2:00)",
                       "\"Set Time Zone Offset\"", "\"Set Time to PC Time\""};
    // New York goes from UTC-04:00 to UTC-05:00, so the offset to send grows from 4:00 to 5:00.
    QTest::newRow("sent in summer, winter now")
        << QByteArray("America/New_York") << QList<Sending>{{summer, 4, true}} << "2026-11-20T20:00:00.000Z"
        << QStringList{"now at UTC-05:00, standard time", "(1 Jul 2026) it was at UTC-04:00, daylight saving time",
                       "(from 4:00 to 5:00)"};
    // An unpark repeats the offset without anyone having looked at it. The warning stays and still
    // gives the January date, the last time the value was chosen.
    QTest::newRow("the same offset re-sent by an unpark in summer still warns")
        << QByteArray("Europe/Berlin") << QList<Sending>{{winter, -1, true}, {summer, -1, false}} << summer
        << QStringList{"(10 Jan 2026)"};
    // A different offset counts even when the user did not send it from the page: going from -1 to
    // -2 makes up for the change.
    QTest::newRow("a corrected offset sent by the initialization")
        << QByteArray("Europe/Berlin") << QList<Sending>{{winter, -1, true}, {summer, -2, false}} << summer
        << QStringList{};
    // Here the user chose the same value in summer, so the comparison starts from that summer day.
    QTest::newRow("the user sends the same offset again in summer")
        << QByteArray("Europe/Berlin") << QList<Sending>{{winter, -1, true}, {summer, -1, true}} << summer
        << QStringList{};
    // The offset sent, -10:00, is not the zone's own of 10:30. The warning shifts the sent value
    // by the 30 minutes of the change, to -10:30, and does not replace it with -11:00.
    QTest::newRow("half an hour of daylight saving")
        << QByteArray("Australia/Lord_Howe") << QList<Sending>{{"2026-07-01T02:00:00.000Z", -10, true}}
        << "2026-01-10T02:00:00.000Z"
        << QStringList{"UTC+11:00", "UTC+10:30", "30 minutes off", "(from -10:00 to -10:30)"};
}

void TestTimePage::daylightSavingWarning()
{
    QFETCH(QByteArray, zone);
    QFETCH(QList<Sending>, sent);
    QFETCH(QString, nowUtc);
    QFETCH(QStringList, says);
    // Removes what an earlier row recorded; the row with nothing sent depends on this.
    QSettings().clear();
    TimeZoneScope scope(zone.constData());
    for (const Sending& sending : sent)
        ZoneOffsetWatch::RecordSent(sending.hours, 0, Utc(sending.utc), sending.userChoice);
    const QString warning = ZoneOffsetWatch::Warning(Utc(nowUtc));
    // A row with no pieces expects silence, so any text at all is a failure and is printed.
    if (says.isEmpty())
        QVERIFY2(warning.isEmpty(), qPrintable(warning));
    for (const QString& text : says)
        QVERIFY2(warning.contains(text), qPrintable(warning + "\n-- lacks: " + text));
}

void TestTimePage::timePageWarnsOfDaylightSaving()
{
    TimeZoneScope scope("Europe/Berlin");
    TimeRig rig;
    TimePoint now = Utc("2026-01-10T20:00:00.000Z");
    rig.time().SetClock([&] { return now; });
    QVERIFY(rig.Connect());
    rig.Visit();
    auto* line = Child<QLabel>(rig.time(), "clockComparison");
    rig.Field("tzHours")->setText("-1");
    rig.time().OnSetTimeZone();
    QTRY_VERIFY(rig.Sent(":SG").contains(":SG -1:00.0#"));

    // Winter: the line compares the clocks and says nothing more.
    rig.time().OnMountTimeReply("21:00:00.0");
    QVERIFY(!line->text().contains(QStringLiteral("Daylight saving")));

    // Summer: the same offset is an hour off.
    now = Utc("2026-07-01T20:00:00.000Z");
    rig.time().OnMountTimeReply("22:00:00.0");
    QVERIFY(line->text().startsWith(QStringLiteral("Mount - PC: +0.0 s   (PC: UTC+02:00, daylight saving time)\nLST ")));
    QVERIFY2(line->text().section(u'\n', 2).startsWith(QStringLiteral("Daylight saving: the PC's clock is now at UTC+02:00")),
             qPrintable(line->text()));
    // Only words: nothing was sent for it.
    QCOMPARE(rig.Sent(":SG").size(), 1);
    QCOMPARE(rig.Sent(":SL").size(), 0);

    // The user sends an offset: the warning goes.
    rig.Field("tzHours")->setText("-2");
    rig.time().OnSetTimeZone();
    QVERIFY(!line->text().contains(QStringLiteral("Daylight saving")));
    rig.time().OnMountTimeReply("22:00:01.0");
    QVERIFY(!line->text().contains(QStringLiteral("Daylight saving")));
}

void TestTimePage::startUpWritesOneDaylightSavingLine()
{
    TimeRig rig;
    // An offset sent at a time of year whose UTC offset is not today's.
    TimeZoneScope scope("Europe/Berlin");
    const TimePoint winter = Utc("2026-01-10T20:00:00.000Z");
    const TimePoint summer = Utc("2026-07-01T20:00:00.000Z");
    // The application uses the real date here, so the test picks the sample moment whose offset is
    // not today's. In winter it records the sending in July, in summer in January, and so there is
    // a change to warn of all year round.
    const auto today = ZoneOffsetWatch::PcOffsetAt(std::chrono::system_clock::now());
    ZoneOffsetWatch::RecordSent(-1, 0, today.seconds == ZoneOffsetWatch::PcOffsetAt(winter).seconds ? summer : winter,
                                true);
    QStringList lines;
    // Connected before Connect, so lines written while connecting are caught.
    connect(&rig.app->log(), &CommandLog::LineAdded, this, [&](LogKind, const QString& l) { lines << l; });
    rig.app->log().SetWindowOpen(true);
    QVERIFY(rig.Connect());
    // Poll seconds pass: still one line.
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().count(":GR#") >= 3, 5000);
    rig.app->log().SetWindowOpen(false);
    // Three polls have passed by now, so a line written with each poll would be counted more than
    // once.
    QCOMPARE(lines.filter(QStringLiteral("ERR: 'Daylight saving: the PC's clock is now at")).size(), 1);
    // The start only reports the change; it does not send a new offset.
    QCOMPARE(rig.Sent(":SG").size(), 0);
}

// Supplies main with a QApplication for the widgets, and the moc file is included because the test
// class is defined here.
QTEST_MAIN(TestTimePage)
#include "tst_timepage.moc"
