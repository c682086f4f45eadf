// The park and unpark against the mount layer with a scripted link: what a
// park sends for each plan and what it claims, what its go-to's answer
// does, how each way of ending it leaves the queue and the claims, and
// what an unpark sends. No window.

#include "LayerRig.h"
#include "mount/MotionOwner.h"
#include "mount/ParkOperation.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using Commands = QList<QByteArray>;

// A layer of its own for each case: the link, the motion owner, the park.
struct ParkRig : LayerRig {
    MotionOwner motions;
    // A clock the slew east's budget is measured on, moved by hand.
    std::chrono::steady_clock::time_point now{};
    ParkOperation park{link, motions, polling, [this] { return now; }};
    std::optional<ParkPlan> plan = ParkPlan{};
    QStringList messages;
    // How each park ended, as its asker hears it: "parked", or "not
    // parked: " and the first line of why.
    QStringList ends;

    ParkRig()
    {
        park.SetPlanSource([this] { return plan; });
        QObject::connect(&park, &ParkOperation::message, [this](const QString& text) { messages << text; });
        QObject::connect(&park, &ParkOperation::ended, [this](bool parked, const QString& why) {
            ends << (parked ? QStringLiteral("parked") : QStringLiteral("not parked: ") + why.section(QLatin1Char('\n'), 0, 0));
        });
    }
    void KnowLatitude(bool south)
    {
        link.Facts().latitude = MountFacts::SiteLatitude{south, 35, 10, 0};
    }
    QString Claims() const
    {
        QString s;
        for (Motion kind : motions.Running())
            s += QString::fromLatin1(MotionName(kind)) + QLatin1Char(' ');
        return s.trimmed();
    }
    // The messages a park sends later (from the event loop) have arrived.
    void Settle() { QCoreApplication::processEvents(); }
};

const QString kIdle = QStringLiteral("Slew East first:");

} // namespace

class TestParkOperation : public QObject {
    Q_OBJECT
private slots:
    void parkByPlan_data();
    void parkByPlan();
    void goToAnswer_data();
    void goToAnswer();
    void slewEastHandsOverToThePark();
    void slewEastThatRunsAwayStops();
    void parkEnds_data();
    void parkEnds();
    void parkAskedWhileOneRunsLeavesItAlone();
    void parkedIsAFactOfTheConnection_data();
    void parkedIsAFactOfTheConnection();
    void refusedByAnotherMotion();
    void unpark_data();
    void unpark();
};

void TestParkOperation::parkByPlan_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("slewEastHours"); // 0: no slew east first
    QTest::addColumn<bool>("latitudeKnown");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<QString>("claims");   // running after the park's first step
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("displayHeld"); // the slew east's RA every second
    QTest::addColumn<QString>("ended");    // empty: the park still runs

    // The fields could not be read: the mount parks where it stands, and no time is sent.
    QTest::newRow("plan unreadable") << false << 1 << 0 << true << LayerRig::Commands(":KA#") << ""
                                     << "UpdateData failed: Parked mount at current position" << false << "parked";
    QTest::newRow("current position") << true << int(kParkCurrentPosition) << 0 << false
                                      << LayerRig::Commands(":SL* :SC* :KA#") << "" << "" << false << "parked";
    // ":KA#" waits for the go-to's answer.
    QTest::newRow("AP position 1") << true << int(kApParkPosition1) << 0 << true
                                   << LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS#") << "park" << "" << false << "";
    QTest::newRow("user alt/az needs no latitude") << true << int(kUserAltAzPosition) << 0 << false
                                                   << LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS#") << "park"
                                                   << "" << false << "";
    QTest::newRow("AP position 2 without latitude")
        << true << int(kApParkPosition2) << 0 << false << LayerRig::Commands(":SL* :SC* :KA#") << ""
        << "Latitude not available... parking at current position" << false << "parked";
    QTest::newRow("AP position 3 without latitude")
        << true << int(kApParkPosition3) << 0 << false << LayerRig::Commands(":SL* :SC* :KA#") << ""
        << "Latitude not available... parking at current position" << false << "parked";
    // Armed: the move east starts at the next RA reading.
    QTest::newRow("slew east first") << true << int(kApParkPosition1) << 2 << true << LayerRig::Commands(":SL* :SC*")
                                     << "slew east before the park" << "" << true << "";
    QTest::newRow("slew east of 0 hours is none") << true << int(kParkCurrentPosition) << 0 << true
                                                  << LayerRig::Commands(":SL* :SC* :KA#") << "" << "" << false << "parked";
}

