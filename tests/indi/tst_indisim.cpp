// The INDI endpoint of the real program against the virtual mount: what a
// client's requests send the mount (read back from the mount's record), the
// states the client sees, clients that misbehave while the program polls,
// and two clients seeing each other's changes.

#include "AppRig.h"
#include "FreeTcpPort.h"
#include "IndiTestClient.h"
#include "SimHarness.h"

#include "indi/IndiDialog.h"
#include "indi/IndiHost.h"
#include "indi/IndiProperty.h"
#include "mount/MotionOwner.h"
#include "mount/MountLayer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>

namespace {

using simtest::SimProcess;

struct IndiRig {
    // virtualMount false: the scripted mount of the rig instead, for
    // answers the virtual mount never gives.
    // settings: more "section/key" values for the store.
    explicit IndiRig(bool virtualMount = true, const QVariantMap& settings = {})
        : port(FreeTcpPort()), sim(virtualMount ? QStringList{QStringLiteral("--speed"), QStringLiteral("20")}
                                                : QStringList{QStringLiteral("--help")}),
          rig(Settings(settings), QStringList{QStringLiteral("--indi"), QString::number(port)})
    {
        started = !virtualMount || sim.IsServing();
        if (virtualMount && started)
            SetDeviceOverride(1, sim.Device());
        // The command log's lines, as its window would show them.
        rig.app->log().SetWindowOpen(true);
        QObject::connect(&rig.app->log(), &CommandLog::LineAdded,
                         [this](LogKind, const QString& line) { logLines << line; });
    }
    ~IndiRig() { rig.app->log().SetWindowOpen(false); }
    static QVariantMap Settings(QVariantMap settings)
    {
        settings.insert(QStringLiteral("Comm/AskOKToExit"), 0);
        return settings;
    }
    bool ConnectAndWaitForPoll()
    {
        rig.page().OnConnect();
        return QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 8000);
    }
    // A client with every property defined.
    std::unique_ptr<IndiTestClient> Client()
    {
        auto client = std::make_unique<IndiTestClient>();
        if (!client->Connect(port))
            return nullptr;
        client->GetProperties();
        if (!client->WaitFor([](const IndiElement& e) { return e.tag.startsWith(QLatin1String("def")) && e.Name() == QLatin1String("TIME_UTC"); }, 8000))
            return nullptr;
        return client;
    }
    // Position of a command in the mount's record, from index `from` (-1: none).
    int IndexOf(const QByteArray& command, int from = 0) const
    {
        const QList<QByteArray> commands = sim.Commands();
        for (int i = from; i < commands.size(); ++i)
            if (commands.at(i).startsWith(command))
                return i;
        return -1;
    }
    bool WaitForCommand(const QByteArray& command, int from = 0, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([&] { return IndexOf(command, from) >= 0; }, timeoutMs);
    }
    int Commands() const { return static_cast<int>(sim.Commands().size()); }

    quint16 port;
    SimProcess sim;
    AppRig rig;
    bool started = false;
    QStringList logLines;
};

#define START_INDI(name)                                                       \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    IndiRig name;                                                              \
    QVERIFY2(name.started, "the virtual mount did not start");                 \
    QVERIFY(name.rig.app->Indi()->Server().IsListening());                     \
    QVERIFY(name.ConnectAndWaitForPoll())

// The coordinates of the client's last EQUATORIAL_EOD_COORD.
std::pair<double, double> LastCoordinates(const IndiTestClient& client)
{
    for (auto it = client.Received().rbegin(); it != client.Received().rend(); ++it)
        if (it->Name() == QLatin1String("EQUATORIAL_EOD_COORD"))
            return {indi::ParseNumber(it->values.value(QStringLiteral("RA"))).value_or(-1),
                    indi::ParseNumber(it->values.value(QStringLiteral("DEC"))).value_or(-100)};
    return {-1, -100};
}

} // namespace

class TestIndiSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void commandLineOption_data();
    void commandLineOption();
    void slewReachesTheMountBusyThenOk();
    void refusedGoToGoesAlertWithTheMountsReason();
    void timedGuidePulseIsAMoveAndItsStop();
    void abortParkUnpark();
    void misbehavingClientsDroppedWhileThePollGoesOn();
    void twoClientsSeeEachOthersChanges();
    void twoClientsHoldingDirectionsEndTogether_data();
    void twoClientsHoldingDirectionsEndTogether();
    void trackingReachesTheMount_data();
    void trackingReachesTheMount();
    void syncReachesTheMountWithoutAQuestion();
    void parkNeedingAnUnknownLatitudeIsRefused();
    void parkEndedUnparkedGoesAlert_data();
    void parkEndedUnparkedGoesAlert();
    void dialogAppliesRemembersAndWarns();
    void pressAndTimedPulseDoNotMix();
    void closingStopsWhatAClientMoves_data();
    void closingStopsWhatAClientMoves();
};

void TestIndiSim::commandLineOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("indi");
    QTest::addColumn<bool>("rejected");
    QTest::newRow("port") << QStringList{"--indi", "7624"} << "7624" << false;
    QTest::newRow("address and port") << QStringList{"--indi", "192.168.1.20:7624"} << "192.168.1.20:7624" << false;
    QTest::newRow("with =") << QStringList{"--indi=localhost:7625"} << "localhost:7625" << false;
    QTest::newRow("nothing after it") << QStringList{"--indi"} << "" << true;
}

void TestIndiSim::commandLineOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, indi);
    QFETCH(bool, rejected);
    const CommandLineOptions options = ParseCommandLine(QStringList{QStringLiteral("marrowtide")} + arguments);
    QCOMPARE(options.indi, indi);
    QCOMPARE(options.rejected.contains(QStringLiteral("--indi")), rejected);
    QVERIFY(CommandLineHelp().contains(QStringLiteral("--indi [ADDRESS:]PORT")));
}

void TestIndiSim::slewReachesTheMountBusyThenOk()
{
    START_INDI(s);
    auto client = s.Client();
    QVERIFY(client);
    // Defined while connected: the whole telescope.
    QStringList defined;
    for (const IndiElement& e : client->Received())
        if (e.tag.startsWith(QLatin1String("def")))
            defined << e.Name();
    QCOMPARE(defined.size(), 17);
    QVERIFY(client->WaitFor([](const IndiElement& e) {
        return e.tag == QLatin1String("setNumberVector") && e.Name() == QLatin1String("EQUATORIAL_EOD_COORD");
    }, 8000));
    const auto [ra, dec] = LastCoordinates(*client);
    QVERIFY(ra >= 0.0);
    // A target a little off where the mount points: above the horizon.
    const double targetRa = std::fmod(ra + 0.25, 24.0);
    const double targetDec = dec > 60.0 ? dec - 10.0 : dec + 10.0;
    client->NewSwitch(QStringLiteral("ON_COORD_SET"), QStringLiteral("SLEW"));
    const int from = s.Commands();
    const int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"),
                       {{"RA", QString::number(targetRa, 'f', 6)}, {"DEC", QString::number(targetDec, 'f', 6)}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    QVERIFY(s.WaitForCommand(":MS#", from));
    const int sd = s.IndexOf(":Sd", from), sr = s.IndexOf(":Sr", from), ms = s.IndexOf(":MS#", from);
    QVERIFY2(sd >= 0 && sd < sr && sr < ms, qPrintable(QStringLiteral("%1 %2 %3").arg(sd).arg(sr).arg(ms)));
    const IndiElement* ok = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Ok"), 60000, start);
    QVERIFY(ok);
    QCOMPARE(ok->Message(), QStringLiteral("Arrived"));
    // The command log names the client.
    QVERIFY(s.logLines.join('\n').contains(QStringLiteral("Go-to for INDI client 127.0.0.1:")));
}

void TestIndiSim::refusedGoToGoesAlertWithTheMountsReason()
{
    // The virtual mount takes every go-to: a scripted one refuses.
    IndiRig s(false);
    s.rig.mount.SetReply(":MS#", "1Object Below Horizon #");
    QVERIFY(s.ConnectAndWaitForPoll());
    auto client = s.Client();
    QVERIFY(client);
    const int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "6"}, {"DEC", "-80"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    const IndiElement* alert = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 10000, start);
    QVERIFY(alert);
    QCOMPARE(alert->Message(), QStringLiteral("The mount refused the go-to: Object Below Horizon"));
    QVERIFY(s.rig.mount.Commands().contains(":Sd -80*00:00#"));
    QVERIFY(s.rig.mount.Commands().contains(":Sr 06:00:00.0#"));
    QVERIFY(!s.rig.sheet().Motions().IsRunning(Motion::GoTo));
}

