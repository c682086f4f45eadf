// The INDI endpoint and its telescope device against a fake mount: the
// number texts, the definitions a client gets, what each new*Vector asks
// of the mount and the states it shows, clients that misbehave, and two
// clients seeing each other's changes.

#include "FakeTelescope.h"
#include "IndiTestClient.h"

#include "indi/IndiProperty.h"
#include "indi/IndiServer.h"
#include "indi/TelescopeDevice.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace {

struct Rig {
    Rig()
    {
        server.SetLogSink([this](const QString& line) { log << line; });
        device = std::make_unique<indi::TelescopeDevice>(server, mount);
        QString error;
        listening = server.Listen(QHostAddress::LocalHost, 0, &error);
    }
    // A client that has asked for the properties and got them all.
    std::unique_ptr<IndiTestClient> Client()
    {
        auto client = std::make_unique<IndiTestClient>();
        if (!client->Connect(server.Port()))
            return nullptr;
        client->GetProperties();
        const QString last = device->Defined().last();
        if (!client->WaitFor([&](const IndiElement& e) { return e.tag.startsWith(QLatin1String("def")) && e.Name() == last; }))
            return nullptr;
        return client;
    }
    QString Who(IndiTestClient& client) const
    {
        return indi::TelescopeDevice::Who(QStringLiteral("127.0.0.1:%1").arg(client.Socket().localPort()));
    }
    FakeTelescope mount;
    indi::Server server;
    std::unique_ptr<indi::TelescopeDevice> device;
    QStringList log;
    bool listening = false;
};

} // namespace

class TestIndiDevice : public QObject {
    Q_OBJECT
private slots:
    void formatsNumbers_data();
    void formatsNumbers();
    void parsesNumbers_data();
    void parsesNumbers();
    void definitionsAsTheStandardNamesThem_data();
    void definitionsAsTheStandardNamesThem();
    void disconnectedMountShowsOnlyConnectionInAlert();
    void goToBusyUntilArrivalOkThere();
    void goToRefusedGoesAlertWithItsMessage();
    void goToStoppedShortGoesAlert();
    void syncAndOutOfRangeTargets();
    void motionPressReleaseAndClientGone();
    void timedGuideBusyThenOk();
    void timedGuideRefusedGoesAlert();
    void parkUnparkAndTracking();
    void siteAndTimeOnlyWhenAllowed();
    void clientDisconnectLeavesTheMountConnected();
    void blobsRefusedAndEnableBlobAnswered();
    void misbehavingClientIsDroppedOthersGoOn_data();
    void misbehavingClientIsDroppedOthersGoOn();
    void clientThatStopsReadingIsDropped();
    void clientsBeyondTheLimitAreRefused();
    void anotherUsersClientIsRefused();
    void twoClientsSeeEachOthersChanges();
};

void TestIndiDevice::formatsNumbers_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("hh:mm:ss, no leading zero") << "%010.6m" << 5.5 << "   5:30:00";
    QTest::newRow("seconds never 60") << "%010.6m" << (1.0 - 0.1 / 3600.0) << "   1:00:00";
    QTest::newRow("negative zero degrees") << "%010.6m" << -0.5 << "  -0:30:00";
    QTest::newRow("-90") << "%010.6m" << -90.0 << "  -90:00:00";
    QTest::newRow("359:59:50") << "%010.6m" << (359.0 + 59.0 / 60 + 50.0 / 3600) << "  359:59:50";
    QTest::newRow("hh:mm") << "%5.3m" << 23.99 << "23:59";
    QTest::newRow("hh:mm.m") << "%7.5m" << 12.505 << "12:30.3";
    QTest::newRow("hh:mm:ss.s") << "%10.8m" << 1.0 + 1.0 / 36000 << " 1:00:00.1";
    QTest::newRow("hh:mm:ss.ss") << "%11.9m" << 2.0 + 1.0 / 360000 << "  2:00:00.01";
    QTest::newRow("float") << "%.f" << 499.6 << "500";
    QTest::newRow("g") << "%g" << 0.25 << "0.25";
    QTest::newRow("no printf format") << "%s%n" << 1.5 << "1.5";
}

