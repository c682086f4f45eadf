// A sharing client and the program's own motions, through the real program
// against the virtual mount (firmware E: the program pulse-guides): a
// client's centering speed and move while the program guides reach
// nothing, a park stops a client's move before its go-to, and a client's
// stop during a park ends it with the truth: not parked during the go-to,
// parked once the mount has arrived, as the message and the Park/Rate page
// say.

#include "AppRig.h"
#include "NamedChild.h"
#include "ShareClient.h"
#include "SimHarness.h"

#include "guiding/PulseGuiderPage.h"
#include "mount/MotionOwner.h"
#include "mount/MountLayer.h"
#include "setup/ParkRatePage.h"
#include "shell/ShareHost.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using simtest::SimProcess;
using shareclient::OpenPort;

constexpr int kWaitMs = 20000;

// The program with one virtual port shared, connected to the virtual mount.
struct MotionRig {
    MotionRig(const QStringList& simArguments, QVariantMap settings)
        : sim(simArguments), rig(WithDefaults(std::move(settings)), Arguments())
    {
        if (!sim.IsServing())
            return;
        SetDeviceOverride(1, sim.Device());
        rig.app->Share()->Server().SetNoticeHandler([this](const QString& text) { notices << text; });
        rig.page().OnConnect();
        if (!QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs))
            return;
        client = OpenPort(rig.app->Share()->Server().PortPaths().value(0));
        ready = client >= 0 && QTest::qWaitFor([&] { return rig.app->Share()->Server().ClientCount() == 1; }, 3000);
    }
    ~MotionRig()
    {
        rig.app->Share()->Server().SetNoticeHandler({});
        if (client >= 0)
            ::close(client);
        if (CMarrowtideDlg* guider = rig.sheet().PulseGuider(); guider && guider->IsGuidingOn())
            guider->OnGuidingOff();
    }
    static QVariantMap WithDefaults(QVariantMap settings)
    {
        settings.insert(QStringLiteral("Comm/AskOKToExit"), 0);
        settings.insert(QStringLiteral("Settings/QueryAltAz"), 1);
        return settings;
    }
    QStringList Arguments()
    {
        runtime.setAutoRemove(true);
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        return {QStringLiteral("--share"), QStringLiteral("1")};
    }
    bool Send(const QByteArray& commands)
    {
        return ::write(client, commands.constData(), static_cast<size_t>(commands.size())) == commands.size();
    }
    bool Noticed(const QString& text) const
    {
        return std::any_of(notices.begin(), notices.end(), [&](const QString& n) { return n.contains(text); });
    }
    qsizetype IndexOf(const QByteArray& command, qsizetype from = 0) const { return sim.Commands().indexOf(command, from); }
    bool WaitFor(const QByteArray& command, qsizetype from = 0, int ms = kWaitMs)
    {
        return QTest::qWaitFor([&] { return IndexOf(command, from) >= 0; }, ms);
    }
    CParkDialog& park() { return *rig.sheet().Page<CParkDialog>(); }
    bool BoxSaid(const QString& text) const
    {
        const QStringList texts = rig.boxes.Texts();
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
    }

    QTemporaryDir runtime;
    SimProcess sim;
    AppRig rig;
    QStringList notices;
    int client = -1;
    bool ready = false;
};

#define START_MOTION_RIG(name, simArguments, settings)                         \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    MotionRig name(simArguments, settings);                                    \
    QVERIFY2(name.ready, "the program did not connect to the virtual mount")

// A park to AP park position 1, with the virtual mount's go-tos sped up.
const QStringList kFastGoTos{QStringLiteral("--speed"), QStringLiteral("20")};
const QVariantMap kParkAtPosition1{{QStringLiteral("Settings/ParkPosition"), 1}};

bool IsMove(const QByteArray& command)
{
    return command == ":Me#" || command == ":Mw#" || command == ":Mn#" || command == ":Ms#";
}

} // namespace