void TestIndiSim::timedGuidePulseIsAMoveAndItsStop()
{
    START_INDI(s);
    auto client = s.Client();
    QVERIFY(client);
    const int start = client->Count();
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_N", "500"}, {"TIMED_GUIDE_S", "0"}});
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Busy"), 5000, start));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Ok"), 5000, start));
    QVERIFY(s.WaitForCommand(":Qn#"));
    const QList<double> moves = s.sim.CommandTimes(":Mn#");
    const QList<double> stops = s.sim.CommandTimes(":Qn#");
    QCOMPARE(moves.size(), 1);
    QCOMPARE(stops.size(), 1);
    // The guide speed went with the move, in front of it.
    const int move = s.IndexOf(":Mn#");
    QVERIFY(move > 0);
    QVERIFY(s.sim.Commands().at(move - 1).startsWith(":RG"));
    // And with the stop: the two take as long on the line, so the mount
    // moves for the pulse's whole length, not one speed command less.
    const int stop = s.IndexOf(":Qn#", move);
    QVERIFY(stop > move + 1);
    QCOMPARE(s.sim.Commands().at(stop - 1), s.sim.Commands().at(move - 1));
    const double interval = (stops.first() - moves.first()) * 1000.0;
    qInfo("500 ms pulse: the mount saw the stop %.3f ms after the move", interval);
    QVERIFY(interval > 0.0);
    // Refused while pulse guiding runs.
    s.rig.sheet().Motions().Begin(Motion::Guiding, QStringLiteral("test"));
    const int refused = client->Count();
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_S", "200"}});
    const IndiElement* alert = client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Alert"), 5000, refused);
    QVERIFY(alert);
    QCOMPARE(alert->Message(), QStringLiteral("Cannot guide - Pulse Guiding Active"));
    s.rig.sheet().Motions().End(Motion::Guiding);
    QCOMPARE(s.sim.CommandTimes(":Ms#").size(), 0);
}

void TestIndiSim::abortParkUnpark()
{
    START_INDI(s);
    auto client = s.Client();
    QVERIFY(client);
    // A direction held, then the abort: the move and the stops reach the mount.
    int from = s.Commands();
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_EAST"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Busy")));
    QVERIFY(s.WaitForCommand(":Me#", from));
    QCOMPARE(s.rig.sheet().Motions().Who(Motion::Pad).startsWith(QStringLiteral("INDI client")), true);
    client->NewSwitch(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("ABORT"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("Ok")));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Idle")));
    QVERIFY(s.WaitForCommand(":Qe#", from));
    QVERIFY(s.WaitForCommand(":Q#", s.IndexOf(":Qe#", from)));

    // Park where the Park/Rate page says (here: where it stands), then
    // unpark. A direction still held is stopped first, and its client told.
    from = s.Commands();
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_NORTH"));
    QVERIFY(s.WaitForCommand(":Mn#", from));
    int start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("PARK"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Idle"), 5000, start));
    QVERIFY(s.WaitForCommand(":KA#", from, 20000));
    QVERIFY(s.IndexOf(":Qn#", from) >= 0 && s.IndexOf(":Qn#", from) < s.IndexOf(":KA#", from));
    const IndiElement* parked = client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Ok"), 20000, start);
    QVERIFY(parked);
    QCOMPARE(parked->values.value(QStringLiteral("PARK")), QStringLiteral("On"));
    from = s.Commands();
    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("UNPARK"));
    const IndiElement* unparked = client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Ok"), 5000, start);
    QVERIFY(unparked);
    QCOMPARE(unparked->values.value(QStringLiteral("UNPARK")), QStringLiteral("On"));
    QVERIFY(s.WaitForCommand(":RT2#", from));
    QVERIFY(s.IndexOf(":PO#", from) >= 0 && s.IndexOf(":PO#", from) < s.IndexOf(":RT2#", from));
    const QHash<QString, QString> summary = s.sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("parks")), QStringLiteral("1"));
    QCOMPARE(summary.value(QStringLiteral("unparks")), QStringLiteral("1"));
}

