// Timed guide pulses as the mount layer runs them, against a scripted link
// and a pulse timer on a virtual clock: what a pulse writes and when its
// stop goes, each way it can end and what its asker hears, the claim it
// holds, and what refuses it. No window.

#include "../guiding/GuidingFakes.h"
#include "LayerRig.h"
#include "mount/MountLayer.h"

#include <QTest>

namespace {

using Commands = QList<QByteArray>;

struct PulseRig : LayerRig {
    EventLog events;
    FakeTimers* timers = new FakeTimers(events); // owned by the layer
    MountLayer layer{link, polling, connection, std::unique_ptr<PulseTimerService>(timers)};
    GuidePulses& pulses = layer.Pulses();
    MotionOwner& motions = layer.Motions();
    // What each pulse's asker heard: "ok", or "cut: " and why.
    QStringList answers;

    GuidePulses::Done Recorder()
    {
        return [this](bool ok, const QString& why) { answers << (ok ? QStringLiteral("ok") : QStringLiteral("cut: ") + why); };
    }
    // The posted ends have run.
    void Settle() { QCoreApplication::processEvents(); }
};

} // namespace

class TestGuidePulses : public QObject {
    Q_OBJECT
private slots:
    void pulseEnds_data();
    void pulseEnds();
    void refused_data();
    void refused();
    void twoAxesShareOneClaim();
};

void TestGuidePulses::pulseEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<QString>("answer");

    // The move at the guide speed at once, its stop by the timer after 300 ms;
    // the stop as long on the line as the move, so the mount moves 300 ms.
    QTest::newRow("timer") << "timer" << LayerRig::Commands(":RG2# :Ms# :RG2# :Qs#") << "ok";
    // A park stops the pad move first: the stop at once, the timer cancelled.
    QTest::newRow("a park") << "park" << LayerRig::Commands(":RG2# :Ms# :RG2# :Qs#")
                            << "cut: The pulse was cut short: another motion started";
    // The port still open: the stop reaches the mount.
    QTest::newRow("connection going") << "going" << LayerRig::Commands(":RG2# :Ms# :RG2# :Qs#")
                                      << "cut: The connection to the mount ended";
}

void TestGuidePulses::pulseEnds()
{
    QFETCH(QString, how);
    QFETCH(Commands, sent);
    QFETCH(QString, answer);

    PulseRig rig;
    QVERIFY(rig.opened);
    QCOMPARE(rig.pulses.Start(QByteArrayLiteral(":Ms#"), 300, QStringLiteral("client"), rig.Recorder()), QString());
    QCOMPARE(rig.motions.Who(Motion::Pad), QStringLiteral("client"));
    QVERIFY(rig.pulses.RunningOnAxisOf(QByteArrayLiteral(":Mn#")));
    QCOMPARE(rig.Sent(2), LayerRig::Commands(":RG2# :Ms#"));
    QVERIFY(rig.events.contains(QStringLiteral("arm ? 300")));

    if (how == QLatin1String("timer")) {
        rig.timers->AdvanceTo(299);
        QCOMPARE(rig.Sent(), LayerRig::Commands(":RG2# :Ms#")); // not a millisecond early
        rig.timers->AdvanceTo(300);
    } else if (how == QLatin1String("park")) {
        QVERIFY(rig.motions.Begin(Motion::ParkGoTo, QStringLiteral("Park/Rate")).started);
    } else {
        rig.layer.OnConnectionGoing();
    }
    rig.Settle();

    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(rig.answers, QStringList{answer});
    QVERIFY(!rig.pulses.RunningFor(QStringLiteral("client")));
    QVERIFY(!rig.motions.IsRunning(Motion::Pad));
    // Nothing more goes when the cancelled timer's time comes.
    rig.timers->AdvanceTo(1000);
    rig.Settle();
    QCOMPARE(rig.Sent(), sent);
    QCOMPARE(rig.answers.size(), 1);
}

