// Nothing outlives its connection or its question: through the real window
// and engine on scripted mounts, commands answered after a connection ended,
// facts learned from one mount, a page's own query behind a poll query, and
// a page's request that times out.

#include "AppRig.h"
#include "ModalDialogWatcher.h"
#include "NamedChild.h"

#include "guiding/GuideSlewPage.h"
#include "setup/MountInitDialog.h"
#include "setup/MountInitSequence.h"
#include "setup/ParkRatePage.h"
#include "setup/SitePage.h"
#include "setup/TimePage.h"
#include "shell/ConnectionSession.h"
#include "tools/PemPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

constexpr int kWaitMs = 15000;

bool ConnectAndPoll(AppRig& rig)
{
    rig.page().OnConnect();
    return QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(ConnectionSession::kPollTimerId); }, kWaitMs);
}

bool LinkIdle(AppRig& rig)
{
    return rig.app->link().Queue().empty() && rig.app->link().PendingState() == IDLE;
}

// Runs action when a message box with this object name is shown, before
// anyone can answer it.
class OnBoxShown : public QObject {
public:
    OnBoxShown(QString name, std::function<void()> action) : m_name(std::move(name)), m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~OnBoxShown() override { qApp->removeEventFilter(this); }
    bool fired = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!fired && event->type() == QEvent::Show && watched->objectName() == m_name) {
            fired = true;
            m_action();
        }
        return false;
    }

private:
    QString m_name;
    std::function<void()> m_action;
};

bool SentAny(const ScriptedMount& mount, const QList<QByteArray>& prefixes)
{
    for (const QByteArray& command : mount.Commands())
        for (const QByteArray& prefix : prefixes)
            if (command.startsWith(prefix))
                return true;
    return false;
}

} // namespace

class TestConnectionScope : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void questionAnsweredAfterTheConnectionEnded_data();
    void questionAnsweredAfterTheConnectionEnded();
    void hemisphereIsNotCarriedToTheNextMount();
    void parkRateShowsTheMountParkedWhenTheUnparkWasLeftOut();
    void ownZoneQueryIsNotMergedIntoThePoll();
    void getFromMountEndsOnATimeOut_data();
    void getFromMountEndsOnATimeOut();
};

// Before: "Yes" after a watchdog disconnect queued the commands on the closed
// link, and they went out first to the next mount, before its "#" and ":U#".
void TestConnectionScope::questionAnsweredAfterTheConnectionEnded_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("action");
    QTest::newRow("go-to") << "guideSlewQuestion" << 0;
    QTest::newRow("sync") << "guideSlewQuestion" << 1;
    QTest::newRow("PEM record") << "pemRecordQuestion" << 2;
}

void TestConnectionScope::questionAnsweredAfterTheConnectionEnded()
{
    QFETCH(QString, box);
    QFETCH(int, action);
    AppRig rig({{QStringLiteral("Settings/ConfirmGotos"), 1}, {QStringLiteral("Settings/ConfirmSyncs"), 1}});
    QVERIFY(ConnectAndPoll(rig));
    auto* guideSlew = rig.sheet().Page<CGuideSlewDialog>();
    auto* pem = rig.sheet().Page<CPemDialog>();
    QVERIFY(guideSlew && pem);
    const QString lastSentBefore = pem->LastSent();
    rig.sheet().Tabs()->setCurrentWidget(action == 2 ? static_cast<QWidget*>(pem) : guideSlew);

    OnBoxShown watchdog(box, [&] { rig.sheet().Session().End(ConnectionSession::Cause::Watchdog); });
    rig.boxes.Answer(QMessageBox::Yes);
    if (action == 0)
        guideSlew->GoToCoordinates();
    else if (action == 1)
        guideSlew->SyncCoordinates();
    else
        pem->OnPemRecord();
    QVERIFY2(watchdog.fired, qPrintable(rig.boxes.Texts().join('|')));
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(rig.app->link().Queue().empty());
    QCOMPARE(rig.app->link().PendingState(), int(IDLE));
    QCOMPARE(pem->LastSent(), lastSentBefore); // no "RECORD", no record clock

    ScriptedMount second;
    SetDeviceOverride(1, second.path());
    QVERIFY(ConnectAndPoll(rig));
    const QList<QByteArray> commands = second.Commands();
    QVERIFY(commands.size() >= 2);
    QCOMPARE(commands.mid(0, 2), (QList<QByteArray>{"#", ":U#"}));
    QVERIFY2(!SentAny(second, {":Sr", ":Sd", ":MS#", ":CMR#", ":pR#"}), commands.join(' ').constData());
}

