// Reading position, pier-side and sidereal-time replies and the status texts.

#include "link/MountCommands.h"
#include "link/MountStatus.h"

#include <QtTest>

// Lets the nested enum be stored in the QVariant behind the kind columns.
Q_DECLARE_METATYPE(ReplyReading::Kind)

class TestMountStatus : public QObject {
    Q_OBJECT
private slots:
    void raReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<ReplyReading::Kind>("kind");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QList<int>>("stored"); // h m s t, empty: unchanged
        QTest::newRow("full") << QByteArray("12:34:56.7") << ReplyReading::Accepted
                              << "RA = 12 34 56.7" << QList<int>{12, 34, 56, 7};
        QTest::newRow("short form") << QByteArray("12:34.5") << ReplyReading::Accepted
                                    << "RA = 12 34 00.0" << QList<int>{12, 34, 0, 0};
        QTest::newRow("midnight") << QByteArray("00:00:00.0") << ReplyReading::Accepted
                                  << "RA = 00 00 00.0" << QList<int>{0, 0, 0, 0};
        QTest::newRow("last second") << QByteArray("23:59:59.9") << ReplyReading::Accepted
                                     << "RA = 23 59 59.9" << QList<int>{23, 59, 59, 9};
        QTest::newRow("hour 24 is void") << QByteArray("24:00:00.0") << ReplyReading::Void << ""
                                         << QList<int>{};
        QTest::newRow("minute 60 is void") << QByteArray("10:60:00.0") << ReplyReading::Void << ""
                                           << QList<int>{};
        QTest::newRow("second 60 is void") << QByteArray("10:00:60.0") << ReplyReading::Void << ""
                                           << QList<int>{};
        QTest::newRow("negative hour is void") << QByteArray("-1:00:00.0") << ReplyReading::Void
                                               << "" << QList<int>{};
        // Before, an unreadable reply was shown as it came: "ó±03:28:01.0".
        QTest::newRow("text") << QByteArray("BAD") << ReplyReading::Unreadable << "RA = unknown" << QList<int>{};
        QTest::newRow("stray bytes before") << QByteArray("\xf3\xb1" "03:28:01.0") << ReplyReading::Unreadable
                                            << "RA = unknown" << QList<int>{};
        QTest::newRow("stray letter after") << QByteArray("03:28:01.0G") << ReplyReading::Unreadable
                                            << "RA = unknown" << QList<int>{};
        QTest::newRow("empty") << QByteArray("") << ReplyReading::Unreadable << "" << QList<int>{};
        QTest::newRow("blank stays blank") << QByteArray(" ") << ReplyReading::Unreadable << " " << QList<int>{};
        QTest::newRow("three numbers") << QByteArray("12:34:56") << ReplyReading::Unreadable
                                       << "RA = unknown" << QList<int>{};
        QTest::newRow("one number") << QByteArray("12") << ReplyReading::Unreadable << "RA = unknown"
                                    << QList<int>{};
        QTest::newRow("tenths unchecked") << QByteArray("01:02:03.45") << ReplyReading::Accepted
                                          << "RA = 01 02 03.45" << QList<int>{1, 2, 3, 45};
        // Before, a number past an int wrapped: "1:4294967296" was taken as 01 00 00.0.
        QTest::newRow("minutes past an int") << QByteArray("1:4294967296") << ReplyReading::Unreadable
                                             << "RA = unknown" << QList<int>{};
        QTest::newRow("three-digit minutes") << QByteArray("12:034:00.0") << ReplyReading::Unreadable
                                             << "RA = unknown" << QList<int>{};
        QTest::newRow("three-digit tenths") << QByteArray("01:02:03.456") << ReplyReading::Unreadable
                                            << "RA = unknown" << QList<int>{};
        QTest::newRow("long hours in short form") << QByteArray("00012:34") << ReplyReading::Unreadable
                                                  << "RA = unknown" << QList<int>{};
    }
    void raReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(ReplyReading::Kind, kind);
        QFETCH(QString, pane);
        QFETCH(QList<int>, stored);
        MountStatus status;
        status.ra = RaValue{1, 1, 1, 1};
        const ReplyReading reading = status.ApplyRaReply(reply);
        QCOMPARE(reading.kind, kind);
        QCOMPARE(reading.paneText, pane);
        if (stored.isEmpty()) {
            QCOMPARE(status.ra->hours, 1); // untouched
        } else {
            QCOMPARE(QList<int>({status.ra->hours, status.ra->minutes, status.ra->seconds, status.ra->tenths}),
                     stored);
        }
    }

    void decReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<ReplyReading::Kind>("kind");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<bool>("south");
        QTest::newRow("north") << QByteArray("+05*30:15") << ReplyReading::Accepted << "Dec = +05 30 15" << false;
        QTest::newRow("south") << QByteArray("-05*30:15") << ReplyReading::Accepted << "Dec = -5 30 15" << true;
        QTest::newRow("south below 1") << QByteArray("-00*30:15") << ReplyReading::Accepted << "Dec = -00 30 15" << true;
        QTest::newRow("blank before sign") << QByteArray(" -00*30:15") << ReplyReading::Accepted << "Dec = -00 30 15" << true;
        QTest::newRow("south far") << QByteArray("-45*00:00") << ReplyReading::Accepted << "Dec = -45 00 00" << true;
        QTest::newRow("short form") << QByteArray("+12*34") << ReplyReading::Accepted << "Dec = +12 34 00" << false;
        QTest::newRow("pole") << QByteArray("+90*00:00") << ReplyReading::Accepted << "Dec = +90 00 00" << false;
        QTest::newRow("past pole") << QByteArray("+91*00:00") << ReplyReading::Void << "" << false;
        QTest::newRow("past south pole") << QByteArray("-91*00:00") << ReplyReading::Void << "" << false;
        QTest::newRow("minute 60") << QByteArray("+10*60:00") << ReplyReading::Void << "" << false;
        QTest::newRow("garbled") << QByteArray("x+10") << ReplyReading::Unreadable << "Dec = unknown" << false;
        QTest::newRow("stray bytes before") << QByteArray("\xb7\xf7+05*30:15") << ReplyReading::Unreadable
                                            << "Dec = unknown" << false;
        QTest::newRow("one number") << QByteArray("+10") << ReplyReading::Unreadable << "Dec = unknown" << false;
        // Before, degrees past an int wrapped and showed "Dec = +-1 00 00".
        QTest::newRow("degrees past an int") << QByteArray("9229223372037758070*0") << ReplyReading::Unreadable
                                             << "Dec = unknown" << false;
        QTest::newRow("three-digit degrees") << QByteArray("+090*00:00") << ReplyReading::Unreadable
                                             << "Dec = unknown" << false;
        QTest::newRow("three-digit seconds") << QByteArray("+10*00:001") << ReplyReading::Unreadable
                                             << "Dec = unknown" << false;
    }
    void decReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(ReplyReading::Kind, kind);
        QFETCH(QString, pane);
        QFETCH(bool, south);
        MountStatus status;
        const ReplyReading reading = status.ApplyDecReply(reply);
        QCOMPARE(reading.kind, kind);
        QCOMPARE(reading.paneText, pane);
        QCOMPARE(status.dec.has_value(), kind == ReplyReading::Accepted);
        if (status.dec)
            QCOMPARE(status.dec->south, south);
    }

    void altAzReplies()
    {
        MountStatus status;
        ReplyReading az = status.ApplyAzReply("180*30");
        QCOMPARE(az.paneText, QStringLiteral("Az = 180 30 00"));
        QCOMPARE(status.az->degrees, 180);
        QCOMPARE(status.az->seconds, 0);
        QCOMPARE(status.ApplyAzReply("5*01:02").paneText, QStringLiteral("Az =   5 01 02"));
        QCOMPARE(status.ApplyAltReply("-12*30:05").paneText, QStringLiteral("Alt = -12 30 05"));
        // No range check on Alt/Az; unreadable text is never shown.
        QCOMPARE(status.ApplyAltReply("99*99:99").kind, ReplyReading::Accepted);
        const ReplyReading bad = status.ApplyAzReply("junk");
        QCOMPARE(bad.kind, ReplyReading::Unreadable);
        QCOMPARE(bad.paneText, QStringLiteral("Az = unknown"));
        QCOMPARE(status.ApplyAltReply("\xff" "12*30:05").paneText, QStringLiteral("Alt = unknown"));
        QCOMPARE(status.az->degrees, 5);
        // Az degrees are three digits wide, Alt two; a longer field is unreadable.
        QCOMPARE(status.ApplyAzReply("359*59:59").kind, ReplyReading::Accepted);
        QCOMPARE(status.ApplyAzReply("4294967296*00").kind, ReplyReading::Unreadable);
        QCOMPARE(status.ApplyAltReply("+123*00:00").kind, ReplyReading::Unreadable);
        QCOMPARE(status.az->degrees, 359);
        QCOMPARE(status.alt->degrees, 99);
    }

    void pierSide_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("east");
        QTest::addColumn<QString>("pane");
        QTest::newRow("East") << QByteArray("East") << true << "Side = East";
        QTest::newRow("east") << QByteArray("east") << true << "Side = east";
        QTest::newRow("West") << QByteArray("West") << false << "Side = West";
        QTest::newRow("blank before") << QByteArray(" East") << true << "Side =  East";
        QTest::newRow("blank") << QByteArray(" ") << false << "Side =  ";
        // Before, "\xb7\xf7\xcdPWest" showed its bytes, and any reply not
        // beginning with "E" counted as west.
        QTest::newRow("stray bytes: unknown, side kept") << QByteArray("\xb7\xf7\xcdPWest") << true << "Side = unknown";
        QTest::newRow("other: unknown") << QByteArray("?") << true << "Side = unknown";
    }
    void pierSide()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, east);
        QFETCH(QString, pane);
        MountStatus status;
        status.PierSideEast = !east;
        if (pane.endsWith(QLatin1String("unknown")))
            status.PierSideEast = east; // kept as it was
        QCOMPARE(status.ApplyPierSideReply(reply), std::optional<QString>(pane));
        QCOMPARE(status.PierSideEast, east);
    }
    void emptyPierSideChangesNothing()
    {
        MountStatus status;
        status.PierSideEast = true;
        QVERIFY(!status.ApplyPierSideReply("").has_value());
        QVERIFY(status.PierSideEast);
    }

    void hourAngle_data()
    {
        QTest::addColumn<QList<int>>("lst");
        QTest::addColumn<QList<int>>("ra");
        QTest::addColumn<QString>("text");
        // The hour angle is sidereal time minus RA, folded into half a day either way: 1h - 23h is
        // -22h, and 24h more gives +2h.
        QTest::newRow("across midnight") << QList<int>{1, 0, 0, 0} << QList<int>{23, 0, 0, 0} << "HA = +02 00 00";
        // The 0.4 second in the RA makes this 11:59:59.6, which rounds to 12:00:00. Exactly 12h
        // keeps its plus sign and is not folded to -12.
        QTest::newRow("exactly 12h stays") << QList<int>{12, 0, 0, 0} << QList<int>{0, 0, 0, 4} << "HA = +12 00 00";
        // 59.5 seconds round up to 60, which has to carry through the minutes into the hour.
        QTest::newRow("rounds half up") << QList<int>{0, 59, 59, 5} << QList<int>{0, 0, 0, 0} << "HA = +01 00 00";
        // 10:00:00 - 11:30:15 is -1:30:15. The sign stands once in front, and the fields show
        // magnitudes.
        QTest::newRow("west negative") << QList<int>{10, 0, 0, 0} << QList<int>{11, 30, 15, 0} << "HA = -01 30 15";
        // 23h - 1h is 22h, more than half a day, so 24h is taken off and -2h remains.
        QTest::newRow("folds past 12h") << QList<int>{23, 0, 0, 0} << QList<int>{1, 0, 0, 0} << "HA = -02 00 00";
        QTest::newRow("zero") << QList<int>{5, 5, 5, 5} << QList<int>{5, 5, 5, 5} << "HA = +00 00 00";
    }
    void hourAngle()
    {
        QFETCH(QList<int>, lst);
        QFETCH(QList<int>, ra);
        QFETCH(QString, text);
        MountStatus status;
        // Both the sidereal time and the RA are needed; the test adds them one at a time and
        // expects no text until both are there.
        QVERIFY(!status.HourAngle());
        status.lst = RaValue{lst[0], lst[1], lst[2], lst[3]};
        QVERIFY(!status.HourAngle());
        status.ra = RaValue{ra[0], ra[1], ra[2], ra[3]};
        QCOMPARE(status.HourAngle(), std::optional<QString>(text));
    }

    void siderealTime()
    {
        MountStatus status;
        QVERIFY(!status.AdvanceSiderealTime()); // unknown until read
        QVERIFY(!status.ApplySiderealReply("12:00:00")); // four numbers or nothing
        // Hours past 23 are folded, not refused: 25 - 24 is 1. The pane leaves out the tenths.
        QCOMPARE(status.ApplySiderealReply("25:10:20.3"), std::optional<QString>("LST = 01 10 20"));
        QCOMPARE(status.ApplySiderealReply("23:59:59.0"), std::optional<QString>("LST = 23 59 59"));
        // One call adds one second; here it carries through all three fields and wraps the day to
        // zero.
        QCOMPARE(status.AdvanceSiderealTime(), std::optional<QString>("LST = 00 00 00"));
        status.lst = RaValue{4, 59, 59, 0};
        QCOMPARE(status.AdvanceSiderealTime(), std::optional<QString>("LST = 05 00 00"));
        // Connecting again must forget the old clock, or it would go on counting from a time read
        // in the previous session.
        status.ResetOnConnect();
        QVERIFY(!status.AdvanceSiderealTime());
    }

    // Before, "10:60:00.0" showed "LST = 10 60 00" and the hour angle
    // "HA = -24622 30 50", and a seconds field of 2147483647 overflowed when
    // the clock advanced it. An out-of-range field leaves the clock as it was.
    void siderealReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("pane"); // empty: refused
        QTest::newRow("in range") << QByteArray("10:20:30.4") << "LST = 10 20 30";
        // 99 hours fold to 3, since 4 * 24 is 96. Only the hours are folded; minutes and seconds
        // must be in range already.
        QTest::newRow("hours folded") << QByteArray("99:59:59.9") << "LST = 03 59 59";
        QTest::newRow("minute 60") << QByteArray("10:60:00.0") << "";
        QTest::newRow("second 60") << QByteArray("10:00:60.0") << "";
        QTest::newRow("negative hours") << QByteArray("-1:00:00.0") << "";
        QTest::newRow("negative minutes") << QByteArray("10:-5:00.0") << "";
        QTest::newRow("negative tenths") << QByteArray("10:00:00.-1") << "";
        QTest::newRow("seconds past an int") << QByteArray("10:00:2147483647.0") << "";
        // 100 would fold to 4, but the field is one digit too long and is refused before its value
        // matters.
        QTest::newRow("three-digit hours") << QByteArray("100:00:00.0") << "";
    }
    void siderealReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, pane);
        MountStatus status;
        // The hour angle needs an RA; with 2h, any damage to the clock would also show there.
        status.ra = RaValue{2, 0, 0, 0};
        status.lst = RaValue{5, 6, 7, 0};
        const auto shown = status.ApplySiderealReply(reply);
        if (pane.isEmpty()) {
            QVERIFY(!shown);
            // One second past the 05:06:07 set above, which proves that the refused reply changed
            // no field.
            QCOMPARE(status.AdvanceSiderealTime(), std::optional<QString>("LST = 05 06 08"));
            // Has to follow the advance: 05:06:08 minus the RA of 2h is 3:06:08.
            QCOMPARE(status.HourAngle(), std::optional<QString>("HA = +03 06 08"));
        } else {
            QCOMPARE(shown, std::optional<QString>(pane));
        }
    }

    void uninitializedMount()
    {
        MountStatus status;
        QVERIFY(!status.LooksUninitialized());
        status.ApplyRaReply("00:00:00.0");
        QVERIFY(!status.LooksUninitialized()); // no Dec yet
        // An RA of zero together with a Dec at either pole is the pattern looked for; the south
        // pole is tried next.
        status.ApplyDecReply("+90*00:00");
        QVERIFY(status.LooksUninitialized());
        status.ApplyDecReply("-90*00:00");
        QVERIFY(status.LooksUninitialized());
        // The Dec is still at the pole, so a single minute of RA is enough to end the suspicion.
        status.ApplyRaReply("00:01:00.0");
        QVERIFY(!status.LooksUninitialized());
    }

    void replyIsClean_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("clean"); // 1 clean, 0 not, -1 not examined
        QTest::newRow("RA") << int(ASKING_MOUNT_RA) << QByteArray("12:34:56.7") << 1;
        QTest::newRow("RA short form") << int(ASKING_MOUNT_RA) << QByteArray("12:34.5") << 1;
        QTest::newRow("RA out of range is still in form") << int(ASKING_MOUNT_RA) << QByteArray("24:00:00.0") << 1;
        QTest::newRow("RA stray bytes") << int(ASKING_MOUNT_RA) << QByteArray("\xf3\xb1" "03:28:01.0") << 0;
        QTest::newRow("RA printable stray") << int(ASKING_MOUNT_RA) << QByteArray("G03:28:01.0") << 0;
        QTest::newRow("RA empty") << int(ASKING_MOUNT_RA) << QByteArray() << 0;
        QTest::newRow("LST") << int(ASKING_MOUNT_SIDEREAL) << QByteArray("10:20:30.4") << 1;
        QTest::newRow("zone offset") << int(ASKING_MOUNT_TIMEZONE) << QByteArray("-05:00:00") << 1;
        QTest::newRow("Dec") << int(ASKING_MOUNT_DEC) << QByteArray("-05*30:15") << 1;
        QTest::newRow("Dec stray") << int(ASKING_MOUNT_DEC) << QByteArray("\x7f-05*30:15") << 0;
        QTest::newRow("Az") << int(ASKING_MOUNT_AZ) << QByteArray("359*59:59") << 1;
        QTest::newRow("longitude") << int(ASKING_MOUNT_LONGITUDE) << QByteArray("120*00:00") << 1;
        QTest::newRow("side") << int(ASKING_MOUNT_SIDE) << QByteArray("West") << 1;
        QTest::newRow("side stray") << int(ASKING_MOUNT_SIDE) << QByteArray("\xb7\xf7\xcdPWest") << 0;
        QTest::newRow("version") << int(ASKING_MOUNT_VERSION) << QByteArray("G") << 1;
        QTest::newRow("version stray") << int(ASKING_MOUNT_VERSION) << QByteArray("\xff\xb8G") << 0;
        QTest::newRow("version control byte") << int(ASKING_MOUNT_VERSION) << QByteArray("\x05G") << 0;
        QTest::newRow("acknowledgement not examined") << int(ASKING_MOUNT_EXPECTING_1) << QByteArray("\xff") << -1;
    }
    void replyIsClean()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, reply);
        QFETCH(int, clean);
        const std::optional<bool> found = ReplyIsClean(state, reply);
        QCOMPARE(found ? int(*found) : -1, clean);
    }

    // Before, a garbled version reply went into the firmware box as it came,
    // and guiding chose its mode from stray bytes.
    void versionReply()
    {
        QCOMPARE(ReadVersionReply("G"), QStringLiteral("G"));
        QCOMPARE(ReadVersionReply("VCP4-P01-01"), QStringLiteral("VCP4-P01-01"));
        QCOMPARE(ReadVersionReply("\xff\xb8G"), QString());
        QCOMPARE(ReadVersionReply(" "), QString());
    }

    // The user hears once per connection, after a run of unusable replies;
    // a clean reply in between starts the count again, and replies that are
    // not examined neither count nor break the run.
    void noisyLine()
    {
        const QByteArray bad("\xf3\xb1" "03:28:01.0");
        const QByteArray good("03:28:01.0");
        NoisyLineWatch watch;
        auto feed = [&](uint32_t connection, int32_t state, const QByteArray& text) {
            const NoisyLineWatch::Verdict v = watch.OnReply(connection, state, text);
            return QString::fromLatin1(v.tellUser ? "tell" : v.unusable ? "bad" : "ok");
        };
        QStringList seen;
        seen << feed(1, ASKING_MOUNT_RA, bad) << feed(1, ASKING_MOUNT_DEC, "\xff+05*00:00")
             << feed(1, ASKING_MOUNT_RA, good) // run broken
             << feed(1, ASKING_MOUNT_RA, bad) << feed(1, ASKING_MOUNT_EXPECTING_1, "\xff")
             << feed(1, ASKING_MOUNT_SIDE, "\xb7West") << feed(1, ASKING_MOUNT_VERSION, "\xff\xb8G")
             << feed(1, ASKING_MOUNT_RA, bad) << feed(1, ASKING_MOUNT_RA, bad) << feed(1, ASKING_MOUNT_RA, bad);
        QCOMPARE(seen, QStringList({"bad", "bad", "ok", "bad", "ok", "bad", "tell", "bad", "bad", "bad"}));
        // A new connection is told again.
        seen.clear();
        seen << feed(2, ASKING_MOUNT_RA, bad) << feed(2, ASKING_MOUNT_RA, bad) << feed(2, ASKING_MOUNT_RA, bad);
        QCOMPARE(seen, QStringList({"bad", "bad", "tell"}));
    }

    // Binary and overlong replies are read without overrun.
    void hostileReplies()
    {
        MountStatus status;
        // The length is given because the data has a zero byte inside; without it the array would
        // end there and the rest would not be tested.
        const QByteArray binary("\x01\xff\x80:\x00:12", 7);
        QCOMPARE(status.ApplyRaReply(binary).kind, ReplyReading::Unreadable);
        // No separator and far more digits than any field may have.
        QCOMPARE(status.ApplyRaReply(QByteArray(300, '9')).kind, ReplyReading::Unreadable);
        // Only signs and no digit, so there is never a number to read.
        QVERIFY(status.ApplyDecReply(QByteArray(255, '-')).kind == ReplyReading::Unreadable);
    }
};

// The status logic needs no window, so a core application without a display is enough to run these
// tests.
QTEST_GUILESS_MAIN(TestMountStatus)
#include "tst_mountstatus.moc"