class TestShareSimMotion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void guidingKeepsItsSpeedWhileAClientAsksForCentering();
    void parkStopsAClientsMoveBeforeItsGoTo();
    void aClientsRateChangeWaitsForATimedGuidePulse();
    void clientsStopDuringAParkTellsTheTruth_data();
    void clientsStopDuringAParkTellsTheTruth();
};

void TestShareSimMotion::guidingKeepsItsSpeedWhileAClientAsksForCentering()
{
    constexpr double kRaRate = 0.5; // arc-seconds per second
    constexpr double kDecRate = -0.2;
    constexpr int kTicks = 200; // 20 s of the engine's tick
    START_MOTION_RIG(s, (QStringList{QStringLiteral("--firmware"), QStringLiteral("E"), QStringLiteral("--pier-side"),
                                     QStringLiteral("west")}),
                     QVariantMap{});
    CMarrowtideDlg* guider = s.rig.sheet().PulseGuider();
    QVERIFY(guider);
    s.rig.sheet().Tabs()->setCurrentWidget(guider);
    guider->findChild<QLineEdit*>(QStringLiteral("raRate"))->setText(QString::number(kRaRate));
    guider->OnRaFieldFocusLoss();
    guider->findChild<QLineEdit*>(QStringLiteral("decRate"))->setText(QString::number(kDecRate));
    guider->OnDecFieldFocusLoss();
    guider->OnGuidingOn();
    PulseGuidingEngine& engine = guider->Engine();
    QTRY_VERIFY_WITH_TIMEOUT(guider->IsPulseRunning(), kWaitMs);
    const qsizetype guidingFrom = s.sim.Commands().size();

    // The client asks for the centering speed and a move while the pulses run.
    QVERIFY(s.Send(":RC1#:Mn#"));
    const std::uint32_t ticksFrom = engine.TickCount;
    QTRY_VERIFY_WITH_TIMEOUT(engine.TickCount >= ticksFrom + kTicks, 120000);
    // Stopped between pulses, so that none is cut short.
    QTRY_VERIFY_WITH_TIMEOUT(engine.PhaseCount(PulseGuidingEngine::Ra) % 2 == 1
                                 && engine.PhaseCount(PulseGuidingEngine::Dec) % 2 == 1,
                             kWaitMs);
    const double commandedRa = engine.TotalOnMs(PulseGuidingEngine::Ra) * engine.GuideRateMultiple * 0.015;
    const double commandedDec = -(engine.TotalOnMs(PulseGuidingEngine::Dec) * engine.GuideRateMultiple * 0.015);
    const double engineSeconds = double(engine.TickCount) / PulseGuidingEngine::kTicksPerSecond;
    guider->OnGuidingOff();
    QVERIFY(s.WaitFor(":Q#", guidingFrom));
    const QList<QByteArray> commands = s.sim.Commands();
    const QHash<QString, QString> summary = s.sim.Stop();

    // Nothing of the client reached the mount while it was guided, and every
    // pulse went out at a guide speed.
    const qsizetype off = commands.indexOf(":Q#", guidingFrom);
    QByteArray speed;
    for (qsizetype i = 0; i < off; ++i) {
        const QByteArray& c = commands[i];
        if (c.startsWith(":RG") || c.startsWith(":RC"))
            speed = c;
        if (i >= guidingFrom) {
            QVERIFY2(!c.startsWith(":RC"), c.constData());
            if (IsMove(c))
                QVERIFY2(speed.startsWith(":RG"), qPrintable(QStringLiteral("%1 at %2").arg(QString::fromLatin1(c), QString::fromLatin1(speed))));
        }
    }
    QVERIFY(!commands.mid(guidingFrom, off - guidingFrom).contains(":Mn#"));
    // The mount moved at no centering speed on either axis.
    QCOMPARE(summary.value(QStringLiteral("ra_center_arcsec")).toDouble(), 0.0);
    QCOMPARE(summary.value(QStringLiteral("dec_center_arcsec")).toDouble(), 0.0);
    // The log says who refused them and why.
    QVERIFY(s.Noticed(QStringLiteral("refused ':RC1#' from port 1: Guiding Active (Pulse Guider)")));
    QVERIFY(s.Noticed(QStringLiteral("refused ':Mn#' from port 1: Guiding Active (Pulse Guider)")));

    // The engine's plan is the request; the mount's drift is printed (how
    // closely it follows the pulses is the machine's timing) and held to a
    // bound that a pulse at the centering speed would break a hundredfold.
    const double raPlanned = commandedRa / (kRaRate * engineSeconds) - 1;
    const double decPlanned = commandedDec / (kDecRate * engineSeconds) - 1;
    const double raMoved = summary.value(QStringLiteral("ra_guide_arcsec")).toDouble();
    const double decMoved = summary.value(QStringLiteral("dec_guide_arcsec")).toDouble();
    qInfo("over %.1f s: RA moved %.2f\" (engine planned %+.2f %% of the request, the mount %+.2f %% of the plan), "
          "Dec moved %.2f\" (%+.2f %%, %+.2f %%)",
          engineSeconds, raMoved, 100 * raPlanned, 100 * (raMoved / commandedRa - 1), decMoved, 100 * decPlanned,
          100 * (decMoved / commandedDec - 1));
    QVERIFY2(qAbs(raPlanned) < 0.05, qPrintable(QString::number(raPlanned)));
    QVERIFY2(qAbs(decPlanned) < 0.05, qPrintable(QString::number(decPlanned)));
    QVERIFY2(qAbs(raMoved / commandedRa - 1) < 0.5, qPrintable(QString::number(raMoved)));
    QVERIFY2(qAbs(decMoved / commandedDec - 1) < 0.5, qPrintable(QString::number(decMoved)));

    // With guiding over, the client's rate change passes again.
    QVERIFY(!s.rig.sheet().Motions().IsRunning(Motion::Client));
}