// Before: the hemisphere the Park/Rate page had from a southern mount was used
// to unpark the next, northern mount: ":Sa", ":Sz", ":CM#", ":PO#" half a turn off.
void TestConnectionScope::hemisphereIsNotCarriedToTheNextMount()
{
    AppRig rig({{QStringLiteral("MountInit/UnparkFromPosition"), 1},
                {QStringLiteral("MountInit/DoUnpark"), 1},
                {QStringLiteral("MountInit/SetPcTime"), 0},
                {QStringLiteral("MountInit/SetTzOffset"), 0}});
    rig.mount.SetReply(":Gt#", "-33*52:00#");
    QVERIFY(ConnectAndPoll(rig));
    auto* park = rig.sheet().Page<CParkDialog>();
    QVERIFY(park);
    rig.sheet().Tabs()->setCurrentWidget(park);
    QVERIFY(QTest::qWaitFor([&] { return park->MountLatitude().has_value(); }, kWaitMs));
    QVERIFY(!park->MountLatitude()->north);
    rig.sheet().Tabs()->setCurrentIndex(0);
    rig.page().OnDisconnect();
    QVERIFY(!park->MountLatitude()); // forgotten with its connection

    // A northern mount, parked after power-up, that does not tell its site.
    ScriptedMount second;
    second.SetReply(":GR#", "00:00:00.0#");
    second.SetReply(":GD#", "+90*00:00#");
    SetDeviceOverride(1, second.path());
    ModalDialogWatcher<CMountInitDialog> dialogs([](CMountInitDialog& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("initializeButton"))->click();
    });
    QVERIFY(ConnectAndPoll(rig));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Count(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(second.Commands().contains(":RT2#"), kWaitMs);
    QVERIFY2(!SentAny(second, {":Sa", ":Sz", ":CM#", ":PO#"}), second.Commands().join(' ').constData());
    QVERIFY(rig.boxes.Texts().contains(QString::fromLatin1(kInitNoHemisphere).arg(UnparkPositionName(1))));
}

// Before: the page was told the mount was unparked although the unpark had
// been left out.
void TestConnectionScope::parkRateShowsTheMountParkedWhenTheUnparkWasLeftOut()
{
    AppRig rig({{QStringLiteral("MountInit/UnparkFromPosition"), 1},
                {QStringLiteral("MountInit/DoUnpark"), 1},
                {QStringLiteral("MountInit/SetPcTime"), 0},
                {QStringLiteral("MountInit/SetTzOffset"), 0}});
    rig.mount.SetReply(":GR#", "00:00:00.0#");
    rig.mount.SetReply(":GD#", "+90*00:00#");
    ModalDialogWatcher<CMountInitDialog> dialogs([](CMountInitDialog& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("initializeButton"))->click();
    });
    rig.page().OnConnect();
    auto* park = rig.sheet().Page<CParkDialog>();
    QVERIFY(park);
    rig.sheet().Tabs()->setCurrentWidget(park);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Count(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().contains(":RT2#"), kWaitMs);
    QVERIFY(!rig.mount.Commands().contains(":PO#"));
    QVERIFY(rig.sheet().IsShown(park));
    QVERIFY(Child<QPushButton>(*park, "unparkButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(*park, "parkButton")->isEnabled());
}

// Before: the page's ":GG#" after ":SG" was dropped as a duplicate of a poll
// ":GG#" still waiting ahead of it; the poll's older reply filled the fields.
void TestConnectionScope::ownZoneQueryIsNotMergedIntoThePoll()
{
    AppRig rig({{QStringLiteral("Settings/FillTzCheck"), 1}});
    rig.mount.SetFollowUp(":SG", ":GG#", "+07:00:00#");
    rig.mount.SetReply(":SG 07:00.0#", "1");
    QVERIFY(ConnectAndPoll(rig));
    auto* time = rig.sheet().Page<CTimeDialog>();
    QVERIFY(time);
    rig.sheet().Tabs()->setCurrentWidget(time);
    QTRY_VERIFY_WITH_TIMEOUT(LinkIdle(rig), kWaitMs);
    QCOMPARE(Child<QLineEdit>(*time, "tzHours")->text(), QStringLiteral("5"));

    // The RA query goes unanswered, so the poll's time queries wait behind it.
    rig.mount.SetReply(":GR#", "");
    rig.sheet().Session().SetStatusQueriesIn(1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->link().IsPollWaiting(":GG#"), kWaitMs);
    Child<QLineEdit>(*time, "tzHours")->setText(QStringLiteral("7"));
    time->OnSetTimeZone();
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().count(":GG#") >= 3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Child<QLineEdit>(*time, "mountTimeZone")->text() == QStringLiteral("7:00"), kWaitMs);
    QCOMPARE(Child<QLineEdit>(*time, "tzHours")->text(), QStringLiteral("7"));
}