void TestIndiSim::misbehavingClientsDroppedWhileThePollGoesOn()
{
    START_INDI(s);
    auto good = s.Client();
    QVERIFY(good);
    IndiTestClient garbage;
    IndiTestClient flood;
    QVERIFY(garbage.Connect(s.port));
    QVERIFY(flood.Connect(s.port));
    // A client holding a move that turns into garbage: dropped, its move stopped.
    garbage.GetProperties();
    QVERIFY(garbage.WaitFor([](const IndiElement& e) { return e.Name() == QLatin1String("TIME_UTC"); }, 8000));
    int from = s.Commands();
    garbage.NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_NORTH"));
    QVERIFY(s.WaitForCommand(":Mn#", from));
    garbage.Send("\x01\x02<<<>>> not XML");
    QVERIFY(garbage.WaitForClose(8000));
    QVERIFY(s.WaitForCommand(":Qn#", from));
    // 10 MB without closing a tag.
    flood.Send("<newTextVector device=\"Marrowtide\" name=\"TIME_UTC\"><oneText name=\"UTC\">");
    const QByteArray block(1 << 20, 'A');
    for (int i = 0; i < 10 && flood.Socket().state() == QAbstractSocket::ConnectedState; ++i) {
        flood.Send(block);
        QTest::qWait(5);
    }
    QVERIFY(flood.WaitForClose(8000));
    QTRY_VERIFY(!s.logLines.filter(QStringLiteral("without closing")).isEmpty());
    const QStringList lines = s.logLines;
    QVERIFY(!lines.filter(QStringLiteral("not INDI's XML")).isEmpty());
    QVERIFY(!lines.filter(QStringLiteral("without closing")).isEmpty());
    // The program goes on polling and serving.
    const int polls = static_cast<int>(s.sim.CommandTimes(":GR#").size());
    QVERIFY(QTest::qWaitFor([&] { return s.sim.CommandTimes(":GR#").size() >= polls + 2; }, 8000));
    QCOMPARE(s.rig.app->Indi()->Server().ClientCount(), 1);
    const int start = good->Count();
    good->NewSwitch(QStringLiteral("TELESCOPE_SLEW_RATE"), QStringLiteral("12x"));
    QVERIFY(good->WaitForSet(QStringLiteral("TELESCOPE_SLEW_RATE"), QStringLiteral("Ok"), 5000, start));
}

void TestIndiSim::twoClientsSeeEachOthersChanges()
{
    START_INDI(s);
    auto a = s.Client();
    auto b = s.Client();
    QVERIFY(a && b);
    int start = b->Count();
    a->NewSwitch(QStringLiteral("TELESCOPE_SLEW_RATE"), QStringLiteral("64x"));
    const IndiElement* rate = b->WaitForSet(QStringLiteral("TELESCOPE_SLEW_RATE"), QStringLiteral("Ok"), 5000, start);
    QVERIFY(rate);
    QCOMPARE(rate->values.value(QStringLiteral("64x")), QStringLiteral("On"));
    // B's press moves at the rate A chose, and A sees it.
    const int from = s.Commands();
    start = a->Count();
    b->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_SOUTH"));
    QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Busy"), 5000, start));
    QVERIFY(s.WaitForCommand(":Ms#", from));
    QCOMPARE(s.sim.Commands().at(s.IndexOf(":Ms#", from) - 1), QByteArray(":RC1#"));
    start = a->Count();
    b->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_SOUTH"), false);
    QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Idle"), 5000, start));
    QVERIFY(s.WaitForCommand(":Qs#", from));
}

void TestIndiSim::twoClientsHoldingDirectionsEndTogether_data()
{
    QTest::addColumn<QString>("how");
    // A park of the panel stops the direction buttons held: both clients'.
    QTest::newRow("a park stops both") << "park";
    // Released in the other order than pressed: the pad claim ends with
    // the last release.
    QTest::newRow("released") << "release";
}

