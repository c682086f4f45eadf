// The pages that move the mount, against the virtual mount through the real
// window: a park started while guiding runs turns guiding off first; what
// else stops the mount during the slew east ends the park cleanly (a
// message, controls at rest, Disconnect allowed); a west drift during the
// slew east is turned round at most once and then stopped; a second park
// does not arm a second slew east; the park's STOP keeps what guiding
// queued. The slew east is long (11 h, about a minute at 600x), so every
// case ends it before the go-to; the parks that run to the end are in
// tst_motionparksim.

#include "MotionSimRig.h"
#include "NamedChild.h"

#include <QComboBox>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QVariantMap kSlewEastPark = {{"Settings/ParkPosition", 1},
                                   {"Settings/SlewEastFirst", 1},
                                   {"Settings/SlewEastHours", 11}};

int Count(const QList<QByteArray>& sent, const QByteArray& command)
{
    return static_cast<int>(std::count(sent.begin(), sent.end(), command));
}

} // namespace

class TestMotionSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!simtest::SimProcess::IsAvailable())
            QSKIP("the virtual mount is not built");
    }
    void somethingElseStopsTheSlewEast_data();
    void somethingElseStopsTheSlewEast();
    void westDriftTurnsRoundOnceThenStops();
    void countdownParkDuringAParkArmsNothing();
    void parkStopKeepsGuidingsZeroRates();
};

void TestMotionSim::somethingElseStopsTheSlewEast_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("how");
    // Before, each of these left the park watching (or slewing east) with
    // Disconnect and Close refused.
    QTest::newRow("pad release E") << "E" << "pad";
    QTest::newRow("Off E") << "E" << "off";
    QTest::newRow("Unpark F") << "F" << "unpark";
    QTest::newRow("Guide/Slew STOP F") << "F" << "stop";
}

void TestMotionSim::somethingElseStopsTheSlewEast()
{
    QFETCH(QString, firmware);
    QFETCH(QString, how);
    MotionSimRig rig(firmware, kSlewEastPark);
    QVERIFY(rig.ready);
    QVERIFY(rig.StartGuiding());
    QVERIFY(!rig.DisplayBoxesEnabled());

    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    // Guiding is off before the park moves the mount: its stop first, then
    // the slew east, and nothing of guiding after its stop.
    QVERIFY(!rig.guider->IsGuidingOn());
    QVERIFY(rig.WaitFor(":Me#", from));
    {
        const QList<QByteArray> sent = rig.Commands().mid(from);
        const qsizetype guidingStop = sent.indexOf(":RG2#");
        const qsizetype east = sent.indexOf(":RC2#");
        QVERIFY(guidingStop >= 0);
        QVERIFY(guidingStop < east);
        for (qsizetype i = guidingStop; i < sent.size(); ++i)
            QVERIFY2(!IsGuidingOnlyCommand(sent[i]), sent[i].constData());
    }
    QTRY_VERIFY(rig.Logged(QStringLiteral("guiding (Pulse Guider) stopped before the slew east")));
    QVERIFY(rig.park->SlewEastActive() || QTest::qWaitFor([&] { return rig.park->SlewEastActive(); }, 5000));
    QVERIFY(!rig.DisplayBoxesEnabled());
    QVERIFY(!rig.sheet().BusyReason("Disconnect").isEmpty());

    const qsizetype before = rig.Commands().size();
    if (how == "pad") {
        rig.sheet().Tabs()->setCurrentWidget(rig.slew);
        CDirectionButton* north = rig.SlewPad(1);
        QTest::mousePress(north, Qt::LeftButton);
        QVERIFY(north->IsHeld());
        QTest::qWait(200);
        QTest::mouseRelease(north, Qt::LeftButton);
    } else if (how == "off") {
        rig.guider->OnGuidingOff();
    } else if (how == "unpark") {
        rig.park->UnparkMount();
    } else {
        rig.slew->OnStop();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->IsParkActive(), 5000);
    QCOMPARE(Child<QPushButton>(*rig.park, "parkButton")->text(), QStringLiteral("Park"));
    QTRY_VERIFY(rig.BoxTexts().join('\n').contains(QStringLiteral("The park was stopped")));
    QVERIFY(rig.DisplayBoxesEnabled());
    QVERIFY(rig.WaitFor(":Q#", before));
    QCOMPARE(rig.sheet().BusyReason("Disconnect"), QString());
    // Nothing of the park goes out after it ended.
    QTest::qWait(1500);
    const QList<QByteArray> after = rig.Commands().mid(before);
    QCOMPARE(Count(after, ":MS#"), 0);
    QCOMPARE(Count(after, ":KA#"), 0);
    QVERIFY(rig.sheet().Session().Disconnect());
    rig.app->ExitInstance();
    rig.app.reset();
    QCOMPARE(rig.sim.Stop().value("parked"), QStringLiteral("0"));
}