// Before: a timed-out longitude followed by a good latitude showed "Got
// Long/Lat OK" over stale fields, and a flag left set let the Park/Rate
// page's site query fill the Site editor later.
void TestConnectionScope::getFromMountEndsOnATimeOut_data()
{
    QTest::addColumn<QByteArray>("silent");
    QTest::addColumn<QString>("text");
    QTest::newRow("longitude") << QByteArray(":Gg#") << QString::fromLatin1(CLocationDialog::kNoLongitude);
    QTest::newRow("latitude") << QByteArray(":Gt#") << QString::fromLatin1(CLocationDialog::kNoLatitude);
}

void TestConnectionScope::getFromMountEndsOnATimeOut()
{
    QFETCH(QByteArray, silent);
    QFETCH(QString, text);
    AppRig rig;
    rig.mount.SetReply(":Gg#", "100*00:00#");
    rig.mount.SetReply(":Gt#", "+45*30:00#");
    rig.mount.SetReply(silent, "");
    QVERIFY(ConnectAndPoll(rig));
    auto* site = rig.sheet().Page<CLocationDialog>();
    auto* park = rig.sheet().Page<CParkDialog>();
    QVERIFY(site && park);
    rig.sheet().Tabs()->setCurrentWidget(site);
    site->OnGetFromMount();
    QTRY_VERIFY_WITH_TIMEOUT(!site->WaitingForLongitude() && !site->WaitingForLatitude(), kWaitMs);
    QCOMPARE(Child<QLineEdit>(*site, "siteName")->text(), text);
    const char* degreesField = silent == ":Gg#" ? "longDegrees" : "latDegrees";
    QCOMPARE(Child<QLineEdit>(*site, degreesField)->text(), QStringLiteral("0"));

    // The mount answers again; another page's site query leaves the editor alone.
    rig.mount.SetReply(":Gg#", "120*00:00#");
    rig.mount.SetReply(":Gt#", "+12*00:00#");
    const int asked = static_cast<int>(rig.mount.Commands().count(":Gt#"));
    rig.sheet().Tabs()->setCurrentWidget(park);
    QTRY_VERIFY_WITH_TIMEOUT(rig.mount.Commands().count(":Gt#") > asked && LinkIdle(rig), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(park->MountLatitude() && park->MountLatitude()->degrees == 12, kWaitMs);
    QCOMPARE(Child<QLineEdit>(*site, "siteName")->text(), text);
    QCOMPARE(Child<QLineEdit>(*site, degreesField)->text(), QStringLiteral("0"));
}

QTEST_MAIN(TestConnectionScope)
#include "tst_connectionscope.moc"
