// The one table of reply forms: what each command gets and what it does,
// that the builders' states frame their commands the same way (and are what
// the table gives a command queued without a state), and the stop/move
// helpers.

#include "link/MountCommands.h"
#include "link/ReplyForms.h"

#include <QTest>

Q_DECLARE_METATYPE(ReplyForm)
Q_DECLARE_METATYPE(CommandClass)

class TestReplyForms : public QObject {
    Q_OBJECT
private slots:
    void formOfCommand_data();
    void formOfCommand();
    void builderStatesAgreeWithTable_data();
    void builderStatesAgreeWithTable();
    void stopsAndMoves();
};

void TestReplyForms::formOfCommand_data()
{
    using C = CommandClass;
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("known");
    QTest::addColumn<ReplyForm>("form");
    QTest::addColumn<CommandClass>("kind");
    QTest::newRow("GR") << QByteArray(":GR#") << true << ReplyForm::Hashed << C::Query;
    QTest::newRow("GC") << QByteArray(":GC#") << true << ReplyForm::Hashed << C::Query;
    QTest::newRow("pS vs p") << QByteArray(":pS#") << true << ReplyForm::Hashed << C::Query;
    QTest::newRow("p") << QByteArray(":p#") << true << ReplyForm::None << C::Setting;
    QTest::newRow("Sr") << QByteArray(":Sr 10:00:00.0#") << true << ReplyForm::OneChar << C::Setting;
    QTest::newRow("SC has a text") << QByteArray(":SC 12/15/26#") << true << ReplyForm::Hashed << C::Setting;
    QTest::newRow("sync moves nothing") << QByteArray(":CMR#") << true << ReplyForm::Hashed << C::Setting;
    QTest::newRow("MS") << QByteArray(":MS#") << true << ReplyForm::SlewReply << C::MotionStart;
    QTest::newRow("Q") << QByteArray(":Q#") << true << ReplyForm::None << C::Stop;
    QTest::newRow("Qn") << QByteArray(":Qn#") << true << ReplyForm::None << C::Stop;
    QTest::newRow("FQ") << QByteArray(":FQ#") << true << ReplyForm::None << C::Stop;
    QTest::newRow("Mn") << QByteArray(":Mn#") << true << ReplyForm::None << C::MotionStart;
    QTest::newRow("F+") << QByteArray(":F+#") << true << ReplyForm::None << C::MotionStart;
    QTest::newRow("park") << QByteArray(":KA#") << true << ReplyForm::None << C::MotionStart;
    QTest::newRow("unpark") << QByteArray(":PO#") << true << ReplyForm::None << C::MotionStart;
    QTest::newRow("guide rate") << QByteArray(":RG1#") << true << ReplyForm::None << C::RateChange;
    QTest::newRow("centering rate") << QByteArray(":RC1#") << true << ReplyForm::None << C::RateChange;
    QTest::newRow("slew rate") << QByteArray(":RS2#") << true << ReplyForm::None << C::RateChange;
    QTest::newRow("tracking rate") << QByteArray(":RT9#") << true << ReplyForm::None << C::RateChange;
    QTest::newRow("RR") << QByteArray(":RR +0.0000#") << true << ReplyForm::None << C::RateChange;
    QTest::newRow("lone hash") << QByteArray("#") << true << ReplyForm::None << C::Setting;
    QTest::newRow("gain query") << QByteArray(":G\x10#") << true << ReplyForm::Hashed << C::Query;
    QTest::newRow("U then Gg") << QByteArray(":U#:Gg#") << true << ReplyForm::Hashed << C::Setting;
    // Several commands: the weightiest decides, wherever it stands.
    QTest::newRow("rate then move") << QByteArray(":RC1#:Mn#") << true << ReplyForm::None << C::MotionStart;
    QTest::newRow("move then rate") << QByteArray(":Mn#:RC1#") << true << ReplyForm::None << C::MotionStart;
    QTest::newRow("stop then rate") << QByteArray(":Q#:RG2#") << true << ReplyForm::None << C::RateChange;
    QTest::newRow("clear then stop") << QByteArray("#:Q#") << true << ReplyForm::None << C::Stop;
    // Refused forms.
    QTest::newRow("two answering") << QByteArray(":GR#:GD#") << false << ReplyForm::Hashed << C::Query;
    QTest::newRow("argument-less with argument") << QByteArray(":GR 1#") << false << ReplyForm::Hashed << C::Query;
    QTest::newRow("setting without argument") << QByteArray(":Sr#") << false << ReplyForm::Hashed << C::Query;
    QTest::newRow("unknown") << QByteArray(":XY#") << false << ReplyForm::Hashed << C::Query;
    QTest::newRow("no terminator") << QByteArray(":GR") << false << ReplyForm::Hashed << C::Query;
}

void TestReplyForms::formOfCommand()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, known);
    QFETCH(ReplyForm, form);
    QFETCH(CommandClass, kind);
    const CommandForm result = ReplyFormOf(command);
    QCOMPARE(result.known, known);
    if (known) {
        QCOMPARE(result.form, form);
        QCOMPARE(result.kind, kind);
    } else {
        QCOMPARE(StateOfCommand(command), int(IDLE)); // refused by the queue's table-only overload
    }
}

