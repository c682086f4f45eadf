// Reading position, pier-side and sidereal-time replies and the status texts.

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
        // Accepted stores the value and returns the formatted pane text. Void means the numbers
        // could be read but lie out of range; its pane text is empty. Unreadable hands the reply
        // back as it came. The last two leave the stored value alone.
        QTest::addColumn<ReplyReading::Kind>("kind");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QList<int>>("stored"); // h m s t, empty: unchanged
        QTest::newRow("full") << QByteArray("12:34:56.7") << ReplyReading::Accepted
                              << "RA = 12 34 56.7" << QList<int>{12, 34, 56, 7};
        // The short form has only hours and minutes that count: the .5 is dropped, not turned into
        // 30 seconds, and seconds and tenths become 0.
        QTest::newRow("short form") << QByteArray("12:34.5") << ReplyReading::Accepted
                                    << "RA = 12 34 00.0" << QList<int>{12, 34, 0, 0};
        QTest::newRow("midnight") << QByteArray("00:00:00.0") << ReplyReading::Accepted
                                  << "RA = 00 00 00.0" << QList<int>{0, 0, 0, 0};
        QTest::newRow("last second") << QByteArray("23:59:59.9") << ReplyReading::Accepted
                                     << "RA = 23 59 59.9" << QList<int>{23, 59, 59, 9};
        // Together with the row before, this fixes the edge: 23 is the last hour taken, 24 the
        // first refused.
        QTest::newRow("hour 24 is void") << QByteArray("24:00:00.0") << ReplyReading::Void << ""
                                         << QList<int>{};
        QTest::newRow("minute 60 is void") << QByteArray("10:60:00.0") << ReplyReading::Void << ""
                                           << QList<int>{};
        QTest::newRow("second 60 is void") << QByteArray("10:00:60.0") << ReplyReading::Void << ""
                                           << QList<int>{};
        // The sign is read as part of the number, so this is a range failure and not unreadable
        // text.
        QTest::newRow("negative hour is void") << QByteArray("-1:00:00.0") << ReplyReading::Void
                                               << "" << QList<int>{};
        QTest::newRow("text") << QByteArray("BAD") << ReplyReading::Unreadable << "BAD" << QList<int>{};
        QTest::newRow("empty") << QByteArray("") << ReplyReading::Unreadable << "" << QList<int>{};
        // Only two or four numbers make a reply. Three fit neither form, even though each one is
        // in range.
        QTest::newRow("three numbers") << QByteArray("12:34:56") << ReplyReading::Unreadable
                                       << "12:34:56" << QList<int>{};
        QTest::newRow("one number") << QByteArray("12") << ReplyReading::Unreadable << "12"
                                    << QList<int>{};
        // The tenths may have two digits and are neither scaled nor limited: 45 is stored and
        // shown as it is.
        QTest::newRow("tenths unchecked") << QByteArray("01:02:03.45") << ReplyReading::Accepted
                                          << "RA = 01 02 03.45" << QList<int>{1, 2, 3, 45};
        // Before, a number past an int wrapped: "1:4294967296" was taken as 01 00 00.0.
        QTest::newRow("minutes past an int") << QByteArray("1:4294967296") << ReplyReading::Unreadable
                                             << "1:4294967296" << QList<int>{};
        // The length of the field counts, not its value: 034 would be a valid 34 but has one digit
        // too many. A length limit also keeps a field from growing past an int.
        QTest::newRow("three-digit minutes") << QByteArray("12:034:00.0") << ReplyReading::Unreadable
                                             << "12:034:00.0" << QList<int>{};
        QTest::newRow("three-digit tenths") << QByteArray("01:02:03.456") << ReplyReading::Unreadable
                                            << "01:02:03.456" << QList<int>{};
        QTest::newRow("long hours in short form") << QByteArray("00012:34") << ReplyReading::Unreadable
                                                  << "00012:34" << QList<int>{};
    }
    void raReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(ReplyReading::Kind, kind);
        QFETCH(QString, pane);
        QFETCH(QList<int>, stored);
        MountStatus status;
        // A known starting value, so that a refused reply can be seen to leave it unchanged.
        status.ra = RaValue{1, 1, 1, 1};
        const ReplyReading reading = status.ApplyRaReply(reply);
        QCOMPARE(reading.kind, kind);
        QCOMPARE(reading.paneText, pane);
        // An empty list stands for a refused reply, so the hours must still be the 1 set above.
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
        // Only read for accepted replies; in the refused rows the false is just a filler.
        QTest::addColumn<bool>("south");
        QTest::newRow("north") << QByteArray("+05*30:15") << ReplyReading::Accepted << "Dec = +05 30 15" << false;
        // Negative degrees are shown without padding, as -5, while positive ones get two digits,
        // as +05. The -00 in the next row is the exception.
        QTest::newRow("south") << QByteArray("-05*30:15") << ReplyReading::Accepted << "Dec = -5 30 15" << true;
        // -00 reads as the number 0, so the sign has to be taken from the text and kept in south;
        // otherwise the position would land north of the equator.
        QTest::newRow("south below 1") << QByteArray("-00*30:15") << ReplyReading::Accepted << "Dec = -00 30 15" << true;
        // The search for the sign has to skip leading blanks, or this would be taken for north.
        QTest::newRow("blank before sign") << QByteArray(" -00*30:15") << ReplyReading::Accepted << "Dec = -00 30 15" << true;
        QTest::newRow("south far") << QByteArray("-45*00:00") << ReplyReading::Accepted << "Dec = -45 00 00" << true;
        QTest::newRow("short form") << QByteArray("+12*34") << ReplyReading::Accepted << "Dec = +12 34 00" << false;
        // 90 degrees is the last value taken and 91 the first refused, on both sides of the
        // equator.
        QTest::newRow("pole") << QByteArray("+90*00:00") << ReplyReading::Accepted << "Dec = +90 00 00" << false;
        QTest::newRow("past pole") << QByteArray("+91*00:00") << ReplyReading::Void << "" << false;
        QTest::newRow("past south pole") << QByteArray("-91*00:00") << ReplyReading::Void << "" << false;
        QTest::newRow("minute 60") << QByteArray("+10*60:00") << ReplyReading::Void << "" << false;
        QTest::newRow("garbled") << QByteArray("x+10") << ReplyReading::Unreadable << "x+10" << false;
        QTest::newRow("one number") << QByteArray("+10") << ReplyReading::Unreadable << "+10" << false;
        // Before, degrees past an int wrapped and showed "Dec = +-1 00 00".
        QTest::newRow("degrees past an int") << QByteArray("9229223372037758070*0") << ReplyReading::Unreadable
                                             << "9229223372037758070*0" << false;
        // The value would be the valid 90; it is refused for the extra digit alone.
        QTest::newRow("three-digit degrees") << QByteArray("+090*00:00") << ReplyReading::Unreadable
                                             << "+090*00:00" << false;
        QTest::newRow("three-digit seconds") << QByteArray("+10*00:001") << ReplyReading::Unreadable
                                             << "+10*00:001" << false;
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
        // The status starts without a Dec, so a refused reply must leave it empty and not store
        // half-read numbers.
        QCOMPARE(status.dec.has_value(), kind == ReplyReading::Accepted);
        if (status.dec)
            QCOMPARE(status.dec->south, south);
    }

    void altAzReplies()
    {
        // One status serves the whole test, and later checks rely on values stored by earlier
        // replies, so the order of the calls matters.
        MountStatus status;
        ReplyReading az = status.ApplyAzReply("180*30");
        QCOMPARE(az.paneText, QStringLiteral("Az = 180 30 00"));
        QCOMPARE(status.az->degrees, 180);
        QCOMPARE(status.az->seconds, 0);
        // Az degrees are padded with blanks to three columns, so 5 gets two blanks in front;
        // minutes and seconds are padded with zeros.
        QCOMPARE(status.ApplyAzReply("5*01:02").paneText, QStringLiteral("Az =   5 01 02"));
        QCOMPARE(status.ApplyAltReply("-12*30:05").paneText, QStringLiteral("Alt = -12 30 05"));
        // No range check on Alt/Az; unreadable text is handed back raw.
        QCOMPARE(status.ApplyAltReply("99*99:99").kind, ReplyReading::Accepted);
        const ReplyReading bad = status.ApplyAzReply("junk");
        QCOMPARE(bad.kind, ReplyReading::Unreadable);
        QCOMPARE(bad.paneText, QStringLiteral("junk"));
        // Still the 5 from the last readable Az reply; the junk has not touched it.
        QCOMPARE(status.az->degrees, 5);
        // Az degrees are three digits wide, Alt two; a longer field is unreadable.
        QCOMPARE(status.ApplyAzReply("359*59:59").kind, ReplyReading::Accepted);
        QCOMPARE(status.ApplyAzReply("4294967296*00").kind, ReplyReading::Unreadable);
        QCOMPARE(status.ApplyAltReply("+123*00:00").kind, ReplyReading::Unreadable);
        // Both refused replies left the last accepted values: 359 for Az, and 99 for Alt from the
        // reply that passed without a range check.
        QCOMPARE(status.az->degrees, 359);
        QCOMPARE(status.alt->degrees, 99);
    }

    void pierSide_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("east");
        QTest::addColumn<QString>("pane");
        // Either case of the first letter counts as east. The other texts, even an unknown one
        // like ?, clear the flag. The pane repeats the reply as it was received.
        QTest::newRow("East") << QByteArray("East") << true << "Side = East";
        QTest::newRow("east") << QByteArray("east") << true << "Side = east";
        QTest::newRow("West") << QByteArray("West") << false << "Side = West";
        QTest::newRow("other") << QByteArray("?") << false << "Side = ?";
    }
    void pierSide()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, east);
        QFETCH(QString, pane);
        MountStatus status;
        // Starts from the opposite side, so a reply that failed to set the flag would be caught.
        status.PierSideEast = !east;
        QCOMPARE(status.ApplyPierSideReply(reply), std::optional<QString>(pane));
        QCOMPARE(status.PierSideEast, east);
    }
    void emptyPierSideChangesNothing()
    {
        MountStatus status;
        // Set to true because other text clears the flag: an empty reply treated like the rest
        // would turn it to false.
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