void TestParkOperation::parkByPlan()
{
    QFETCH(bool, readable);
    QFETCH(int, position);
    QFETCH(int, slewEastHours);
    QFETCH(bool, latitudeKnown);
    QFETCH(Commands, sent);
    QFETCH(QString, claims);
    QFETCH(QString, message);
    QFETCH(bool, displayHeld);
    QFETCH(QString, ended);

    ParkRig rig;
    QVERIFY(rig.opened);
    if (latitudeKnown)
        rig.KnowLatitude(false);
    rig.plan = readable ? std::optional(ParkPlan{position, slewEastHours > 0, slewEastHours, 30, 120}) : std::nullopt;
    rig.park.Park(true);

    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(rig.Claims(), claims);
    QCOMPARE(rig.messages.join(QLatin1Char('|')), message);
    QCOMPARE(rig.polling.holders.contains(QStringLiteral("Park/Rate")), displayHeld);
    QCOMPARE(rig.park.IsActive(), !claims.isEmpty());
    QCOMPARE(rig.park.WatchTimerRunning(), claims == QLatin1String("park"));
    QCOMPARE(rig.ends.join(QLatin1Char('|')), ended);
}

void TestParkOperation::goToAnswer_data()
{
    QTest::addColumn<QByteArray>("answer"); // empty: the go-to timed out
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<bool>("watching");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ended"); // after the answer; an accepted go-to ends parked once the mount settles

    QTest::newRow("accepted: park, then the watch's first reading")
        << QByteArray("0") << LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS# :KA# :GZ# :GA#") << true << "" << "";
    QTest::newRow("refused: no park command")
        << QByteArray("1Object Below Horizon #") << LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS#") << false
        << "The mount refused the park go-to: Object Below Horizon\nThe mount is not parked."
        << "not parked: The mount refused the park go-to: Object Below Horizon";
    QTest::newRow("timed out: taken as refused")
        << QByteArray() << LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS#") << false
        << "The mount refused the park go-to: the mount did not answer\nThe mount is not parked."
        << "not parked: The mount refused the park go-to: the mount did not answer";
}

void TestParkOperation::goToAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(Commands, sent);
    QFETCH(bool, watching);
    QFETCH(QString, message);
    QFETCH(QString, ended);

    ParkRig rig;
    QVERIFY(rig.opened);
    rig.KnowLatitude(true);
    rig.plan = ParkPlan{kApParkPosition2, false, 0, 0, 0};
    rig.park.Park(true);
    // Before the answer the watch does not read: ":KA#" has not gone yet.
    rig.park.OnWatchTick();
    QCOMPARE(rig.Sent(5).size(), 5);
    rig.WriteWaiting(); // the go-to is on the line when its answer comes

    rig.motions.OnGoToAnswer(answer);
    rig.Settle();
    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(rig.park.WatchActive(), watching);
    QCOMPARE(rig.motions.IsParkRunning(), watching);
    QCOMPARE(rig.messages.join(QLatin1Char('|')), message);
    QCOMPARE(rig.ends.join(QLatin1Char('|')), ended);
    if (watching) {
        // Once the park command is on its way the watch reads every tick,
        // and ends when both axes have held still.
        rig.WriteWaiting();
        rig.park.OnWatchTick();
        QCOMPARE(rig.Sent(sent.size() + 2).mid(sent.size()), LayerRig::Commands(":GZ# :GA#"));
        const DmsValue alt{10, 0, 0};
        const DmsValue az{180, 0, 0};
        for (int i = 0; i < 4; ++i) {
            rig.park.OnAltitude(alt);
            rig.park.OnAzimuth(az);
        }
        rig.park.OnAltitude(alt);
        QVERIFY(!rig.park.IsActive());
        QVERIFY(!rig.motions.IsParkRunning());
        QVERIFY(!rig.park.WatchTimerRunning());
        QCOMPARE(rig.park.PhaseText(), kIdle);
        QCOMPARE(rig.ends, QStringList{QStringLiteral("parked")});
    }
}

