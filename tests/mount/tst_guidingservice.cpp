// Pulse guiding against the mount layer with a scripted link: what turning
// it on claims and asks of the polling, what each way of turning it off
// sends and ends, and that a zero tracking rate turns it off first. The
// pulse chains run on a virtual clock that never advances here: the
// engine's timing has suites of its own. No window.

#include "../guiding/GuidingFakes.h"
#include "LayerRig.h"
#include "link/MountStatus.h"
#include "mount/MountLayer.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using Commands = QList<QByteArray>;

struct GuidingRig : LayerRig {
    EventLog events;
    FakeTimers* timers = new FakeTimers(events); // owned by the layer
    MountLayer layer{link, polling, connection, std::unique_ptr<FakeTimers>(timers)};
    GuidingService& guiding = layer.Guiding();
    MotionOwner& motions = layer.Motions();
    QStringList messages;

    GuidingRig()
    {
        QObject::connect(&guiding, &GuidingService::message, [this](const QString& text) { messages << text; });
    }
    QString Claims() const { return ClaimNames(motions); }
};

} // namespace

class TestGuidingService : public QObject {
    Q_OBJECT
private slots:
    void turnOn_data();
    void turnOn();
    void turnOff_data();
    void turnOff();
    void zeroTrackingRateTurnsGuidingOffFirst();
    void timerWithoutPriorityIsSaidOnce_data();
    void timerWithoutPriorityIsSaidOnce();
};

void TestGuidingService::turnOn_data()
{
    QTest::addColumn<QString>("running"); // what moves the mount before "On"
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("claims");

    QTest::newRow("nothing moves") << "" << true << "guiding";
    QTest::newRow("beside a go-to") << "go-to" << true << "go-to guiding";
    QTest::newRow("beside a held button") << "pad" << true << "direction button guiding";
    QTest::newRow("refused under a park") << "park" << false << "park";
    QTest::newRow("refused under a backlash test") << "backlash" << false << "backlash test";
}

void TestGuidingService::turnOn()
{
    QFETCH(QString, running);
    QFETCH(bool, started);
    QFETCH(QString, claims);

    GuidingRig rig;
    QVERIFY(rig.opened);
    const std::map<QString, Motion> kinds = {{QStringLiteral("go-to"), Motion::GoTo},
                                             {QStringLiteral("pad"), Motion::Pad},
                                             {QStringLiteral("park"), Motion::ParkGoTo},
                                             {QStringLiteral("backlash"), Motion::Backlash}};
    if (!running.isEmpty())
        QVERIFY(rig.motions.Begin(kinds.at(running), QStringLiteral("test")).started);
    QSignalSpy changed(&rig.guiding, &GuidingService::guidingChanged);

    QCOMPARE(rig.guiding.TurnGuidingOn(), started);
    QCOMPARE(rig.guiding.IsGuidingOn(), started);
    QCOMPARE(rig.Claims(), claims);
    // The start waits for the polling's delayed start; RA is read every second.
    QCOMPARE(rig.polling.pulseStartPending, started);
    QCOMPARE(rig.polling.holders, started ? QStringList{QStringLiteral("Pulse Guider")} : QStringList());
    QCOMPARE(changed.size(), started ? 1 : 0);
    QCOMPARE(rig.messages.size(), started ? 0 : 1);
    // Pulse mode sends nothing before the start is due.
    QCOMPARE(rig.Sent(), Commands());
}

void TestGuidingService::turnOff_data()
{
    QTest::addColumn<bool>("offsetRates");
    QTest::addColumn<QString>("how");
    QTest::addColumn<Commands>("sent"); // after "On"
    QTest::addColumn<QString>("claims"); // a go-to ran beside guiding

    // "Off" stops the mount: the go-to beside it is forgotten. With the
    // line idle ":Q#" goes at once, then the raw ":RG2#"; behind the
    // offset rates still outstanding the raw write goes first.
    QTest::newRow("Off, pulses") << false << "off" << LayerRig::Commands(":Q# :RG2#") << "";
    QTest::newRow("Off, offset rates") << true << "off"
                                       << Commands{":RG2#", ":Q#", ":RD +0.0000#", ":RR +0.0000#"} << "";
    // The connection going ends guiding the same way, and nothing else.
    QTest::newRow("connection going") << false << "going" << LayerRig::Commands(":Q# :RG2#") << "go-to";
    // A park stops guiding first: guiding's stop goes out, the go-to stays
    // claimed (the park runs beside it).
    QTest::newRow("stopped for a park") << false << "park" << LayerRig::Commands(":Q# :RG2#") << "go-to park";
}

