// The TPoint resync: what is captured from the position replies (the short
// RA form included), the question under a meridian delay, and the commands
// on the line, byte for byte.

#include "AppRig.h"
#include "NamedChild.h"

#include "link/MountCommands.h"
#include "tools/TpointPage.h"
#include "tools/TpointResync.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Limit for each wait on the mount. A wait ends as soon as its condition is met, so the figure
// matters only when something fails.
constexpr int kWaitMs = 5000;

// The program connected to a scripted mount that reports ra and dec, with
// the TPoint page shown and the resync commands answered.
struct TpointRig : AppRig {
    // The replies are set before connecting, so that the first poll already reports the wanted
    // position. The '#' terminator is added here, which lets the data rows hold the replies in the
    // form the page displays and CaptureRa() reads.
    TpointRig(const QByteArray& ra, const QByteArray& dec)
    {
        mount.SetReply(":GR#", ra + '#');
        mount.SetReply(":GD#", dec + '#');
        page().OnConnect();
        connected = QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs);
        tpoint = sheet().Page<CTpointDialog>();
        sheet().Tabs()->setCurrentWidget(tpoint);
    }
    QPushButton* ResetButton() const { return Child<QPushButton>(*tpoint, "resetRaDec"); }
    // The target and sync commands the mount has seen, in order.
    QList<QByteArray> ResyncCommandsSeen() const
    {
        QList<QByteArray> seen;
        // Goes through everything since the mount was made, not from a mark. An empty list
        // therefore proves that no resync command was sent at any time, and a full one that there
        // was exactly one resync.
        for (const QByteArray& c : mount.Commands())
            if (c.startsWith(":Sd") || c.startsWith(":Sr") || c.startsWith(":CM"))
                seen << c;
        return seen;
    }
    bool connected = false;
    CTpointDialog* tpoint = nullptr;
};

} // namespace

// The tests come in two kinds: some call the capture and command functions directly, without a
// window, and the others drive the page, nearly all of them over the scripted line.
class TestTpoint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }

    void captureRa_data();
    void captureRa();
    void captureRefusesAnUnusableTenth_data();
    void captureRefusesAnUnusableTenth();
    void unusableRaReplyIsRefusedWithAMessage();
    void resyncCommands_data();
    void resyncCommands();
    void question_data();
    void question();

    void resyncOnTheLine_data();
    void resyncOnTheLine();
    void meridianDelayQuestion();
    void getPressedBetweenRaAndDecReplies();
    void connectionGoingEndsTheWait();
};

void TestTpoint::captureRa_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("tenths");
    // The result counts tenths of a second within the minute: 31.9 s is 319, and 59.9 s gives 599,
    // the largest value possible.
    QTest::newRow("long form") << QByteArray("05:34:31.9") << 319;
    QTest::newRow("long form, last tenth of the minute") << QByteArray("23:59:59.9") << 599;
    // In the short form the last digit is a tenth of a minute, which is 6 s or 60 tenths of a
    // second: 5 becomes 300 and 9 becomes 540. A missing digit counts as 0.
    QTest::newRow("short form, 0.5 minute") << QByteArray("05:34.5") << 300;
    QTest::newRow("short form, 0.9 minute") << QByteArray("05:34.9") << 540;
    QTest::newRow("short form, 0.0 minute") << QByteArray("05:34.0") << 0;
    QTest::newRow("short form, leading blank") << QByteArray(" 05:34.1") << 60;
    QTest::newRow("short form without the tenth") << QByteArray("05:34") << 0;
}

void TestTpoint::captureRefusesAnUnusableTenth_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("two digits") << QByteArray("12:34:56.99");
    // Read as a number, "05" would be an ordinary 5. It is refused all the same, since the rule is
    // exactly one digit after the point, with no sign.
    QTest::newRow("two digits, first 0") << QByteArray("12:34:56.05");
    QTest::newRow("minus sign") << QByteArray("12:34:56.-5");
    QTest::newRow("plus sign") << QByteArray("12:34:56.+5");
    QTest::newRow("short form, two digits") << QByteArray("12:34.56");
}

void TestTpoint::captureRefusesAnUnusableTenth()
{
    // "12:34:56.99" was captured as 56 s + 99 tenths and sent as ":Sr 12:34:65.9#".
    QFETCH(QByteArray, reply);
    MountStatus status;
    // The status display accepts these replies; only the capture turns them down, by returning an
    // empty optional. The two rules are separate, and both are checked.
    QCOMPARE(status.ApplyRaReply(reply).kind, ReplyReading::Accepted);
    QVERIFY(!CaptureRa(*status.ra, reply));
}