void TestIndiDevice::formatsNumbers()
{
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, text);
    // Widths are INDI's: the field before the first ":" fills width minus precision.
    QCOMPARE(indi::FormatNumber(format, value).trimmed(), text.trimmed());
    if (format.endsWith(QLatin1Char('m')))
        QCOMPARE(indi::FormatNumber(format, value).size() >= text.trimmed().size(), true);
}

void TestIndiDevice::parsesNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::newRow("decimal") << "12.5" << true << 12.5;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("sexagesimal") << "12:30:00" << true << 12.5;
    QTest::newRow("spaces") << " 5 07 09 " << true << 5.0 + 7.0 / 60 + 9.0 / 3600;
    QTest::newRow("semicolons") << "1;30" << true << 1.5;
    QTest::newRow("minus zero") << "-00:30:00" << true << -0.5;
    QTest::newRow("minus applies to all") << "-5:30" << true << -5.5;
    QTest::newRow("minutes 60") << "1:60:00" << false << 0.0;
    QTest::newRow("sign inside") << "1:-30" << false << 0.0;
    QTest::newRow("four parts") << "1:2:3:4" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("word") << "north" << false << 0.0;
    QTest::newRow("infinite") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
}

void TestIndiDevice::parsesNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const std::optional<double> parsed = indi::ParseNumber(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QVERIFY2(std::fabs(*parsed - value) < 1e-9, qPrintable(QString::number(*parsed, 'g', 12)));
}

void TestIndiDevice::definitionsAsTheStandardNamesThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("perm");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("elements");
    QTest::newRow("CONNECTION") << "CONNECTION" << "defSwitchVector" << "rw" << "OneOfMany" << "CONNECT DISCONNECT";
    QTest::newRow("DRIVER_INFO") << "DRIVER_INFO" << "defTextVector" << "ro" << ""
                                 << "DRIVER_NAME DRIVER_EXEC DRIVER_VERSION DRIVER_INTERFACE";
    QTest::newRow("TELESCOPE_INFO") << "TELESCOPE_INFO" << "defNumberVector" << "rw" << ""
                                    << "TELESCOPE_APERTURE TELESCOPE_FOCAL_LENGTH GUIDER_APERTURE GUIDER_FOCAL_LENGTH";
    QTest::newRow("EQUATORIAL_EOD_COORD") << "EQUATORIAL_EOD_COORD" << "defNumberVector" << "rw" << "" << "RA DEC";
    QTest::newRow("ON_COORD_SET") << "ON_COORD_SET" << "defSwitchVector" << "rw" << "OneOfMany" << "TRACK SLEW SYNC";
    QTest::newRow("ABORT") << "TELESCOPE_ABORT_MOTION" << "defSwitchVector" << "rw" << "AtMostOne" << "ABORT";
    QTest::newRow("MOTION_NS") << "TELESCOPE_MOTION_NS" << "defSwitchVector" << "rw" << "AtMostOne"
                               << "MOTION_NORTH MOTION_SOUTH";
    QTest::newRow("MOTION_WE") << "TELESCOPE_MOTION_WE" << "defSwitchVector" << "rw" << "AtMostOne"
                               << "MOTION_WEST MOTION_EAST";
    QTest::newRow("SLEW_RATE") << "TELESCOPE_SLEW_RATE" << "defSwitchVector" << "rw" << "OneOfMany"
                               << "0.25x 0.50x 1.00x 12x 64x 600x 1200x";
    QTest::newRow("TIMED_GUIDE_NS") << "TELESCOPE_TIMED_GUIDE_NS" << "defNumberVector" << "rw" << ""
                                    << "TIMED_GUIDE_N TIMED_GUIDE_S";
    QTest::newRow("TIMED_GUIDE_WE") << "TELESCOPE_TIMED_GUIDE_WE" << "defNumberVector" << "rw" << ""
                                    << "TIMED_GUIDE_W TIMED_GUIDE_E";
    QTest::newRow("PARK") << "TELESCOPE_PARK" << "defSwitchVector" << "rw" << "OneOfMany" << "PARK UNPARK";
    QTest::newRow("TRACK_STATE") << "TELESCOPE_TRACK_STATE" << "defSwitchVector" << "rw" << "OneOfMany"
                                 << "TRACK_ON TRACK_OFF";
    QTest::newRow("TRACK_MODE") << "TELESCOPE_TRACK_MODE" << "defSwitchVector" << "rw" << "OneOfMany"
                                << "TRACK_SIDEREAL TRACK_SOLAR TRACK_LUNAR";
    QTest::newRow("PIER_SIDE") << "TELESCOPE_PIER_SIDE" << "defSwitchVector" << "ro" << "OneOfMany"
                               << "PIER_WEST PIER_EAST";
    QTest::newRow("GEOGRAPHIC_COORD") << "GEOGRAPHIC_COORD" << "defNumberVector" << "ro" << "" << "LAT LONG ELEV";
    QTest::newRow("TIME_UTC") << "TIME_UTC" << "defTextVector" << "ro" << "" << "UTC OFFSET";
}