void TestReplyForms::builderStatesAgreeWithTable_data()
{
    QTest::addColumn<QByteArray>("command");
    // Held as int, so the rows cast the state: Qt Test insists that a value's type matches its
    // column exactly.
    QTest::addColumn<int>("state");
    QTest::newRow("V") << QByteArray(":V#") << int(ASKING_MOUNT_VERSION);
    QTest::newRow("GL") << QByteArray(":GL#") << int(ASKING_MOUNT_TIME);
    QTest::newRow("GG") << QByteArray(":GG#") << int(ASKING_MOUNT_TIMEZONE);
    QTest::newRow("GR") << QByteArray(":GR#") << int(ASKING_MOUNT_RA);
    QTest::newRow("GD") << QByteArray(":GD#") << int(ASKING_MOUNT_DEC);
    QTest::newRow("GZ") << QByteArray(":GZ#") << int(ASKING_MOUNT_AZ);
    QTest::newRow("GA") << QByteArray(":GA#") << int(ASKING_MOUNT_ALT);
    QTest::newRow("GS") << QByteArray(":GS#") << int(ASKING_MOUNT_SIDEREAL);
    QTest::newRow("pS") << QByteArray(":pS#") << int(ASKING_MOUNT_SIDE);
    QTest::newRow("Gg") << QByteArray(":U#:Gg#") << int(ASKING_MOUNT_LONGITUDE);
    QTest::newRow("Gt") << QByteArray(":U#:Gt#") << int(ASKING_MOUNT_LATITUDE);
    // From here many rows use the real CommandText builders, so a change in a builder's text that
    // the table no longer recognises fails here.
    QTest::newRow("SL") << CommandText::LocalTime(12, 34, 56, 7) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("SC") << CommandText::Date(12, 15, 26) << int(SENDING_MOUNT_DATE);
    QTest::newRow("SG") << CommandText::GmtOffset(5, 0) << int(ASKING_MOUNT_EXPECTING_1);
    // The builder's result is dereferenced, so the arguments must be ones it accepts; the same
    // holds for RaRate and DecRate below.
    QTest::newRow("Sg") << *CommandText::Longitude(false, 75, 30, 15) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("St") << CommandText::Latitude(true, 33, 52, 0) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("Sr") << CommandText::TargetRa(1, 2, 3, 4) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("Sd") << CommandText::TargetDec(-5, 7, 9) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("Sa") << CommandText::TargetAlt(30, 0, 0) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("Sz") << CommandText::TargetAz(180, 0, 0) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("Br") << CommandText::RaBacklash(15) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("Bd") << CommandText::DecBacklash(3725) << int(ASKING_MOUNT_EXPECTING_1);
    QTest::newRow("CM") << QByteArray(":CM#") << int(SENDING_MOUNT_CMR);
    QTest::newRow("CMR") << QByteArray(":CMR#") << int(SENDING_MOUNT_CMR);
    QTest::newRow("MS") << QByteArray(":MS#") << int(SENDING_MOUNT_MS);
    QTest::newRow("RR") << *CommandText::RaRate(-0.25) << int(DELAYING_20_MSECS);
    QTest::newRow("RD") << *CommandText::DecRate(1.5) << int(DELAYING_20_MSECS);
    // The row name shows the byte as two hex digits padded with zero, so a byte of 5 reads "gain
    // 0x05". Qt Test copies the name, so the temporary string may go.
    for (char byte : kGainQueryBytes)
        QTest::newRow(qPrintable(QStringLiteral("gain 0x%1").arg(int(byte), 2, 16, QLatin1Char('0'))))
            << GainQueryCommand(byte) << int(ASKING_MOUNT_PROP_GAIN);
    for (int i = 0; i < kRateCount; ++i)
        QTest::newRow(RateCommand(i)) << QByteArray(RateCommand(i)) << int(DELAYING_20_MSECS);
}

void TestReplyForms::builderStatesAgreeWithTable()
{
    QFETCH(QByteArray, command);
    QFETCH(int, state);
    const CommandForm form = ReplyFormOf(command);
    QVERIFY2(form.known, command.constData());
    QCOMPARE(form.form, ReplyFormOfState(state));
    // The table gives a caller that names no state the builder's own.
    QCOMPARE(StateOfCommand(command), state);
}

void TestReplyForms::stopsAndMoves()
{
    QCOMPARE(MoveStarted(":Mn#"), uint8_t(kMoveNorth));
    QCOMPARE(MoveStarted(":Mw#"), uint8_t(kMoveWest));
    // A go-to is not a pad or focuser move, so it sets no move bit.
    QCOMPARE(MoveStarted(":MS#"), uint8_t(0));
    QCOMPARE(MoveStopped(":Q#"), uint8_t(kMoveAll));
    QCOMPARE(MoveStopped(":Qe#"), uint8_t(kMoveEast));
    // A stop needs both a known direction letter and the closing '#'; these two lines each lack
    // one of them.
    QVERIFY(!IsStopCommand(":QZ#"));
    QVERIFY(!IsStopCommand(":Qn"));
    // The focuser runs from ":F+#" or ":F-#" until ":FQ#"; ":Q#" does not stop it.
    QCOMPARE(MoveStarted(":F+#"), uint8_t(kMoveFocus));
    QCOMPARE(MoveStarted(":F-#"), uint8_t(kMoveFocus));
    QCOMPARE(MoveStopped(":FQ#"), uint8_t(kMoveFocus));
    QCOMPARE(MoveStopped(":Q#") & kMoveFocus, 0);
    // Round trip: the stop command chosen for a mask must stop exactly that mask, with no bit
    // missing or added.
    for (uint8_t bit : std::initializer_list<uint8_t>{kMoveNorth, kMoveSouth, kMoveEast, kMoveWest, kMoveAll, kMoveFocus})
        QCOMPARE(MoveStopped(StopCommandFor(bit)), bit);
}

QTEST_GUILESS_MAIN(TestReplyForms)
#include "tst_replyforms.moc"