void TestTpoint::unusableRaReplyIsRefusedWithAMessage()
{
    TpointRig rig("12:34:56.99", "+22*00:52");
    QVERIFY(rig.connected);
    rig.tpoint->OnGetRaDec();
    QTRY_VERIFY_WITH_TIMEOUT(rig.boxes.Texts().size() == 1, kWaitMs);
    QVERIFY(rig.boxes.Texts().first().contains(QStringLiteral("12:34:56.99")));
    // Dec is captured although RA was refused: the two waits end independently of each other.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.tpoint->AwaitingDec(), kWaitMs);
    // Polls later: still waiting, nothing to reset with, and one message only.
    const int from = rig.mount.CommandCount();
    // Two more RA queries mean that the unusable reply has been delivered again in the meantime.
    // The page must keep waiting without putting up a second message.
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().mid(from).count(":GR#") >= 2, kWaitMs);
    QVERIFY(rig.tpoint->AwaitingRa());
    QVERIFY(!rig.ResetButton()->isEnabled());
    QCOMPARE(rig.boxes.Texts().size(), 1);

    // A usable reply is taken.
    rig.mount.SetReply(":GR#", "12:34:56.9#");
    QTRY_VERIFY_WITH_TIMEOUT(rig.ResetButton()->isEnabled(), kWaitMs);
    // 56.9 s is held as 569 tenths. The wait begun by the first press has gone on until now, so
    // the button need not be pressed again.
    QCOMPARE(rig.tpoint->CapturedRa(), (TpointRa{12, 34, 569}));
}

void TestTpoint::captureRa()
{
    // The short form's tenth of a minute was dropped: up to 54 s off.
    QFETCH(QByteArray, reply);
    QFETCH(int, tenths);
    MountStatus status;
    QCOMPARE(status.ApplyRaReply(reply).kind, ReplyReading::Accepted);
    // The capture takes the parsed status together with the reply text. Hours and minutes must
    // come through unchanged from the status, while the tenths are checked against the row.
    const std::optional<TpointRa> captured = CaptureRa(*status.ra, reply);
    QVERIFY(captured);
    const TpointRa& ra = *captured;
    QCOMPARE(ra.hours, status.ra->hours);
    QCOMPARE(ra.minutes, status.ra->minutes);
    QCOMPARE(ra.tenths, tenths);
}

void TestTpoint::resyncCommands_data()
{
    QTest::addColumn<QByteArray>("raReply");
    QTest::addColumn<QByteArray>("decReply");
    QTest::addColumn<QByteArray>("dec");
    QTest::addColumn<QByteArray>("ra");
    QTest::newRow("north") << QByteArray("05:34:31.9") << QByteArray("+22*00:52") << QByteArray(":Sd +22*00:52#")
                           << QByteArray(":Sr 05:34:31.9#");
    // With zero degrees the sign cannot live in the number, as -0 equals 0 in an integer. It has
    // to be carried separately, or this target would be sent north of the equator.
    QTest::newRow("just south of the equator") << QByteArray("00:00:00.0") << QByteArray("-00*30:00")
                                               << QByteArray(":Sd -00*30:00#") << QByteArray(":Sr 00:00:00.0#");
    QTest::newRow("south") << QByteArray("23:59:59.9") << QByteArray("-89*59:59") << QByteArray(":Sd -89*59:59#")
                           << QByteArray(":Sr 23:59:59.9#");
    // Short replies are filled out to the long form: "05:34.5" is sent as "05:34:30.0" and
    // "+45*30" gets ":00" for its seconds.
    QTest::newRow("short forms") << QByteArray("05:34.5") << QByteArray("+45*30") << QByteArray(":Sd +45*30:00#")
                                 << QByteArray(":Sr 05:34:30.0#");
}

void TestTpoint::resyncCommands()
{
    QFETCH(QByteArray, raReply);
    QFETCH(QByteArray, decReply);
    QFETCH(QByteArray, dec);
    QFETCH(QByteArray, ra);
    MountStatus status;
    QCOMPARE(status.ApplyRaReply(raReply).kind, ReplyReading::Accepted);
    QCOMPARE(status.ApplyDecReply(decReply).kind, ReplyReading::Accepted);
    // The order is part of the result: the Dec target, the RA target, then the sync, which acts on
    // both targets and so must come last. The first two are queued as expecting a "1" from the
    // mount.
    const std::vector<QueuedText> expected = {
        {ASKING_MOUNT_EXPECTING_1, dec}, {ASKING_MOUNT_EXPECTING_1, ra}, {SENDING_MOUNT_CMR, ":CMR#"}};
    // The optional is dereferenced without a check, so the rows of this test must hold RA replies
    // that can be captured.
    QVERIFY(ResyncCommands(*CaptureRa(*status.ra, raReply), CaptureDec(*status.dec)) == expected);
}