void TestIndiDevice::definitionsAsTheStandardNamesThem()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(QString, perm);
    QFETCH(QString, rule);
    QFETCH(QString, elements);
    Rig rig;
    QVERIFY(rig.listening);
    auto client = rig.Client();
    QVERIFY(client);
    const IndiElement* def = client->WaitFor([&](const IndiElement& e) { return e.Name() == name; });
    QVERIFY(def);
    QCOMPARE(def->tag, tag);
    QCOMPARE(def->attributes.value(QStringLiteral("device")), QStringLiteral("Marrowtide"));
    QCOMPARE(def->attributes.value(QStringLiteral("perm")), perm);
    QCOMPARE(def->attributes.value(QStringLiteral("rule")), rule);
    QCOMPARE(def->order.join(QLatin1Char(' ')), elements);
    QVERIFY(indi::ParseState(def->State()).has_value());
    // Every property is defined once.
    int count = 0;
    for (const IndiElement& e : client->Received())
        count += e.tag.startsWith(QLatin1String("def")) && e.Name() == name ? 1 : 0;
    QCOMPARE(count, 1);
}

void TestIndiDevice::disconnectedMountShowsOnlyConnectionInAlert()
{
    Rig rig;
    rig.mount.SetConnected(false);
    IndiTestClient client;
    QVERIFY(client.Connect(rig.server.Port()));
    client.GetProperties();
    const IndiElement* info = client.WaitFor([](const IndiElement& e) { return e.Name() == QLatin1String("DRIVER_INFO"); });
    QVERIFY(info);
    QCOMPARE(info->values.value(QStringLiteral("DRIVER_INTERFACE")), QStringLiteral("5"));
    QStringList defined;
    for (const IndiElement& e : client.Received())
        if (e.tag.startsWith(QLatin1String("def")))
            defined << e.Name();
    QCOMPARE(defined, (QStringList{"CONNECTION", "DRIVER_INFO"}));
    QCOMPARE(client.Received().first().State(), QStringLiteral("Alert"));
    QCOMPARE(client.Received().first().values.value(QStringLiteral("DISCONNECT")), QStringLiteral("On"));

    // The mount comes: the rest is defined; it goes: deleted again.
    const int before = client.Count();
    rig.mount.SetConnected(true);
    QVERIFY(client.WaitForSet(QStringLiteral("CONNECTION"), QStringLiteral("Ok"), 5000, before));
    QVERIFY(client.WaitFor([](const IndiElement& e) { return e.tag == QLatin1String("defSwitchVector") && e.Name() == QLatin1String("TELESCOPE_PARK"); }, 5000, before));
    const int connected = client.Count();
    rig.mount.SetConnected(false);
    QVERIFY(client.WaitFor([](const IndiElement& e) { return e.tag == QLatin1String("delProperty") && e.Name() == QLatin1String("EQUATORIAL_EOD_COORD"); }, 5000, connected));
    const IndiElement* alert = client.WaitForSet(QStringLiteral("CONNECTION"), QStringLiteral("Alert"), 5000, connected);
    QVERIFY(alert);
    QCOMPARE(alert->Message(), QStringLiteral("not connected"));
}

