// The mount layer's own operations with a scripted link: a go-to or sync
// of planned commands under each running motion, where a go-to's answer
// goes, and the stop of every motion. No window.

#include "../guiding/GuidingFakes.h"
#include "LayerRig.h"
#include "mount/MountLayer.h"

#include <QTest>

namespace {

using Commands = QList<QByteArray>;

struct MountRig : LayerRig {
    EventLog events;
    MountLayer layer{link, polling, connection, std::make_unique<FakeTimers>(events)};
    MotionOwner& motions = layer.Motions();

    QString Claims() const { return ClaimNames(motions); }
};

const QList<QueuedText> kGoTo = {{ASKING_MOUNT_EXPECTING_1, ":Sr 01:02:03#"},
                                 {ASKING_MOUNT_EXPECTING_1, ":Sd +10*00:00#"},
                                 {SENDING_MOUNT_MS, ":MS#"}};
const QList<QueuedText> kSync = {{ASKING_MOUNT_EXPECTING_1, ":Sr 01:02:03#"},
                                 {ASKING_MOUNT_EXPECTING_1, ":Sd +10*00:00#"},
                                 {SENDING_MOUNT_CMR, ":CM#"}};

} // namespace

class TestMountLayer : public QObject {
    Q_OBJECT
private slots:
    void goToOrSync_data();
    void goToOrSync();
    void goToAnswerEndsTheGoTo_data();
    void goToAnswerEndsTheGoTo();
    void stopMountEndsWhatWaitsOnMotion();
    void direction_data();
    void direction();
};

void TestMountLayer::goToOrSync_data()
{
    QTest::addColumn<bool>("goTo");
    QTest::addColumn<QString>("running"); // "guiding", "park" or ""
    QTest::addColumn<bool>("started");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<QString>("claims");

    QTest::newRow("go-to") << true << "" << true << LayerRig::Commands(":Sr* :Sd* :MS#") << "go-to";
    QTest::newRow("sync ends at once") << false << "" << true << LayerRig::Commands(":Sr* :Sd* :CM#") << "";
    // Guiding's stop goes out before the go-to's target.
    QTest::newRow("go-to turns guiding off") << true << "guiding" << true
                                             << LayerRig::Commands(":Q# :RG2# :Sr* :Sd* :MS#") << "go-to";
    QTest::newRow("sync beside guiding") << false << "guiding" << true << LayerRig::Commands(":Sr* :Sd* :CM#")
                                         << "guiding";
    QTest::newRow("go-to under a park") << true << "park" << false << Commands() << "park";
    QTest::newRow("sync under a park") << false << "park" << false << Commands() << "park";
}

void TestMountLayer::goToOrSync()
{
    QFETCH(bool, goTo);
    QFETCH(QString, running);
    QFETCH(bool, started);
    QFETCH(Commands, sent);
    QFETCH(QString, claims);

    MountRig rig;
    QVERIFY(rig.opened);
    if (running == QLatin1String("guiding"))
        QVERIFY(rig.layer.Guiding().TurnGuidingOn());
    else if (running == QLatin1String("park"))
        QVERIFY(rig.motions.Begin(Motion::ParkGoTo, QStringLiteral("Park/Rate")).started);

    const MotionOwner::Start start =
        rig.layer.GoToOrSync(goTo ? Motion::GoTo : Motion::Sync, QStringLiteral("test"), goTo ? kGoTo : kSync);
    QCOMPARE(start.started, started);
    QCOMPARE(start.refusal.isEmpty(), started);
    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(rig.Claims(), claims);
}

void TestMountLayer::goToAnswerEndsTheGoTo_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");

    QTest::newRow("accepted") << QByteArray("0") << true << "";
    QTest::newRow("refused") << QByteArray("1Object Below Horizon #") << false << "Object Below Horizon";
}

void TestMountLayer::goToAnswerEndsTheGoTo()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);

    MountRig rig;
    QVERIFY(rig.opened);
    std::optional<std::pair<bool, QString>> heard;
    rig.layer.GoToOrSync(Motion::GoTo, QStringLiteral("test"), kGoTo,
                         [&heard](bool ok, const QString& why) { heard = {ok, why}; });
    rig.WriteWaiting();
    rig.motions.OnGoToAnswer(answer);
    QVERIFY(heard);
    QCOMPARE(heard->first, accepted);
    QCOMPARE(heard->second, reason);
    QCOMPARE(rig.Claims(), QString());
}

