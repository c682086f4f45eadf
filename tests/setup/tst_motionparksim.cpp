// A park started while guiding runs, against the virtual mount through the
// real window, run to its end: guiding's stop goes out first, no pulse or
// offset rate follows it, and the mount ends parked at the chosen Alt/Az,
// with and without the slew east, in pulse mode (firmware "E") and
// offset-rate mode ("F"). Each park is a go-to across the sky; the virtual
// mount runs its go-tos 20 times faster (--speed), which changes neither the
// commands nor where the mount ends. Still labelled slow.

#include "MotionSimRig.h"
#include "NamedChild.h"

#include <cmath>

namespace {

constexpr int kParkWaitMs = 150000;

int Arcsec(const DmsValue& v)
{
    return v.degrees * 3600 + (v.degrees < 0 ? -1 : 1) * (v.minutes * 60 + v.seconds);
}

int AngleDiff(int a, int b)
{
    int d = (a - b) % (360 * 3600);
    if (d > 180 * 3600)
        d -= 360 * 3600;
    if (d < -180 * 3600)
        d += 360 * 3600;
    return std::abs(d);
}

} // namespace

class TestMotionParkSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!simtest::SimProcess::IsAvailable())
            QSKIP("the virtual mount is not built");
    }
    void parkWhileGuiding_data();
    void parkWhileGuiding();
};

void TestMotionParkSim::parkWhileGuiding_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("slewEastHours"); // 0: none
    QTest::addColumn<int>("alt");           // arc-seconds
    QTest::addColumn<int>("az");
    // Before, the first pulse after the slew east's ":RC2#" went out at
    // 600x and the chains kept pulsing through the park.
    QTest::newRow("E, 1, slew east") << "E" << 1 << 1 << 10 << (360 * 3600 - 10);
    QTest::newRow("E, 4") << "E" << 4 << 0 << (20 * 3600) << (200 * 3600);
    QTest::newRow("F, 1") << "F" << 1 << 0 << 10 << (360 * 3600 - 10);
    QTest::newRow("F, 4, slew east") << "F" << 4 << 1 << (20 * 3600) << (200 * 3600);
}

void TestMotionParkSim::parkWhileGuiding()
{
    QFETCH(QString, firmware);
    QFETCH(int, position);
    QFETCH(int, slewEastHours);
    QFETCH(int, alt);
    QFETCH(int, az);
    MotionSimRig rig(firmware, {{"Settings/ParkPosition", position},
                                {"Settings/UserParkAlt", 20},
                                {"Settings/UserParkAz", 200},
                                {"Settings/SlewEastFirst", slewEastHours > 0 ? 1 : 0},
                                {"Settings/SlewEastHours", slewEastHours}},
                     {QStringLiteral("--speed"), QStringLiteral("20")});
    QVERIFY(rig.ready);
    QVERIFY(rig.StartGuiding());
    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    QVERIFY(!rig.guider->IsGuidingOn());
    QVERIFY(rig.WaitFor(":KA#", from, kParkWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->IsParkActive(), kParkWaitMs);
    QCOMPARE(Child<QPushButton>(*rig.park, "parkButton")->text(), QStringLiteral("Park"));

    const QList<QByteArray> sent = rig.Commands().mid(from);
    const qsizetype guidingStop = sent.indexOf(":RG2#");
    const qsizetype goTo = sent.indexOf(":MS#");
    QVERIFY(guidingStop >= 0);
    QVERIFY(guidingStop < goTo);
    if (slewEastHours > 0)
        QVERIFY(guidingStop < sent.indexOf(":RC2#"));
    for (qsizetype i = guidingStop; i < sent.size(); ++i)
        QVERIFY2(!IsGuidingOnlyCommand(sent[i]), sent[i].constData());
    QVERIFY(goTo < sent.indexOf(":KA#"));
    // The command log says why guiding stopped.
    QTRY_VERIFY(rig.Logged(QStringLiteral("guiding (Pulse Guider) stopped before the")));

    const MountStatus& status = rig.sheet().m_mountStatus;
    QVERIFY(status.alt && status.az);
    QVERIFY2(AngleDiff(Arcsec(*status.alt), alt) < 60, qPrintable(QString::number(Arcsec(*status.alt))));
    QVERIFY2(AngleDiff(Arcsec(*status.az), az) < 60, qPrintable(QString::number(Arcsec(*status.az))));
    QCOMPARE(rig.sheet().BusyReason("Disconnect"), QString());
    rig.park->OnConnectionGoing();
    rig.app->ExitInstance();
    rig.app.reset();
    const QHash<QString, QString> summary = rig.sim.Stop();
    QCOMPARE(summary.value("parks"), QStringLiteral("1"));
    QCOMPARE(summary.value("parked"), QStringLiteral("1"));
}

QTEST_MAIN(TestMotionParkSim)
#include "tst_motionparksim.moc"