void TestParkOperation::slewEastHandsOverToThePark()
{
    ParkRig rig;
    QVERIFY(rig.opened);
    rig.KnowLatitude(false);
    rig.plan = ParkPlan{kApParkPosition1, true, 1, 0, 0};
    rig.park.Park(true);
    QVERIFY(rig.park.SlewEastArmed());

    rig.park.OnRightAscension(RaValue{10, 0, 0, 0});
    QVERIFY(rig.park.SlewEastActive());
    QCOMPARE(rig.park.PhaseText(), QStringLiteral("Starting Slew"));
    rig.park.OnRightAscension(RaValue{10, 30, 0, 0});
    QCOMPARE(rig.park.PhaseText(), QStringLiteral("Slewed: 0.500"));
    // One hour and a minute east: the slew east stops and the park goes on
    // to its position, the time sent again; the display is let go.
    rig.park.OnRightAscension(RaValue{11, 1, 0, 0});
    const Commands sent = LayerRig::Commands(":SL* :SC* :RC2# :Me# :Q# :Q# :RC1# :SL* :SC* :Sa* :Sz* :MS#");
    QCOMPARE(rig.Sent(sent.size()), sent);
    QVERIFY(!rig.park.SlewEastActive());
    QCOMPARE(rig.Claims(), QStringLiteral("park"));
    QVERIFY(rig.polling.holders.isEmpty());
    QVERIFY(rig.park.WatchActive());
}

void TestParkOperation::slewEastThatRunsAwayStops()
{
    ParkRig rig;
    QVERIFY(rig.opened);
    rig.plan = ParkPlan{kParkCurrentPosition, true, 2, 0, 0};
    rig.park.Park(true);
    rig.park.OnRightAscension(RaValue{10, 0, 0, 0});
    rig.park.OnRightAscension(RaValue{9, 50, 0, 0}); // west: turned round
    rig.park.OnRightAscension(RaValue{9, 45, 0, 0}); // the first reading after the turn
    rig.park.OnRightAscension(RaValue{9, 40, 0, 0}); // still west: stopped
    rig.Settle();
    // The stop is written at once, past the queue; the moves east and west
    // still waiting leave it, the turn's stop and the end's stops stay, and
    // the park command never goes.
    const Commands sent = LayerRig::Commands(":SL* :Q# :SC* :Q# :Q# :Q# :RC1#");
    QCOMPARE(rig.Sent(sent.size()), sent);
    QVERIFY(!rig.park.IsActive());
    QCOMPARE(rig.Claims(), QString());
    QVERIFY(rig.polling.holders.isEmpty());
    QCOMPARE(rig.park.PhaseText(), QStringLiteral("Park stopped"));
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY(rig.messages.first().startsWith(QStringLiteral("The slew east was stopped: the mount still moved west")));
    QCOMPARE(rig.ends.size(), 1);
    QVERIFY(rig.ends.first().startsWith(QStringLiteral("not parked: The slew east was stopped")));
}

void TestParkOperation::parkEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("told"); // the user hears why it ended
    QTest::addColumn<QString>("ended");

    // STOP: the park's go-to leaves the queue, ":Q#" goes first (twice);
    // the date another step queued stays.
    QTest::newRow("STOP") << "stop" << LayerRig::Commands(":SL* :Q# :Q# :SC*") << kIdle << false
                          << "not parked: The park was stopped by its \"STOP\".";
    // Another path stopped the mount: what the park queued goes; no stop of its own.
    QTest::newRow("stopped elsewhere") << "elsewhere" << LayerRig::Commands(":SL* :SC*") << "Park stopped" << true
                                       << "not parked: The park was stopped: the Pulse Guider's \"Off\" stopped the mount.";
    // The connection going ends the exchange itself; the park only lets go.
    QTest::newRow("connection going") << "going" << LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS#") << kIdle << false
                                      << "not parked: The connection to the mount ended.";
    // An unpark stops the park first.
    QTest::newRow("unpark") << "unpark" << LayerRig::Commands(":SL* :SC* # :U# :SL* :SC* :SG* :PO# :Q# :RT2#") << "Park stopped"
                            << true << "not parked: The park was stopped: the unpark (Park/Rate) started.";
}