void TestGuidePulses::refused_data()
{
    QTest::addColumn<QString>("running"); // what runs before the pulse
    QTest::addColumn<QString>("refusal");

    QTest::newRow("guiding claimed") << "guiding" << "Cannot guide - Pulse Guiding Active";
    QTest::newRow("guiding switched on") << "guiding on" << "Cannot guide - Pulse Guiding Active";
    QTest::newRow("a park's slew east") << "slew east" << "Cannot guide - Park in Progress";
    QTest::newRow("a park's go-to") << "park" << "Cannot guide - Park in Progress";
    QTest::newRow("a backlash test") << "backlash" << "Cannot guide - Backlash Test Active";
    QTest::newRow("a pulse on the same axis") << "pulse" << "A guide pulse on this axis is still running";
    QTest::newRow("not a direction") << "bad move" << "Not a direction: :Q#";
}

void TestGuidePulses::refused()
{
    QFETCH(QString, running);
    QFETCH(QString, refusal);

    PulseRig rig;
    QVERIFY(rig.opened);
    QByteArray move = QByteArrayLiteral(":Me#");
    if (running == QLatin1String("guiding"))
        rig.motions.Begin(Motion::Guiding, QStringLiteral("Pulse Guider"));
    else if (running == QLatin1String("guiding on"))
        QVERIFY(rig.layer.Guiding().BeginGuiding());
    else if (running == QLatin1String("slew east"))
        rig.motions.Begin(Motion::SlewEast, QStringLiteral("Park/Rate"));
    else if (running == QLatin1String("park"))
        rig.motions.Begin(Motion::ParkGoTo, QStringLiteral("Park/Rate"));
    else if (running == QLatin1String("backlash"))
        rig.motions.Begin(Motion::Backlash, QStringLiteral("Backlash test"));
    else if (running == QLatin1String("pulse"))
        QCOMPARE(rig.pulses.Start(QByteArrayLiteral(":Mw#"), 500, QStringLiteral("other"), {}), QString());
    else
        move = QByteArrayLiteral(":Q#");
    const Commands before = rig.Sent(running == QLatin1String("pulse") ? 2 : 0);

    QCOMPARE(rig.pulses.Start(move, 200, QStringLiteral("client"), rig.Recorder()), refusal);
    QCOMPARE(rig.Sent(), before);
    QVERIFY(!rig.pulses.RunningFor(QStringLiteral("client")));
    QVERIFY(rig.motions.Who(Motion::Pad) != QLatin1String("client"));
    rig.timers->AdvanceTo(1000);
    rig.Settle();
    QCOMPARE(rig.answers, QStringList());
}

void TestGuidePulses::twoAxesShareOneClaim()
{
    // North/south and east/west at once for one asker: the pad claim stays
    // until the later pulse ends.
    PulseRig rig;
    QVERIFY(rig.opened);
    QCOMPARE(rig.pulses.Start(QByteArrayLiteral(":Mn#"), 100, QStringLiteral("client"), rig.Recorder()), QString());
    QCOMPARE(rig.pulses.Start(QByteArrayLiteral(":Mw#"), 250, QStringLiteral("client"), rig.Recorder()), QString());
    rig.timers->AdvanceTo(100);
    rig.Settle();
    QCOMPARE(rig.answers, QStringList{QStringLiteral("ok")});
    QCOMPARE(rig.motions.Who(Motion::Pad), QStringLiteral("client"));
    rig.timers->AdvanceTo(250);
    rig.Settle();
    QCOMPARE(rig.answers.size(), 2);
    QVERIFY(!rig.motions.IsRunning(Motion::Pad));
    QCOMPARE(rig.Sent(8), LayerRig::Commands(":RG2# :Mn# :RG2# :Mw# :RG2# :Qn# :RG2# :Qw#"));
}

QTEST_GUILESS_MAIN(TestGuidePulses)
#include "tst_guidepulses.moc"
