// The tracking rates against the mount layer with a scripted link: each
// rate's command and "Last Sent:" text, and a zero rate that turns guiding
// off first so pulses or offset rates cannot keep the mount moving.

#include "LayerRig.h"
#include "mount/FixedCommand.h"
#include "mount/TrackingControl.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using Commands = QList<QByteArray>;

// Guiding whose "Off" sends its stop as guiding does.
class FakeGuiding : public GuidingSwitch {
public:
    explicit FakeGuiding(CommandEngine& link) : m_link(link) {}
    bool IsGuidingOn() const override { return on; }
    void TurnGuidingOff() override
    {
        on = false;
        ++offs;
        QueueFixedCommand(m_link, QByteArrayLiteral(":Q#"));
    }
    bool on = false;
    int offs = 0;

private:
    CommandEngine& m_link;
};

} // namespace

class TestTrackingControl : public QObject {
    Q_OBJECT
private slots:
    void rate_data();
    void rate();
    void fixedCommandsTakeTheirStateFromTheTable_data();
    void fixedCommandsTakeTheirStateFromTheTable();
};

void TestTrackingControl::rate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("guiding");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<QString>("lastSent");
    QTest::addColumn<bool>("guidingAfter");

    QTest::newRow("sidereal") << int(kSiderealRate) << false << LayerRig::Commands(":RT2#") << "Sidereal" << false;
    QTest::newRow("solar") << 1 << false << LayerRig::Commands(":RT1#") << "Solar" << false;
    QTest::newRow("lunar") << 2 << false << LayerRig::Commands(":RT0#") << "Lunar" << false;
    QTest::newRow("zero") << int(kZeroRate) << false << LayerRig::Commands(":RT9#") << "Zero - Mount Stopped" << false;
    // Guiding stops before the rate goes, its stop ahead of ":RT9#".
    QTest::newRow("zero while guiding") << int(kZeroRate) << true << LayerRig::Commands(":Q# :RT9#")
                                        << "Zero - Mount Stopped" << false;
    // Any other rate leaves guiding running.
    QTest::newRow("sidereal while guiding") << int(kSiderealRate) << true << LayerRig::Commands(":RT2#") << "Sidereal"
                                            << true;
    QTest::newRow("no such rate") << 4 << true << Commands() << "" << true;
    QTest::newRow("negative rate") << -1 << false << Commands() << "" << false;
}

void TestTrackingControl::rate()
{
    QFETCH(int, rate);
    QFETCH(bool, guiding);
    QFETCH(Commands, sent);
    QFETCH(QString, lastSent);
    QFETCH(bool, guidingAfter);

    LayerRig rig;
    QVERIFY(rig.opened);
    FakeGuiding fake(rig.link);
    fake.on = guiding;
    TrackingControl tracking(rig.link);
    tracking.SetGuiding(&fake);
    QSignalSpy shown(&tracking, &TrackingControl::lastSentChanged);

    tracking.SetRate(rate);
    QCOMPARE(rig.Sent(sent.size()), sent);
    QCOMPARE(tracking.LastSent(), lastSent);
    QCOMPARE(shown.size(), lastSent.isEmpty() ? 0 : 1);
    QCOMPARE(fake.on, guidingAfter);
    QCOMPARE(fake.offs, guiding && !guidingAfter ? 1 : 0);
}

void TestTrackingControl::fixedCommandsTakeTheirStateFromTheTable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<int>("state");

    QTest::newRow("tracking rate") << QByteArray(":RT9#") << true << int(DELAYING_20_MSECS);
    QTest::newRow("park") << QByteArray(":KA#") << true << int(DELAYING_20_MSECS);
    QTest::newRow("two without reply") << QByteArray("#:U#") << true << int(DELAYING_20_MSECS);
    QTest::newRow("a query") << QByteArray(":GR#") << true << int(ASKING_MOUNT_PROP_GAIN);
    QTest::newRow("a go-to") << QByteArray(":MS#") << true << int(SENDING_MOUNT_MS);
    QTest::newRow("not of the set") << QByteArray(":XX#") << false << 0;
    QTest::newRow("no terminator") << QByteArray(":KA") << false << 0;
}

void TestTrackingControl::fixedCommandsTakeTheirStateFromTheTable()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, queued);
    QFETCH(int, state);

    LayerRig rig;
    QVERIFY(rig.opened);
    QVERIFY(rig.link.QueueCommand(DELAYING_20_MSECS, ":Q#", 3)); // stays outstanding: what follows waits
    QCOMPARE(QueueFixedCommand(rig.link, text), queued);
    QCOMPARE(rig.link.Queue().size(), queued ? size_t(1) : size_t(0));
    if (queued)
        QCOMPARE(rig.link.Queue().front().state, state);
}

QTEST_GUILESS_MAIN(TestTrackingControl)
#include "tst_trackingcontrol.moc"