void TestIndiSim::twoClientsHoldingDirectionsEndTogether()
{
    QFETCH(QString, how);
    START_INDI(s);
    auto a = s.Client();
    auto b = s.Client();
    QVERIFY(a && b);
    const int from = s.Commands();
    int start = a->Count();
    a->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_NORTH"));
    QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Busy"), 5000, start));
    start = a->Count();
    b->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_WEST"));
    QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Busy"), 5000, start));
    QVERIFY(s.WaitForCommand(":Mw#", from));
    // Each press goes with the button rate in front, though no page has
    // chosen one yet: the rate the clients are shown, not the mount's last.
    QVERIFY(s.sim.Commands().at(s.IndexOf(":Mn#", from) - 1).startsWith(":R"));
    QVERIFY(s.sim.Commands().at(s.IndexOf(":Mw#", from) - 1).startsWith(":R"));
    MotionOwner& motions = s.rig.sheet().Motions();
    if (how == QLatin1String("park")) {
        start = a->Count();
        QVERIFY(motions.Begin(Motion::ParkGoTo, QStringLiteral("Park/Rate")).started);
        QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Idle"), 5000, start));
        QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Idle"), 5000, start));
        QVERIFY(s.WaitForCommand(":Qn#", from));
        QVERIFY(s.WaitForCommand(":Qw#", from));
        motions.End(Motion::ParkGoTo);
    } else {
        start = a->Count();
        b->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_WEST"), false);
        QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Idle"), 5000, start));
        QVERIFY(motions.IsRunning(Motion::Pad)); // A still holds north
        start = a->Count();
        a->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_NORTH"), false);
        QVERIFY(a->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Idle"), 5000, start));
        QVERIFY(s.WaitForCommand(":Qn#", from));
    }
    QVERIFY(!motions.IsRunning(Motion::Pad));
}

void TestIndiSim::trackingReachesTheMount_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("sidereal") << "TRACK_SIDEREAL" << "TRACK_ON" << QByteArray(":RT2#");
    QTest::newRow("solar") << "TRACK_SOLAR" << "TRACK_ON" << QByteArray(":RT1#");
    QTest::newRow("lunar") << "TRACK_LUNAR" << "TRACK_ON" << QByteArray(":RT0#");
    QTest::newRow("off") << "TRACK_LUNAR" << "TRACK_OFF" << QByteArray(":RT9#");
}

void TestIndiSim::trackingReachesTheMount()
{
    QFETCH(QString, mode);
    QFETCH(QString, state);
    QFETCH(QByteArray, command);
    IndiRig s(false);
    QVERIFY(s.ConnectAndWaitForPoll());
    auto client = s.Client();
    QVERIFY(client);
    client->NewSwitch(QStringLiteral("TELESCOPE_TRACK_MODE"), mode);
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TRACK_MODE"), QStringLiteral("Ok")));
    const int start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_TRACK_STATE"), state);
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TRACK_STATE"), QStringLiteral("Ok"), 5000, start));
    QTRY_VERIFY(s.rig.mount.Commands().contains(command));
    int rates = 0;
    for (const QByteArray& sent : s.rig.mount.Commands())
        rates += sent.startsWith(":RT") ? 1 : 0;
    QCOMPARE(rates, 1);
}

void TestIndiSim::syncReachesTheMountWithoutAQuestion()
{
    // With the go-to and sync questions on: a client is asked nothing.
    IndiRig s(false);
    QVERIFY(s.ConnectAndWaitForPoll());
    auto client = s.Client();
    QVERIFY(client);
    client->NewSwitch(QStringLiteral("ON_COORD_SET"), QStringLiteral("SYNC"));
    QVERIFY(client->WaitForSet(QStringLiteral("ON_COORD_SET"), QStringLiteral("Ok")));
    const int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "05:34:31"}, {"DEC", "-00:30:00"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Ok"), 5000, start));
    QTRY_VERIFY(s.rig.mount.Commands().contains(":CMR#"));
    const QList<QByteArray> sent = s.rig.mount.Commands();
    const int sd = static_cast<int>(sent.indexOf(":Sd -00*30:00#"));
    const int sr = static_cast<int>(sent.indexOf(":Sr 05:34:31.0#"));
    QVERIFY(sd >= 0 && sd < sr && sr < sent.indexOf(":CMR#"));
    QVERIFY2(s.rig.boxes.Texts().isEmpty(), qPrintable(s.rig.boxes.Texts().join(QLatin1Char('\n'))));
    QVERIFY(!s.logLines.filter(QStringLiteral("Sync for INDI client")).isEmpty());
}