void TestParkOperation::parkEnds()
{
    QFETCH(QString, how);
    QFETCH(Commands, sent);
    QFETCH(QString, phase);
    QFETCH(bool, told);
    QFETCH(QString, ended);

    ParkRig rig;
    QVERIFY(rig.opened);
    rig.plan = ParkPlan{kUserAltAzPosition, false, 0, 20, 90};
    rig.park.Park(true);
    QVERIFY(rig.park.WatchActive());
    QCOMPARE(rig.Sent(5).size(), 5);

    if (how == QLatin1String("stop"))
        rig.park.Stop();
    else if (how == QLatin1String("elsewhere"))
        rig.motions.MountStopped(QStringLiteral("the Pulse Guider's \"Off\""));
    else if (how == QLatin1String("unpark"))
        rig.park.Unpark(UnparkPlan{});
    else
        rig.park.OnConnectionGoing();
    rig.Settle();

    QCOMPARE(rig.Sent(sent.size()), sent);
    QVERIFY(!rig.park.IsActive());
    QVERIFY(!rig.park.WatchTimerRunning());
    QCOMPARE(rig.Claims(), QString());
    QCOMPARE(rig.park.PhaseText(), phase);
    QCOMPARE(rig.messages.size(), told ? 1 : 0);
    QCOMPARE(rig.ends, QStringList{ended});
    // Ended once: a STOP after the end tells nothing more.
    rig.park.Stop();
    QCOMPARE(rig.ends.size(), 1);
}

void TestParkOperation::parkedIsAFactOfTheConnection_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("readings"); // the same Alt/Az pair, read this often after the park command
    QTest::addColumn<QString>("then");      // what follows: "", "stop", "client stop", "unpark", "going"
    QTest::addColumn<bool>("parked");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ended");

    const QString kParkedMessage = QStringLiteral("The park's watch was stopped: port 1 stopped the mount.\n"
                                                  "The mount had already parked at its position: the mount is parked.");
    // Where it stands: parked once ":KA#" is queued, no watch.
    QTest::newRow("at the current position") << int(kParkCurrentPosition) << 0 << "" << true << "" << "parked";
    // Behind a go-to: the park takes effect when the mount arrives. A stop
    // before it holds still leaves it unparked.
    QTest::newRow("client stop during the go-to") << int(kUserAltAzPosition) << 0 << "client stop" << false
        << "The park was stopped: port 1 stopped the mount.\nThe mount is not parked."
        << "not parked: The park was stopped: port 1 stopped the mount.";
    QTest::newRow("one reading is not still") << int(kUserAltAzPosition) << 1 << "client stop" << false
        << "The park was stopped: port 1 stopped the mount.\nThe mount is not parked."
        << "not parked: The park was stopped: port 1 stopped the mount.";
    // Held still after the park command: parked, whoever ends the watch.
    QTest::newRow("client stop once still") << int(kUserAltAzPosition) << 2 << "client stop" << true << kParkedMessage
                                            << "parked";
    QTest::newRow("STOP once still") << int(kUserAltAzPosition) << 2 << "stop" << true << "" << "parked";
    QTest::newRow("the watch settles") << int(kUserAltAzPosition) << 5 << "" << true << "" << "parked";
    QTest::newRow("the watch settles, then STOP") << int(kUserAltAzPosition) << 5 << "stop" << true << "" << "parked";
    // Forgotten when its ":KA#" is taken back unsent, by an unpark and by
    // the connection's end.
    QTest::newRow("park command taken back") << int(kParkCurrentPosition) << 0 << "stop" << false << "" << "parked";
    QTest::newRow("unparked") << int(kParkCurrentPosition) << 0 << "unpark" << false << "" << "parked";
    QTest::newRow("connection gone") << int(kParkCurrentPosition) << 0 << "going" << false << "" << "parked";
}

void TestParkOperation::parkedIsAFactOfTheConnection()
{
    QFETCH(int, position);
    QFETCH(int, readings);
    QFETCH(QString, then);
    QFETCH(bool, parked);
    QFETCH(QString, message);
    QFETCH(QString, ended);

    ParkRig rig;
    QVERIFY(rig.opened);
    rig.plan = ParkPlan{position, false, 0, 20, 90};
    rig.park.Park(true);
    if (position != kParkCurrentPosition) {
        QVERIFY(!rig.park.IsParked()); // not before the go-to's answer
        rig.WriteWaiting();
        rig.motions.OnGoToAnswer("0");
        rig.WriteWaiting(); // ":KA#" and the first reading go out
        QVERIFY(!rig.park.IsParked()); // the mount is still on its way
        const DmsValue alt{20, 0, 0};
        const DmsValue az{90, 0, 0};
        for (int i = 0; i < readings; ++i) {
            rig.park.OnAltitude(alt);
            rig.park.OnAzimuth(az);
        }
    }
    if (then == QLatin1String("stop"))
        rig.park.Stop();
    else if (then == QLatin1String("client stop"))
        rig.motions.MountStopped(QStringLiteral("port 1"));
    else if (then == QLatin1String("unpark"))
        rig.park.Unpark(UnparkPlan{});
    else if (then == QLatin1String("going"))
        rig.park.OnConnectionGoing();
    rig.Settle();
    QVERIFY(!rig.park.IsActive());
    QCOMPARE(rig.park.IsParked(), parked);
    QCOMPARE(rig.messages.join(QLatin1Char('|')), message);
    QCOMPARE(rig.ends, QStringList{ended});
}