void TestShareSimMotion::parkStopsAClientsMoveBeforeItsGoTo()
{
    START_MOTION_RIG(s, kFastGoTos, kParkAtPosition1);
    s.rig.sheet().Tabs()->setCurrentWidget(&s.park());
    QTRY_VERIFY_WITH_TIMEOUT(s.park().MountLatitude().has_value(), kWaitMs);
    QVERIFY(s.Send(":RC1#:Mn#"));
    QVERIFY(s.WaitFor(":Mn#"));

    const qsizetype from = s.sim.Commands().size();
    s.park().OnParkButton();
    QVERIFY(s.WaitFor(":MS#", from));
    const QList<QByteArray> commands = s.sim.Commands();
    const qsizetype stop = commands.indexOf(":Qn#", from);
    QVERIFY2(stop >= 0 && stop < commands.indexOf(":MS#", from), qPrintable(QString::fromLatin1(commands.mid(from).join(' '))));
    QVERIFY(!s.rig.sheet().Motions().IsRunning(Motion::Client));
    QVERIFY(s.Noticed(QStringLiteral("the program takes the mount from port 1: :Qn# written")));
    // While the park runs, the client's next move reaches nothing.
    QVERIFY(s.Send(":Ms#"));
    QTRY_VERIFY(s.Noticed(QStringLiteral("refused ':Ms#' from port 1: Park in Progress (Park/Rate)")));
    QVERIFY(s.IndexOf(":Ms#", from) < 0);
    s.park().OnParkButton(); // STOP
}