void TestIndiDevice::goToBusyUntilArrivalOkThere()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    const int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "12:30:00"}, {"DEC", "-10.5"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    QCOMPARE(rig.mount.calls.last(), QStringLiteral("GoTo %1 12.5 -10.5").arg(rig.Who(*client)));
    rig.mount.goToAnswer(true, {});
    // On its way: still Busy; within a minute of arc: Ok.
    const int moving = client->Count();
    rig.mount.MoveTo(12.0, -5.0);
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, moving));
    const int near = client->Count();
    rig.mount.MoveTo(12.5 + 1.0 / 3600, -10.5 + 30.0 / 3600);
    const IndiElement* ok = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Ok"), 5000, near);
    QVERIFY(ok);
    QCOMPARE(indi::ParseNumber(ok->values.value(QStringLiteral("RA"))).value_or(0) > 12.49, true);
}

void TestIndiDevice::goToRefusedGoesAlertWithItsMessage()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    // Refused at once (the motion table), and refused by the mount's answer.
    rig.mount.goToRefusal = QStringLiteral("Cannot Goto - Park in Progress");
    int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "1"}, {"DEC", "2"}});
    const IndiElement* alert = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(alert);
    QCOMPARE(alert->Message(), rig.mount.goToRefusal);

    rig.mount.goToRefusal.clear();
    start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "1"}, {"DEC", "2"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    rig.mount.goToAnswer(false, QStringLiteral("The mount refused the go-to: Object Below Horizon"));
    alert = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(alert);
    QCOMPARE(alert->Message(), QStringLiteral("The mount refused the go-to: Object Below Horizon"));
}

void TestIndiDevice::goToStoppedShortGoesAlert()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "8"}, {"DEC", "30"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    rig.mount.goToAnswer(true, {});
    for (int i = 0; i <= indi::TelescopeDevice::kStillReadings; ++i)
        rig.mount.MoveTo(6.0, 25.0);
    const IndiElement* alert = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(alert);
    QVERIFY(alert->Message().contains(QStringLiteral("stopped short")));

    // Something else stops the mount during a go-to.
    start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "8"}, {"DEC", "30"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    emit rig.mount.MountStopped(QStringLiteral("the Guide/Slew \"STOP\""));
    alert = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(alert);
    QVERIFY(alert->Message().contains(QStringLiteral("STOP")));

    // The position poll turned off: its arrival would never be seen, so the
    // go-to does not stay Busy for good.
    start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "8"}, {"DEC", "30"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    rig.mount.goToAnswer(true, {});
    emit rig.mount.PositionUnread();
    alert = client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(alert);
    QVERIFY(alert->Message().contains(QStringLiteral("position poll is off")));
}

void TestIndiDevice::syncAndOutOfRangeTargets()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    client->NewSwitch(QStringLiteral("ON_COORD_SET"), QStringLiteral("SYNC"));
    QVERIFY(client->WaitForSet(QStringLiteral("ON_COORD_SET"), QStringLiteral("Ok")));
    int start = client->Count();
    client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "3:15"}, {"DEC", "-0:30:00"}});
    QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Ok"), 5000, start));
    QCOMPARE(rig.mount.calls.last(), QStringLiteral("Sync %1 3.25 -0.5").arg(rig.Who(*client)));

    const int calls = static_cast<int>(rig.mount.calls.size());
    for (const auto& [ra, dec] : {std::pair{"24", "0"}, std::pair{"-1", "0"}, std::pair{"1", "90.5"}}) {
        start = client->Count();
        client->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", ra}, {"DEC", dec}});
        QVERIFY(client->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Alert"), 5000, start));
    }
    QCOMPARE(rig.mount.calls.size(), calls);
}