void TestParkOperation::parkAskedWhileOneRunsLeavesItAlone()
{
    // The countdown reaching zero during a park from the button: no second go-to.
    ParkRig rig;
    QVERIFY(rig.opened);
    rig.plan = ParkPlan{kUserAltAzPosition, false, 0, 20, 90};
    rig.park.Park(true);
    rig.park.Park(true);
    const Commands sent = LayerRig::Commands(":SL* :SC* :Sa* :Sz* :MS#");
    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(rig.Claims(), QStringLiteral("park"));
}

void TestParkOperation::refusedByAnotherMotion()
{
    // Another owner's park (a client's, later) refuses this park; a
    // backlash test refuses the unpark. Nothing is sent, the user is told.
    {
        ParkRig rig;
        QVERIFY(rig.opened);
        QVERIFY(rig.motions.Begin(Motion::ParkGoTo, QStringLiteral("another")).started);
        rig.park.Park(true);
        QCOMPARE(rig.Sent(), Commands());
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(!rig.park.IsActive());
        QCOMPARE(rig.motions.Who(Motion::ParkGoTo), QStringLiteral("another"));
        QCOMPARE(rig.ends, QStringList()); // never started
    }
    {
        ParkRig rig;
        QVERIFY(rig.opened);
        QVERIFY(rig.motions.Begin(Motion::Backlash, QStringLiteral("Backlash test")).started);
        QCOMPARE(rig.park.Unpark(UnparkPlan{}), ParkOperation::UnparkResult::Refused);
        QCOMPARE(rig.Sent(), Commands());
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.Claims(), QStringLiteral("backlash test"));
    }
}

void TestParkOperation::unpark_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("withSite");
    QTest::addColumn<bool>("latitude");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<int>("result");

    QTest::newRow("last parked, no site") << int(kParkCurrentPosition) << false << false
                                          << LayerRig::Commands("# :U# :SL* :SC* :SG* :PO# :Q# :RT2#")
                                          << int(ParkOperation::UnparkResult::Unparked);
    QTest::newRow("last parked, with site") << int(kParkCurrentPosition) << true << true
                                            << LayerRig::Commands("# :U# :Sg* :St* :SL* :SC* :SG* :PO# :Q# :RT2#")
                                            << int(ParkOperation::UnparkResult::Unparked);
    // Synced on the position before the unpark command.
    QTest::newRow("AP position 1") << int(kApParkPosition1) << true << true
                                   << LayerRig::Commands("# :U# :Sg* :St* :SL* :SC* :SG* :Sa* :Sz* :CM# :PO# :Q# :RT2#")
                                   << int(ParkOperation::UnparkResult::Unparked);
    QTest::newRow("AP position 3 without latitude")
        << int(kApParkPosition3) << false << false << LayerRig::Commands("# :U# :SL* :SC* :SG* :PO# :Q# :RT2#")
        << int(ParkOperation::UnparkResult::UnparkedNoLatitude);
}

void TestParkOperation::unpark()
{
    QFETCH(int, from);
    QFETCH(bool, withSite);
    QFETCH(bool, latitude);
    QFETCH(Commands, sent);
    QFETCH(int, result);

    ParkRig rig;
    QVERIFY(rig.opened);
    UnparkPlan plan;
    plan.from = from;
    if (withSite)
        plan.site = UnparkPlan::Site{false, 111, 30, 0, false, 35, 10, 0};
    if (latitude)
        plan.latitude = Latitude{true, 35, 10, 0};
    plan.tzHours = 7;
    QCOMPARE(int(rig.park.Unpark(plan)), result);
    QCOMPARE(rig.Sent(sent.size()), sent);
    // Nothing is left claimed, and the side of pier and time are asked soon.
    QCOMPARE(rig.Claims(), QString());
    QCOMPARE(rig.polling.statusQueriesIn, 2);
}

QTEST_GUILESS_MAIN(TestParkOperation)
#include "tst_parkoperation.moc"