void TestIndiSim::parkNeedingAnUnknownLatitudeIsRefused()
{
    // Before: the park went ahead at the current position and a box waited
    // for the panel's user, while the client was told "Parked".
    IndiRig s(false, {{QStringLiteral("Settings/ParkPosition"), 1}});
    QVERIFY(s.ConnectAndWaitForPoll());
    auto client = s.Client();
    QVERIFY(client);
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("PARK"));
    const IndiElement* alert = client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Alert"));
    QVERIFY(alert);
    QVERIFY2(alert->Message().contains(QStringLiteral("latitude is not known")), qPrintable(alert->Message()));
    // Anything queued before the refusal reaches the mount before the next poll.
    const auto polls = [&] { return s.rig.mount.Commands().count(":GR#"); };
    const qsizetype before = polls();
    QVERIFY(QTest::qWaitFor([&] { return polls() > before; }, 5000));
    QVERIFY(!s.rig.mount.Commands().contains(":KA#"));
    QVERIFY(s.rig.boxes.Texts().isEmpty());
    QVERIFY(!s.rig.sheet().Motions().IsParkRunning());
}

void TestIndiSim::parkEndedUnparkedGoesAlert_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why"); // in the client's message
    QTest::newRow("a client's abort") << "abort" << "INDI client 127.0.0.1:";
    // Before: a park the panel stopped was still told to the client as "Parked".
    QTest::newRow("the panel's STOP") << "stop" << "STOP";
}

void TestIndiSim::parkEndedUnparkedGoesAlert()
{
    // Before: the park's end, whatever ended it, was told to the client as "Parked".
    QFETCH(QString, how);
    QFETCH(QString, why);
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    IndiRig s(true, {{QStringLiteral("Settings/ParkPosition"), 4}, {QStringLiteral("Settings/UserParkAlt"), 10},
                     {QStringLiteral("Settings/UserParkAz"), 90}});
    QVERIFY(s.started);
    QVERIFY(s.ConnectAndWaitForPoll());
    auto client = s.Client();
    QVERIFY(client);
    int start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("PARK"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Busy"), 5000, start));
    QVERIFY(s.WaitForCommand(":MS#"));
    if (how == QLatin1String("abort"))
        client->NewSwitch(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("ABORT"));
    else
        s.rig.sheet().Mount().Park().Stop();
    const IndiElement* alert = client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Alert"), 8000, start);
    QVERIFY(alert);
    QVERIFY2(alert->Message().contains(QStringLiteral("not parked")), qPrintable(alert->Message()));
    QVERIFY2(alert->Message().contains(why), qPrintable(alert->Message()));
    QVERIFY(!alert->Message().contains(QLatin1Char('\n')));
    QVERIFY(!s.rig.sheet().Motions().IsParkRunning());
    QVERIFY(s.rig.boxes.Texts().isEmpty() || s.rig.boxes.Texts().join(' ').contains(QStringLiteral("not parked")));
}

void TestIndiSim::dialogAppliesRemembersAndWarns()
{
    IndiRig s(false);
    IndiHost& host = *s.rig.app->Indi();
    IndiDialog dialog(host);
    dialog.show();
    auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("indiAddress"));
    auto* port = dialog.findChild<QSpinBox*>(QStringLiteral("indiPort"));
    auto* warning = dialog.findChild<QLabel*>(QStringLiteral("indiWarning"));
    auto* allow = dialog.findChild<QCheckBox*>(QStringLiteral("indiAllowSiteAndTime"));
    QVERIFY(address && port && warning && allow);
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(!warning->isVisible());
    // Another address: the warning, before anything is applied.
    address->setText(QStringLiteral("192.168.1.20"));
    QVERIFY(warning->isVisible());
    QVERIFY(warning->text().contains(QStringLiteral("anyone on that network can move the mount")));
    // The dialog grows for it: the fields keep their height.
    QCoreApplication::processEvents();
    QVERIFY2(port->height() >= port->minimumSizeHint().height(),
             qPrintable(QStringLiteral("the port field squeezed to %1 px").arg(port->height())));
    QVERIFY(dialog.height() >= dialog.minimumSizeHint().height());
    if (const QByteArray path = qgetenv("MARROWTIDE_INDI_GRAB"); !path.isEmpty())
        dialog.grab().save(QString::fromLocal8Bit(path));
    address->setText(QStringLiteral("localhost"));
    QVERIFY(!warning->isVisible());
    // Applied: served on the new port, and remembered.
    address->setText(QStringLiteral("127.0.0.1"));
    const quint16 other = FreeTcpPort();
    port->setValue(other);
    allow->setChecked(true);
    dialog.ApplyControls();
    QVERIFY(host.Server().IsListening());
    QCOMPARE(host.Server().Port(), other);
    QCOMPARE(QSettings().value(QStringLiteral("Indi/Port")).toInt(), int(other));
    QCOMPARE(QSettings().value(QStringLiteral("Indi/AllowSiteAndTime")).toBool(), true);
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("indiState"))->text().contains(QString::number(other)));
    // A port another program holds: said, and nothing served.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    port->setValue(holder.serverPort());
    dialog.ApplyControls();
    QVERIFY2(dialog.findChild<QLabel*>(QStringLiteral("indiError"))->text().contains(QStringLiteral("cannot listen")),
             qPrintable(dialog.findChild<QLabel*>(QStringLiteral("indiError"))->text()));
    QVERIFY(!host.Server().IsListening());
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("indiState"))->text(), QStringLiteral("Not serving INDI."));
    port->setValue(other);
    dialog.ApplyControls();
    QVERIFY(host.Server().IsListening());
    // Not an address: said, nothing changes.
    address->setText(QStringLiteral("not an address"));
    dialog.ApplyControls();
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("indiError"))->text().contains(QStringLiteral("not an address")));
    QCOMPARE(host.Server().Port(), other);
}