void TestIndiDevice::motionPressReleaseAndClientGone()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    const QString who = rig.Who(*client);
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_NORTH"));
    const IndiElement* busy = client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Busy"));
    QVERIFY(busy);
    QCOMPARE(busy->values.value(QStringLiteral("MOTION_NORTH")), QStringLiteral("On"));
    // Turning to south stops north first.
    int start = client->Count();
    client->Send("<newSwitchVector device=\"Marrowtide\" name=\"TELESCOPE_MOTION_NS\"><oneSwitch name=\"MOTION_NORTH\">Off"
                 "</oneSwitch><oneSwitch name=\"MOTION_SOUTH\">On</oneSwitch></newSwitchVector>");
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Busy"), 5000, start));
    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("MOTION_SOUTH"), false);
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_NS"), QStringLiteral("Idle"), 5000, start));
    QCOMPARE(rig.mount.calls.mid(rig.mount.calls.size() - 4),
             (QStringList{"MoveStart " + who + " North", "MoveStop " + who + " North", "MoveStart " + who + " South",
                          "MoveStop " + who + " South"}));

    // A refusal goes Alert with nothing held.
    rig.mount.moveRefusal = QStringLiteral("Cannot Move - Backlash Test Active");
    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_EAST"));
    const IndiElement* alert = client->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Alert"), 5000, start);
    QVERIFY(alert);
    QCOMPARE(alert->Message(), rig.mount.moveRefusal);
    rig.mount.moveRefusal.clear();

    // A client that goes while it holds a direction has it stopped, as a
    // pad's release would; the others are told.
    auto other = rig.Client();
    QVERIFY(other);
    client->NewSwitch(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("MOTION_WEST"));
    QVERIFY(other->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Busy")));
    start = other->Count();
    client.reset();
    QVERIFY(other->WaitForSet(QStringLiteral("TELESCOPE_MOTION_WE"), QStringLiteral("Idle"), 5000, start));
    QVERIFY(rig.mount.calls.contains("MoveStop " + who + " West"));
    QCOMPARE(rig.mount.calls.last(), "ClientGone " + who);
}

void TestIndiDevice::timedGuideBusyThenOk()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_N", "0"}, {"TIMED_GUIDE_S", "500"}});
    const IndiElement* busy = client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Busy"));
    QVERIFY(busy);
    QCOMPARE(busy->values.value(QStringLiteral("TIMED_GUIDE_S")), QStringLiteral("500"));
    QCOMPARE(rig.mount.calls.last(), QStringLiteral("TimedGuide %1 South 500").arg(rig.Who(*client)));
    // A second pulse on the same axis waits for the first: refused, state kept.
    const int calls = static_cast<int>(rig.mount.calls.size());
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), {{"TIMED_GUIDE_N", "100"}});
    QVERIFY(client->WaitFor([](const IndiElement& e) { return e.tag == QLatin1String("message") && e.Message().contains(QStringLiteral("still running")); }));
    QCOMPARE(rig.mount.calls.size(), calls);
    const int start = client->Count();
    rig.mount.guideDone(true, {});
    const IndiElement* ok = client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_NS"), QStringLiteral("Ok"), 5000, start);
    QVERIFY(ok);
    QCOMPARE(ok->values.value(QStringLiteral("TIMED_GUIDE_S")), QStringLiteral("0"));
    // Beyond the longest pulse: Alert, nothing asked.
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_WE"), {{"TIMED_GUIDE_E", "60001"}});
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_WE"), QStringLiteral("Alert")));
    QCOMPARE(rig.mount.calls.size(), calls);
}

void TestIndiDevice::timedGuideRefusedGoesAlert()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    rig.mount.guideRefusal = QStringLiteral("Cannot guide - Pulse Guiding Active");
    client->NewNumbers(QStringLiteral("TELESCOPE_TIMED_GUIDE_WE"), {{"TIMED_GUIDE_W", "250"}});
    const IndiElement* alert = client->WaitForSet(QStringLiteral("TELESCOPE_TIMED_GUIDE_WE"), QStringLiteral("Alert"));
    QVERIFY(alert);
    QCOMPARE(alert->Message(), rig.mount.guideRefusal);
    QCOMPARE(alert->values.value(QStringLiteral("TIMED_GUIDE_W")), QStringLiteral("0"));
}