void TestTpoint::question_data()
{
    QTest::addColumn<double>("delay");
    QTest::addColumn<QString>("question");
    // The delay takes six characters with three decimals: 1.5 is padded to " 1.500", which makes
    // two blanks in the text, while "-0.250" fills the width.
    QTest::newRow("1.5 hours") << 1.5
                               << "WARNING: Meridian delay is set to  1.500 Hours.  Are you sure you want to "
                                  "Synchronize the mount to [RA = 05h 34m 31.9s]  [DEC = +22d 00m 52s] ?";
    QTest::newRow("negative") << -0.25
                              << "WARNING: Meridian delay is set to -0.250 Hours.  Are you sure you want to "
                                 "Synchronize the mount to [RA = 05h 34m 31.9s]  [DEC = +22d 00m 52s] ?";
}

void TestTpoint::question()
{
    QFETCH(double, delay);
    QFETCH(QString, question);
    QCOMPARE(ResyncQuestion(delay, {5, 34, 319}, {false, 22, 0, 52}), question);
    // Only the part from '[' on is compared. The same delay gives a beginning of the same length,
    // so the position found in the first question fits this one too. Five tenths read "0.5s"
    // without a leading zero, and the south flag puts the minus before "00d".
    QCOMPARE(ResyncQuestion(delay, {0, 0, 5}, {true, 0, 30, 0}).mid(question.indexOf(QLatin1Char('['))),
             QStringLiteral("[RA = 00h 00m 0.5s]  [DEC = -00d 30m 00s] ?"));
}

void TestTpoint::resyncOnTheLine_data()
{
    // The same rows serve both tests, so the commands that are built and the commands that reach
    // the mount are held to the same bytes.
    resyncCommands_data();
}

void TestTpoint::resyncOnTheLine()
{
    QFETCH(QByteArray, raReply);
    QFETCH(QByteArray, decReply);
    QFETCH(QByteArray, dec);
    QFETCH(QByteArray, ra);
    TpointRig rig(raReply, decReply);
    QVERIFY(rig.connected);
    QVERIFY(!rig.ResetButton()->isEnabled());
    Child<QPushButton>(*rig.tpoint, "getRaDec")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ResetButton()->isEnabled(), kWaitMs);
    // The fields show the replies as they came, short forms included; the filling out happens only
    // in the commands.
    QCOMPARE(Child<QLineEdit>(*rig.tpoint, "capturedRa")->text(), QString::fromLatin1(raReply));
    QCOMPARE(Child<QLineEdit>(*rig.tpoint, "capturedDec")->text(), QString::fromLatin1(decReply));

    rig.ResetButton()->click();
    // One capture is good for one resync: the button goes off within the click, before the
    // commands have reached the mount.
    QVERIFY(!rig.ResetButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(rig.ResyncCommandsSeen(), (QList<QByteArray>{dec, ra, ":CMR#"}), kWaitMs);
    QVERIFY(rig.boxes.Texts().isEmpty());
}

void TestTpoint::meridianDelayQuestion()
{
    TpointRig rig("05:34:31.9", "+22*00:52");
    QVERIFY(rig.connected);
    // Replaces the page's source for the delay, so the question can be provoked without setting up
    // a delay elsewhere.
    rig.tpoint->SetMeridianDelaySource([] { return 1.5; });
    rig.tpoint->OnGetRaDec();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ResetButton()->isEnabled(), kWaitMs);

    rig.boxes.Answer(QMessageBox::No);
    rig.ResetButton()->click();
    QCOMPARE(rig.boxes.Texts(),
             QStringList{"WARNING: Meridian delay is set to  1.500 Hours.  Are you sure you want to Synchronize "
                         "the mount to [RA = 05h 34m 31.9s]  [DEC = +22d 00m 52s] ?"});
    QCOMPARE(rig.boxes.Boxes().first().title, QStringLiteral("Marrowtide"));
    // Answering No uses up the capture as well, so the position must be fetched again before
    // another attempt.
    QVERIFY(!rig.ResetButton()->isEnabled());

    // Yes goes on; a poll later nothing but the resync has been sent.
    rig.tpoint->OnGetRaDec();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ResetButton()->isEnabled(), kWaitMs);
    QVERIFY(rig.ResyncCommandsSeen().isEmpty());
    rig.boxes.Answer(QMessageBox::Yes);
    rig.ResetButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.ResyncCommandsSeen(),
                              (QList<QByteArray>{":Sd +22*00:52#", ":Sr 05:34:31.9#", ":CMR#"}), kWaitMs);
}