void TestMountLayer::stopMountEndsWhatWaitsOnMotion()
{
    MountRig rig;
    QVERIFY(rig.opened);
    rig.layer.Park().SetPlanSource([] { return ParkPlan{kUserAltAzPosition, false, 0, 20, 90}; });
    rig.layer.Park().Park(true);
    QVERIFY(rig.layer.Park().IsActive());
    rig.WriteWaiting();
    const int before = rig.Sent(5).size();

    rig.layer.StopMount(QStringLiteral("the Guide/Slew \"STOP\""));
    QCoreApplication::processEvents();
    // Written at once, then once more behind the queue; the park's watch ends.
    QCOMPARE(rig.Sent(before + 2).mid(before), LayerRig::Commands(":Q# :Q#"));
    QVERIFY(!rig.layer.Park().IsActive());
    QCOMPARE(rig.Claims(), QString());
}

void TestMountLayer::direction_data()
{
    QTest::addColumn<QByteArray>("move");
    QTest::addColumn<QString>("then"); // "release", "park", "going", "press west"
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<QString>("claims");

    // At the button rate, released to the guide rate (both chosen here).
    QTest::newRow("north, released") << QByteArray(":Mn#") << "release"
                                     << LayerRig::Commands(":RC1# :Mn# :Qn# :RG2#") << "";
    QTest::newRow("east, released") << QByteArray(":Me#") << "release" << LayerRig::Commands(":RC1# :Me# :Qe# :RG2#")
                                    << "";
    // A park lets go of the held direction before its own commands.
    QTest::newRow("a park lets it go") << QByteArray(":Ms#") << "park"
                                       << LayerRig::Commands(":RC1# :Ms# :Qs# :RG2# :SL* :SC* :KA#") << "";
    QTest::newRow("the connection going lets it go") << QByteArray(":Mw#") << "going"
                                                     << LayerRig::Commands(":RC1# :Mw# :Qw# :RG2#") << "";
    // A second press lets go of the first.
    QTest::newRow("another direction") << QByteArray(":Mn#") << "press west"
                                       << LayerRig::Commands(":RC1# :Mn# :Qn# :RG2# :RC1# :Mw#") << "direction button";
    QTest::newRow("not a move") << QByteArray(":Q#") << "" << Commands() << "";
}

void TestMountLayer::direction()
{
    QFETCH(QByteArray, move);
    QFETCH(QString, then);
    QFETCH(Commands, sent);
    QFETCH(QString, claims);

    MountRig rig;
    QVERIFY(rig.opened);
    rig.link.SetButtonRate(4, ":RC1#");
    rig.link.SetGuideRate(2, ":RG2#");
    const bool pressed = rig.layer.PressDirection(move, QStringLiteral("endpoint pad"));
    QCOMPARE(pressed, !sent.isEmpty());
    QCOMPARE(rig.layer.DirectionHeld(), pressed);
    if (pressed) {
        QCOMPARE(rig.Claims(), QStringLiteral("direction button"));
        QVERIFY(rig.link.ManualMoveActive.load());
    }

    if (then == QLatin1String("release")) {
        rig.layer.ReleaseDirection();
    } else if (then == QLatin1String("park")) {
        rig.layer.Park().SetPlanSource([] { return ParkPlan{}; });
        rig.layer.Park().Park(true);
    } else if (then == QLatin1String("going")) {
        rig.layer.OnConnectionGoing();
    } else if (then == QLatin1String("press west")) {
        QVERIFY(rig.layer.PressDirection(":Mw#", QStringLiteral("endpoint pad")));
    }
    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(rig.Claims(), claims);
    QCOMPARE(rig.layer.DirectionHeld(), !claims.isEmpty());
    QCOMPARE(rig.link.ManualMoveActive.load(), !claims.isEmpty());
}

QTEST_GUILESS_MAIN(TestMountLayer)
#include "tst_mountlayer.moc"