void TestIndiDevice::parkUnparkAndTracking()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    const QString who = rig.Who(*client);
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("PARK"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Busy")));
    int start = client->Count();
    rig.mount.parkDone(true, {});
    const IndiElement* parked = client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Ok"), 5000, start);
    QVERIFY(parked);
    QCOMPARE(parked->values.value(QStringLiteral("PARK")), QStringLiteral("On"));

    rig.mount.parkRefusal = QStringLiteral("Cannot Park - Backlash Test Active");
    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("PARK"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Alert"), 5000, start));

    start = client->Count();
    client->NewSwitch(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("UNPARK"));
    const IndiElement* unparked = client->WaitForSet(QStringLiteral("TELESCOPE_PARK"), QStringLiteral("Ok"), 5000, start);
    QVERIFY(unparked);
    QCOMPARE(unparked->values.value(QStringLiteral("UNPARK")), QStringLiteral("On"));
    // An unpark tracks at the sidereal rate.
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_TRACK_STATE"), QStringLiteral("Ok"), 5000, start));

    // Tracking off, then lunar while off (kept), then on: lunar.
    client->NewSwitch(QStringLiteral("TELESCOPE_TRACK_STATE"), QStringLiteral("TRACK_OFF"));
    client->NewSwitch(QStringLiteral("TELESCOPE_TRACK_MODE"), QStringLiteral("TRACK_LUNAR"));
    client->NewSwitch(QStringLiteral("TELESCOPE_TRACK_STATE"), QStringLiteral("TRACK_ON"));
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.calls.last().startsWith(QStringLiteral("SetTracking")) && rig.mount.calls.count() >= 5; }));
    QTRY_COMPARE(rig.mount.calls.mid(rig.mount.calls.size() - 2),
                 (QStringList{"SetTracking " + who + " -1", "SetTracking " + who + " 2"}));
    QCOMPARE(rig.mount.calls.filter(QStringLiteral("Park")).size(), 2);
    QVERIFY(rig.mount.calls.contains("Unpark " + who));
}

void TestIndiDevice::siteAndTimeOnlyWhenAllowed()
{
    Rig rig;
    {
        auto client = rig.Client();
        QVERIFY(client);
        client->NewNumbers(QStringLiteral("GEOGRAPHIC_COORD"), {{"LAT", "-33:52"}, {"LONG", "151.2"}});
        const IndiElement* alert = client->WaitForSet(QStringLiteral("GEOGRAPHIC_COORD"), QStringLiteral("Alert"));
        QVERIFY(alert);
        QVERIFY(alert->Message().contains(QStringLiteral("not allowed")));
        QVERIFY(rig.mount.calls.filter(QStringLiteral("SetSite")).isEmpty());
    }
    rig.mount.settable = true;
    auto client = rig.Client();
    QVERIFY(client);
    const IndiElement* def = client->WaitFor([](const IndiElement& e) { return e.tag.startsWith(QLatin1String("def")) && e.Name() == QLatin1String("GEOGRAPHIC_COORD"); });
    QVERIFY(def);
    QCOMPARE(def->attributes.value(QStringLiteral("perm")), QStringLiteral("rw"));
    client->NewNumbers(QStringLiteral("GEOGRAPHIC_COORD"), {{"LAT", "-33:52"}, {"LONG", "-10"}, {"ELEV", "30"}});
    QVERIFY(client->WaitForSet(QStringLiteral("GEOGRAPHIC_COORD"), QStringLiteral("Ok")));
    QCOMPARE(rig.mount.calls.filter(QStringLiteral("SetSite")).last(),
             QStringLiteral("SetSite %1 %2 350").arg(rig.Who(*client)).arg(-(33.0 + 52.0 / 60)));
    client->Send("<newTextVector device=\"Marrowtide\" name=\"TIME_UTC\"><oneText name=\"UTC\">2027-01-05T04:30:00"
                 "</oneText><oneText name=\"OFFSET\">0</oneText></newTextVector>");
    QVERIFY(client->WaitForSet(QStringLiteral("TIME_UTC"), QStringLiteral("Ok")));
    QCOMPARE(rig.mount.calls.last(), QStringLiteral("SetTime %1 2027-01-05T04:30:00Z").arg(rig.Who(*client)));
}