void TestMotionSim::westDriftTurnsRoundOnceThenStops()
{
    // Before, a west drift during the slew east was "reversed" at every
    // reading (65 times in 66 s) and the mount slewed on west for ever.
    MotionSimRig rig(QStringLiteral("E"), kSlewEastPark);
    QVERIFY(rig.ready);
    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":Me#", from));
    QVERIFY(QTest::qWaitFor([&] { return rig.park->SlewEastActive(); }, 5000));
    // The user holds "W" on the Guide/Slew pad.
    rig.sheet().Tabs()->setCurrentWidget(rig.slew);
    CDirectionButton* west = rig.SlewPad(4);
    QTest::mousePress(west, Qt::LeftButton);
    QVERIFY(west->IsHeld());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.park->IsParkActive(), 15000);
    QTRY_VERIFY2(rig.BoxTexts().join('\n').contains(QStringLiteral("still moved west")),
                 qPrintable(rig.BoxTexts().join('|') + " / " + QString::fromLatin1(rig.Commands().mid(from).join(' '))));
    QTest::mouseRelease(west, Qt::LeftButton);
    QTest::qWait(1500);
    const QList<QByteArray> sent = rig.Commands().mid(from);
    QByteArray moves; // the record without the queries, for the log
    for (const QByteArray& c : sent)
        if (!c.startsWith(":G"))
            moves += c + ' ';
    qInfo("west drift, commands sent: %s", moves.constData());
    // One ":Mw#" from the press (or none, where the pad's W sends ":Me#"),
    // at most one from a reversal.
    QVERIFY2(Count(sent, ":Mw#") <= 2, qPrintable(QString::number(Count(sent, ":Mw#"))));
    QCOMPARE(Count(sent, ":MS#"), 0);
    QCOMPARE(Count(sent, ":KA#"), 0);
    QVERIFY(rig.sheet().Session().Disconnect());
}

void TestMotionSim::countdownParkDuringAParkArmsNothing()
{
    MotionSimRig rig(QStringLiteral("E"), kSlewEastPark);
    QVERIFY(rig.ready);
    auto now = std::chrono::steady_clock::time_point(5000h);
    rig.park->SetCountdownClock([&now] { return now; });
    QSettings().setValue(QStringLiteral("Settings/DelayedStopOrPark"), 1);
    Child<QComboBox>(*rig.park, "countdownAction")->setCurrentIndex(CParkDialog::kParkMount);
    Child<QLineEdit>(*rig.park, "countdownHours")->setText(QStringLiteral("0"));
    Child<QLineEdit>(*rig.park, "countdownMinutes")->setText(QStringLiteral("0"));
    Child<QLineEdit>(*rig.park, "countdownSeconds")->setText(QStringLiteral("1"));
    rig.park->OnCountdownStart();

    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    QVERIFY(rig.WaitFor(":Me#", from));
    QVERIFY(QTest::qWaitFor([&] { return rig.park->SlewEastActive(); }, 5000));
    now += 1s;
    rig.park->OnCountdownTick();
    QVERIFY(!rig.park->CountdownRunning());
    QTest::qWait(2500);
    const QList<QByteArray> sent = rig.Commands().mid(from);
    QCOMPARE(Count(sent, ":RC2#"), 1);
    QCOMPARE(Count(sent, ":Me#"), 1);
    QVERIFY(rig.park->SlewEastActive());
    rig.park->OnParkButton(); // STOP
    QVERIFY(!rig.park->IsParkActive());
    QVERIFY(rig.sheet().Session().Disconnect());
}

void TestMotionSim::parkStopKeepsGuidingsZeroRates()
{
    // Before, the park's STOP emptied the whole queue: the zero offset rates
    // guiding had just queued were lost and the mount kept drifting.
    MotionSimRig rig(QStringLiteral("F"), kSlewEastPark);
    QVERIFY(rig.ready);
    QVERIFY(rig.StartGuiding());
    const qsizetype from = rig.Commands().size();
    rig.park->OnParkButton();
    rig.park->OnParkButton(); // STOP at once, before the queue has drained
    QVERIFY(!rig.park->IsParkActive());
    QVERIFY(rig.WaitForPrefix(":RR", from));
    QVERIFY(rig.WaitForPrefix(":RD", from));
    QTest::qWait(1500);
    const QList<QByteArray> sent = rig.Commands().mid(from);
    for (const QByteArray& c : sent) {
        QVERIFY2(!IsGuidingOnlyCommand(c), c.constData());
        QVERIFY2(c != ":Me#" && c != ":MS#" && c != ":KA#", c.constData());
    }
    QVERIFY(rig.sheet().Session().Disconnect());
}

QTEST_MAIN(TestMotionSim)
#include "tst_motionsim.moc"