void TestGuidingService::turnOff()
{
    QFETCH(bool, offsetRates);
    QFETCH(QString, how);
    QFETCH(Commands, sent);
    QFETCH(QString, claims);

    GuidingRig rig;
    QVERIFY(rig.opened);
    rig.guiding.SetFirmware(offsetRates ? "G" : "D");
    QVERIFY(rig.motions.Begin(Motion::GoTo, QStringLiteral("Guide/Slew")).started);
    QVERIFY(rig.guiding.TurnGuidingOn());
    // Offset rates go out at "On" (the zero rates of this rig).
    const Commands onSent = offsetRates ? Commands{":RD +0.0000#", ":RR +0.0000#"} : Commands();
    QCOMPARE(rig.Sent(onSent.size()), onSent);
    rig.WriteWaiting();
    QSignalSpy changed(&rig.guiding, &GuidingService::guidingChanged);

    if (how == QLatin1String("off"))
        rig.guiding.TurnGuidingOff();
    else if (how == QLatin1String("going"))
        rig.guiding.OnConnectionGoing();
    else
        QVERIFY(rig.motions.Begin(Motion::ParkGoTo, QStringLiteral("Park/Rate")).started);

    QCOMPARE(rig.Sent(onSent.size() + sent.size()).mid(onSent.size()), sent);
    QVERIFY(!rig.guiding.IsGuidingOn());
    QCOMPARE(changed.size(), 1);
    QVERIFY(!rig.polling.pulseStartPending);
    QVERIFY(rig.polling.holders.isEmpty());
    QCOMPARE(rig.Claims(), claims);

    // Off again does nothing more.
    rig.guiding.OnConnectionGoing();
    QCOMPARE(changed.size(), 1);
}

void TestGuidingService::zeroTrackingRateTurnsGuidingOffFirst()
{
    GuidingRig rig;
    QVERIFY(rig.opened);
    QVERIFY(rig.guiding.TurnGuidingOn());
    rig.layer.Tracking().StopTracking();
    const Commands sent = LayerRig::Commands(":Q# :RG2# :RT9#");
    QCOMPARE(rig.Sent(sent.size()), sent);
    QVERIFY(!rig.guiding.IsGuidingOn());
    QCOMPARE(rig.Claims(), QString());
    QCOMPARE(rig.layer.Tracking().LastSent(), QStringLiteral("Zero - Mount Stopped"));
}


void TestGuidingService::timerWithoutPriorityIsSaidOnce_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("decidedAtFirst"); // the request was decided by the first start
    QTest::addColumn<int>("said"); // over two starts

    QTest::newRow("refused") << int(RealTimeStatus::Outcome::Refused) << true << 1;
    QTest::newRow("refused after the first start") << int(RealTimeStatus::Outcome::Refused) << false << 1;
    QTest::newRow("granted") << int(RealTimeStatus::Outcome::Granted) << true << 0;
    QTest::newRow("not asked") << int(RealTimeStatus::Outcome::NotAsked) << true << 0;
}

// Before, a pulse timer that got no real-time priority said nothing: its
// lateness under load went unexplained.
void TestGuidingService::timerWithoutPriorityIsSaidOnce()
{
    QFETCH(int, outcome);
    QFETCH(bool, decidedAtFirst);
    QFETCH(int, said);

    GuidingRig rig;
    QVERIFY(rig.opened);
    rig.timers->realTime.outcome = static_cast<RealTimeStatus::Outcome>(outcome);
    rig.timers->realTime.text = "no real-time priority";
    QSignalSpy told(&rig.guiding, &GuidingService::timerPriorityRefused);
    // A request still being decided is not waited for (the start runs on
    // the user-interface thread): it is looked at again later.
    rig.timers->realTimeDecided = decidedAtFirst;
    for (int start = 0; start < 2; ++start) {
        if (start == 1)
            rig.timers->realTimeDecided = true;
        QVERIFY(rig.guiding.TurnGuidingOn());
        rig.guiding.StartPulseGuiding();
        rig.guiding.TurnGuidingOff();
    }
    QCOMPARE(told.size(), said);
    if (said)
        QCOMPARE(told.first().first().toString(), QStringLiteral("no real-time priority"));
}

QTEST_GUILESS_MAIN(TestGuidingService)
#include "tst_guidingservice.moc"