void TestIndiDevice::clientDisconnectLeavesTheMountConnected()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    client->NewSwitch(QStringLiteral("CONNECTION"), QStringLiteral("DISCONNECT"));
    QVERIFY(client->WaitFor([](const IndiElement& e) { return e.tag == QLatin1String("message") && e.Message().contains(QStringLiteral("does not end")); }));
    const IndiElement* state = client->WaitForSet(QStringLiteral("CONNECTION"), QStringLiteral("Ok"));
    QVERIFY(state);
    QCOMPARE(state->values.value(QStringLiteral("CONNECT")), QStringLiteral("On"));
    QVERIFY(rig.mount.connected);
}

void TestIndiDevice::blobsRefusedAndEnableBlobAnswered()
{
    Rig rig;
    auto client = rig.Client();
    QVERIFY(client);
    client->Send("<enableBLOB device=\"Marrowtide\">Also</enableBLOB>\n");
    QVERIFY(client->WaitFor([](const IndiElement& e) { return e.tag == QLatin1String("message") && e.Message().startsWith(QStringLiteral("enableBLOB Also: ")); }));
    client->Send("<newBLOBVector device=\"Marrowtide\" name=\"CCD1\"><oneBLOB name=\"CCD1\" size=\"4\" format=\".fits\">AAAA"
                 "</oneBLOB></newBLOBVector>\n");
    QVERIFY(client->WaitFor([](const IndiElement& e) { return e.tag == QLatin1String("message") && e.Message().contains(QStringLiteral("refused")); }));
    // Still served.
    client->NewSwitch(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("ABORT"));
    QVERIFY(client->WaitForSet(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("Ok")));
}

void TestIndiDevice::misbehavingClientIsDroppedOthersGoOn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage") << QByteArray("\x01\x02 this is not XML >>><<<") << "not INDI's XML";
    QTest::newRow("10 MB without closing a tag")
        << (QByteArray("<newTextVector device=\"Marrowtide\" name=\"TIME_UTC\"><oneText name=\"UTC\">")
            + QByteArray(10 * 1024 * 1024, 'A'))
        << "without closing <newTextVector>";
    QTest::newRow("10 MB in an open start tag") << (QByteArray("<newTextVector device=\"") + QByteArray(10 * 1024 * 1024, 'A'))
                                                << "more than";
    QTest::newRow("nested too deep")
        << QByteArray("<newSwitchVector><oneSwitch><b>On</b></oneSwitch></newSwitchVector>") << "deeper";
    QTest::newRow("closes a tag it never opened") << QByteArray("</indi>") << "never opened";
}

void TestIndiDevice::misbehavingClientIsDroppedOthersGoOn()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    Rig rig;
    auto good = rig.Client();
    QVERIFY(good);
    IndiTestClient bad;
    QVERIFY(bad.Connect(rig.server.Port()));
    bad.GetProperties();
    QVERIFY(bad.WaitFor([](const IndiElement& e) { return e.Name() == QLatin1String("TIME_UTC"); }));
    // Written in pieces, as a socket delivers them.
    for (qsizetype at = 0; at < text.size() && bad.Socket().state() == QAbstractSocket::ConnectedState; at += 1 << 20) {
        bad.Send(text.mid(at, 1 << 20));
        QTest::qWait(1);
    }
    QVERIFY(bad.WaitForClose(10000));
    QTRY_VERIFY(!rig.log.filter(QStringLiteral("dropped")).isEmpty());
    QVERIFY2(rig.log.filter(QStringLiteral("dropped")).first().contains(reason), qPrintable(rig.log.join('\n')));
    QCOMPARE(rig.server.ClientCount(), 1);
    // The other client is served as before.
    good->NewSwitch(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("ABORT"));
    QVERIFY(good->WaitForSet(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("Ok")));
}