void TestTpoint::getPressedBetweenRaAndDecReplies()
{
    // A plain rig without a connection: no polls run, and the test hands the replies to the page
    // itself, which fixes their order exactly.
    AppRig rig;
    auto* tpoint = rig.sheet().Page<CTpointDialog>();
    QVERIFY(tpoint);
    rig.sheet().AddMountPages();
    rig.sheet().Tabs()->setCurrentWidget(tpoint);
    QPushButton* reset = Child<QPushButton>(*tpoint, "resetRaDec");

    tpoint->OnRa({1, 2, 3, 4}, "01:02:03.4"); // before the button: not taken
    tpoint->OnGetRaDec();
    // Dec comes first, as when the button is pressed after a poll's RA reply has already passed.
    // It is taken, and the page goes on waiting for RA alone.
    tpoint->OnDec({-10, 20, 30, true}, "-10*20:30");
    QVERIFY(!reset->isEnabled());
    QVERIFY(tpoint->AwaitingRa());
    QVERIFY(!tpoint->AwaitingDec());
    tpoint->OnRa({5, 6, 7, 8}, "05:06:07.8");
    QVERIFY(reset->isEnabled());
    // Seconds and tenths are joined into one figure: 7 s and 8 tenths make 78. For Dec the signed
    // -10 degrees become a south flag and a plain 10.
    QCOMPARE(tpoint->CapturedRa(), (TpointRa{5, 6, 78}));
    QCOMPARE(tpoint->CapturedDec(), (TpointDec{true, 10, 20, 30}));
    // Later replies do not replace the capture.
    tpoint->OnDec({11, 0, 0, false}, "+11*00:00");
    QCOMPARE(tpoint->CapturedDec(), (TpointDec{true, 10, 20, 30}));

    // Asking again withdraws "Reset RA/DEC" until both new replies are in,
    // so a resync never mixes an old and a new coordinate.
    tpoint->OnGetRaDec();
    QVERIFY(!reset->isEnabled());
    // The new RA alone is not enough, even though a complete older capture exists: the new Dec
    // reply is still awaited.
    tpoint->OnRa({7, 0, 0, 0}, "07:00:00.0");
    QVERIFY(!reset->isEnabled());
}

void TestTpoint::connectionGoingEndsTheWait()
{
    // Waiting flags survived a disconnect and captured the next connection's replies.
    TpointRig rig("05:34:31.9", "+22*00:52");
    QVERIFY(rig.connected);
    rig.tpoint->OnGetRaDec();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ResetButton()->isEnabled(), kWaitMs);
    // Asked for and disconnected before any reply is handled.
    rig.tpoint->OnGetRaDec();
    rig.page().OnDisconnect();
    // Both flags must already be down when the disconnect returns, since the next connection's
    // replies would otherwise be taken as the answer to the old request.
    QVERIFY(!rig.tpoint->AwaitingRa());
    QVERIFY(!rig.tpoint->AwaitingDec());

    // A position unlike the first one, so that a capture made by mistake would show in the checks
    // at the end.
    rig.mount.SetReply(":GR#", "10:00:00.0#");
    rig.mount.SetReply(":GD#", "+10*00:00#");
    rig.page().OnConnect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId), kWaitMs);
    const int polls = static_cast<int>(rig.mount.Commands().count(":GD#"));
    // Two more Dec queries leave room for a full round of the new replies to reach the page.
    // Without this wait the checks below could pass before there was anything to capture.
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().count(":GD#") >= polls + 2, kWaitMs);
    QVERIFY(!rig.ResetButton()->isEnabled());
    // The earlier capture stays on display and in memory after the reconnect, but the disabled
    // button keeps it from being sent.
    QCOMPARE(Child<QLineEdit>(*rig.tpoint, "capturedRa")->text(), QStringLiteral("05:34:31.9"));
    QCOMPARE(rig.tpoint->CapturedRa(), (TpointRa{5, 34, 319}));
}

QTEST_MAIN(TestTpoint)
#include "tst_tpoint.moc"