void TestIndiSim::pressAndTimedPulseDoNotMix()
{
    // A press would set the button rate under a pulse on the other axis, and
    // a pulse's stop would end a press on its own: the press stops the pulse
    // first, and no pulse starts while a direction is held.
    START_INDI(s);
    auto client = s.Client();
    QVERIFY(client);
    const int from = s.Commands();
    int start = client->Count();
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_N", "20000"}});
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Busy"), 5000, start));
    QVERIFY(s.WaitForCommand(":Mn#", from));
    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_EAST"));
    const IndiElement* cut = client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(cut);
    QVERIFY(cut->Message().contains(QStringLiteral("a direction was pressed")));
    QVERIFY(s.WaitForCommand(":Me#", from));
    QVERIFY(s.IndexOf(":Qn#", from) >= 0 && s.IndexOf(":Qn#", from) < s.IndexOf(":Me#", from));
    MotionOwner& motions = s.rig.sheet().Motions();
    QTRY_VERIFY(motions.Who(Motion::Pad).startsWith(QLatin1String("INDI client"))); // the press's claim
    start = client->Count();
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_S", "300"}});
    const IndiElement* refused = client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(refused);
    QVERIFY(refused->Message().contains(QStringLiteral("A direction is held")));
    QCOMPARE(s.sim.CommandTimes(":Ms#").size(), 0);
    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_EAST"), false);
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Idle"), 5000, start));
    QVERIFY(s.WaitForCommand(":Qe#", from));
    QVERIFY(!motions.IsRunning(Motion::Pad));
}

void TestIndiSim::closingStopsWhatAClientMoves_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a held direction") << "held";
    QTest::newRow("a timed pulse") << "pulse";
}

void TestIndiSim::closingStopsWhatAClientMoves()
{
    QFETCH(QString, what);
    START_INDI(s);
    auto client = s.Client();
    QVERIFY(client);
    const int from = s.Commands();
    const int start = client->Count();
    if (what == QLatin1String("held")) {
        client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_NORTH"));
        QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Busy"), 5000, start));
    } else {
        client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_N", "20000"}});
        QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Busy"), 5000, start));
    }
    QVERIFY(s.WaitForCommand(":Mn#", from));
    // The program closes while the mount moves for the client.
    s.rig.app->ExitInstance();
    QVERIFY(s.WaitForCommand(":Qn#", from));
}

QTEST_MAIN(TestIndiSim)
#include "tst_indisim.moc"