void TestShareSimMotion::aClientsRateChangeWaitsForATimedGuidePulse()
{
    // An INDI guider's pulse runs at the guide speed written with its move:
    // a sharing client's centering speed during it sped up the rest of it.
    START_MOTION_RIG(s, QStringList{}, QVariantMap{});
    GuidePulses& pulses = s.rig.sheet().Mount().Pulses();
    bool ended = false;
    QCOMPARE(pulses.Start(":Mn#", 1500, QStringLiteral("INDI guider"), [&](bool, const QString&) { ended = true; }),
             QString());
    QVERIFY(s.Send(":RC1#"));
    QTRY_VERIFY(s.Noticed(QStringLiteral("refused ':RC1#' from port 1: Guide Pulse in Progress")));
    QTRY_VERIFY_WITH_TIMEOUT(ended, kWaitMs);
    QVERIFY(s.IndexOf(":RC1#") < 0);
    // With the pulse over, it passes.
    QVERIFY(s.Send(":RC1#"));
    QVERIFY(s.WaitFor(":RC1#"));
    const QHash<QString, QString> summary = s.sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("dec_center_arcsec")).toDouble(), 0.0);
}

void TestShareSimMotion::clientsStopDuringAParkTellsTheTruth_data()
{
    QTest::addColumn<bool>("arrived"); // the client's stop after the mount stood still at the position
    // Behind the go-to, the park takes effect when the mount arrives: a
    // stop before that leaves it unparked where it stopped.
    QTest::newRow("during the go-to") << false;
    QTest::newRow("after it parked") << true;
}

void TestShareSimMotion::clientsStopDuringAParkTellsTheTruth()
{
    QFETCH(bool, arrived);
    START_MOTION_RIG(s, kFastGoTos, kParkAtPosition1);
    CParkDialog& page = s.park();
    const ParkOperation& park = s.rig.sheet().Mount().Park();
    s.rig.sheet().Tabs()->setCurrentWidget(&page);
    QTRY_VERIFY_WITH_TIMEOUT(page.MountLatitude().has_value(), kWaitMs);
    const qsizetype from = s.sim.Commands().size();
    page.OnParkButton();
    QVERIFY(s.WaitFor(":KA#", from));
    if (arrived)
        QTRY_VERIFY_WITH_TIMEOUT(park.IsParked(), kWaitMs);
    QVERIFY(page.ParkMonitorActive());
    QCOMPARE(park.IsParked(), arrived);

    // The client stops the mount while the park's watch still runs.
    QVERIFY(s.Send(":Q#"));
    QTRY_VERIFY(s.BoxSaid(QStringLiteral("port 1 stopped the mount")));
    QCOMPARE(s.BoxSaid(QStringLiteral("the mount is parked")), arrived);
    QCOMPARE(s.BoxSaid(QStringLiteral("The mount is not parked")), !arrived);
    QVERIFY(!page.ParkMonitorActive());
    QCOMPARE(Child<QLabel>(page, "parkedLabel")->isVisible(), arrived);
    QCOMPARE(Child<QComboBox>(page, "unparkFromList")->currentText(), QStringLiteral("From Last Parked"));
    QCOMPARE(Child<QPushButton>(page, "unparkButton")->isEnabled(), arrived);
    QCOMPARE(Child<QPushButton>(page, "parkButton")->isEnabled(), !arrived);
    if (arrived)
        s.rig.app->sheet()->grab().save(QDir::temp().filePath(QStringLiteral("marrowtide-parked-by-client-stop.png")));

    // Guiding does not start on the parked mount, and says why.
    if (arrived) {
        CMarrowtideDlg* guider = s.rig.sheet().PulseGuider();
        QVERIFY(guider);
        const qsizetype before = s.sim.Commands().size();
        guider->OnGuidingOn();
        QTRY_VERIFY(s.BoxSaid(QStringLiteral("Cannot Start Guiding - Mount Parked")));
        QVERIFY(!guider->IsGuidingOn());
        QTest::qWait(500);
        for (const QByteArray& c : s.sim.Commands().mid(before))
            QVERIFY2(!IsMove(c), c.constData());
    }
    // What the page and the message said is what the mount did.
    const QHash<QString, QString> summary = s.sim.Stop();
    QCOMPARE(summary.value(QStringLiteral("parked")), arrived ? QStringLiteral("1") : QStringLiteral("0"));
}

QTEST_MAIN(TestShareSimMotion)
#include "tst_sharesim_motion.moc"