void TestIndiDevice::clientThatStopsReadingIsDropped()
{
    Rig rig;
    auto good = rig.Client();
    QVERIFY(good);
    // A client that asks and never reads: its queue fills and it goes.
    IndiTestClient deaf;
    QVERIFY(deaf.Connect(rig.server.Port()));
    deaf.Socket().setReadBufferSize(1);
    QObject::disconnect(&deaf.Socket(), &QTcpSocket::readyRead, nullptr, nullptr);
    QTRY_COMPARE(rig.server.ClientCount(), 2);
    const QByteArray ask = "<getProperties version=\"1.7\"/>\n";
    QByteArray many;
    for (int i = 0; i < 2000; ++i)
        many += ask;
    for (int round = 0; round < 20 && rig.server.ClientCount() == 2; ++round) {
        deaf.Send(many);
        QTest::qWait(20);
    }
    QTRY_COMPARE(rig.server.ClientCount(), 1);
    QVERIFY2(!rig.log.filter(QStringLiteral("does not read")).isEmpty(), qPrintable(rig.log.join('\n')));
    good->NewSwitch(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("ABORT"));
    QVERIFY(good->WaitForSet(QStringLiteral("TELESCOPE_ABORT_MOTION"), QStringLiteral("Ok")));
}

void TestIndiDevice::clientsBeyondTheLimitAreRefused()
{
    Rig rig;
    rig.server.SetMaxClients(2);
    auto a = rig.Client();
    auto b = rig.Client();
    QVERIFY(a && b);
    IndiTestClient c;
    QVERIFY(c.Connect(rig.server.Port()));
    QVERIFY(c.WaitForClose());
    QVERIFY(!rig.log.filter(QStringLiteral("2 clients are served already")).isEmpty());
    QCOMPARE(rig.server.ClientCount(), 2);
    a.reset();
    QTRY_COMPARE(rig.server.ClientCount(), 1);
    QVERIFY(rig.Client());
}

// Before, any local account could connect to the port and move the mount.
void TestIndiDevice::anotherUsersClientIsRefused()
{
    if (::getuid() != 0)
        QSKIP("needs root to connect as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.listening);
    QProcess other;
    other.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                             QStringLiteral("socat"), QStringLiteral("-T3"), QStringLiteral("STDIO"),
                                             QStringLiteral("TCP:127.0.0.1:%1").arg(rig.server.Port())});
    QVERIFY(other.waitForStarted(3000));
    other.write("<getProperties version='1.7'/>\n");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.log.filter(QStringLiteral("not one of this user's processes")).isEmpty(), 5000);
    QVERIFY(other.waitForFinished(5000));
    QVERIFY(!other.readAllStandardOutput().contains("defSwitchVector"));
    QCOMPARE(rig.server.ClientCount(), 0);
    // The user's own client is still served.
    QVERIFY(rig.Client());
}

void TestIndiDevice::twoClientsSeeEachOthersChanges()
{
    Rig rig;
    auto a = rig.Client();
    auto b = rig.Client();
    QVERIFY(a && b);
    int start = b->Count();
    a->NewSwitch(QStringLiteral("TELESCOPE_SLEW_RATE"), QStringLiteral("600x"));
    const IndiElement* rate = b->WaitForSet(QStringLiteral("TELESCOPE_SLEW_RATE"), QStringLiteral("Ok"), 5000, start);
    QVERIFY(rate);
    QCOMPARE(rate->values.value(QStringLiteral("600x")), QStringLiteral("On"));
    QCOMPARE(rig.mount.rate, 5);
    start = b->Count();
    a->NewNumbers(QStringLiteral("EQUATORIAL_EOD_COORD"), {{"RA", "2"}, {"DEC", "3"}});
    QVERIFY(b->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), QStringLiteral("Busy"), 5000, start));
    // The mount's position reaches both.
    start = a->Count();
    const int startB = b->Count();
    rig.mount.MoveTo(7.25, -1.0);
    QVERIFY(a->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), {}, 5000, start));
    QVERIFY(b->WaitForSet(QStringLiteral("EQUATORIAL_EOD_COORD"), {}, 5000, startB));
}

QTEST_GUILESS_MAIN(TestIndiDevice)
#include "tst_indidevice.moc"
