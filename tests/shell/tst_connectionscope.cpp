// Nothing outlives its connection or its question: through the real window
// and engine on scripted mounts, commands answered after a connection ended,
// facts learned from one mount, a page's own query behind a poll query, and
// a page's request that times out.

#include "AppRig.h"
#include "ModalDialogWatcher.h"
#include "NamedChild.h"

#include "FakeSheetPage.h"

#include "guiding/GuideSlewPage.h"
#include "link/CommandLog.h"
#include "setup/MountInitDialog.h"
#include "setup/MountInitRunner.h"
#include "setup/MountInitSequence.h"
#include "setup/ParkRatePage.h"
#include "setup/SitePage.h"
#include "setup/TimePage.h"
#include "setup/ZoneOffsetWatch.h"
#include "mount/ConnectionSession.h"
#include "tools/PemPage.h"
#include "tools/TpointPage.h"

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

// Runs action when a message box with this object name (or this text) is
// shown, before anyone can answer it.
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
        const auto* box = qobject_cast<QMessageBox*>(watched);
        const bool named = watched->objectName() == m_name || (box && box->text() == m_name);
        if (!fired && event->type() == QEvent::Show && named) {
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

QList<QByteArray> SentFrom(const ScriptedMount& mount, qsizetype mark, const QList<QByteArray>& prefixes)
{
    QList<QByteArray> found;
    for (const QByteArray& command : mount.Commands().mid(mark))
        for (const QByteArray& prefix : prefixes)
            if (command.startsWith(prefix))
                found << command;
    return found;
}

// The command log's lines from now on (the log window counts as open).
struct LogLines {
    explicit LogLines(CommandLog& log)
    {
        log.SetWindowOpen(true);
        QObject::connect(&log, &CommandLog::LineAdded, &context,
                         [this](LogKind, const QString& line) { lines << line; });
    }
    QStringList lines;
    QObject context; // the connection ends with this object
};

// Takes part in the connection like a page; when told that the connection
// goes, it runs what the test gives it.
struct WhenGoing : SheetPage {
    explicit WhenGoing(std::function<void()> action) : action(std::move(action)) {}
    void OnConnectionGoing() override { action(); }
    std::function<void()> action;
};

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
    void initQuestionAnsweredAfterTheConnectionEnded_data();
    void initQuestionAnsweredAfterTheConnectionEnded();
    void pageShownWhileTheConnectionEndsSendsNothing_data();
    void pageShownWhileTheConnectionEndsSendsNothing();
    void anotherTimeQueryTimingOutLeavesTheTimePageWaiting();
    void linkErrorOfAnEndedConnectionIsNotShown();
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
    QTest::newRow("TPoint reset") << "resyncQuestion" << 3;
    QTest::newRow("park") << "parkRateQuestion" << 4;
    QTest::newRow("unpark") << "parkRateQuestion" << 5;
}

void TestConnectionScope::questionAnsweredAfterTheConnectionEnded()
{
    QFETCH(QString, box);
    QFETCH(int, action);
    AppRig rig({{QStringLiteral("Settings/ConfirmGotos"), 1}, {QStringLiteral("Settings/ConfirmSyncs"), 1}});
    QVERIFY(ConnectAndPoll(rig));
    auto* guideSlew = rig.sheet().Page<CGuideSlewDialog>();
    auto* pem = rig.sheet().Page<CPemDialog>();
    auto* tpoint = rig.sheet().Page<CTpointDialog>();
    auto* park = rig.sheet().Page<CParkDialog>();
    QVERIFY(guideSlew && pem && tpoint && park);
    const QString lastSentBefore = pem->LastSent();
    QLineEdit* trackingLastSent = Child<QLineEdit>(*park, "lastSentRate");
    QPushButton* parkButton = Child<QPushButton>(*park, "parkButton");
    const QString trackingBefore = trackingLastSent->text();
    QWidget* shown = action == 2 ? static_cast<QWidget*>(pem)
                     : action == 3 ? static_cast<QWidget*>(tpoint)
                     : action >= 4 ? static_cast<QWidget*>(park)
                                   : static_cast<QWidget*>(guideSlew);
    rig.sheet().Tabs()->setCurrentWidget(shown);
    if (action == 3) {
        // Asked only with a meridian delay, and only once both are captured.
        tpoint->SetMeridianDelaySource([] { return 1.0; });
        tpoint->OnGetRaDec();
        QTRY_VERIFY_WITH_TIMEOUT(!tpoint->AwaitingRa() && !tpoint->AwaitingDec(), kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(LinkIdle(rig), kWaitMs);
    const qsizetype mark = rig.mount.CommandCount();
    const QList<QByteArray> forbidden{":Sr", ":Sd", ":MS#", ":CMR#", ":CM#", ":pR#", ":Sa", ":Sz",
                                      ":KA#", ":PO#", ":SL", ":SC", ":SG", ":RT2#"};

    OnBoxShown watchdog(box, [&] { rig.sheet().Session().End(ConnectionSession::Cause::Watchdog); });
    rig.boxes.Answer(QMessageBox::Yes);
    if (action == 0)
        guideSlew->GoToCoordinates();
    else if (action == 1)
        guideSlew->SyncCoordinates();
    else if (action == 2)
        pem->OnPemRecord();
    else if (action == 3)
        tpoint->OnResetRaDec();
    else if (action == 4)
        park->OnParkButton();
    else
        park->UnparkMount();
    QVERIFY2(watchdog.fired, qPrintable(rig.boxes.Texts().join('|')));
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(rig.app->link().Queue().empty());
    QCOMPARE(rig.app->link().PendingState(), int(IDLE));
    // Neither sent nor shown as done.
    QVERIFY2(SentFrom(rig.mount, mark, forbidden).isEmpty(), SentFrom(rig.mount, mark, forbidden).join(' ').constData());
    QCOMPARE(pem->LastSent(), lastSentBefore); // no "RECORD", no record clock
    QCOMPARE(trackingLastSent->text(), trackingBefore);
    QCOMPARE(parkButton->text().trimmed(), QStringLiteral("Park")); // not "STOP"
    QVERIFY(!park->IsParkActive());

    ScriptedMount second;
    SetDeviceOverride(1, second.path());
    QVERIFY(ConnectAndPoll(rig));
    const QList<QByteArray> commands = second.Commands();
    QVERIFY(commands.size() >= 2);
    QCOMPARE(commands.mid(0, 2), (QList<QByteArray>{"#", ":U#"}));
    QVERIFY2(SentFrom(second, 0, forbidden).isEmpty(), commands.join(' ').constData());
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

// Before: when the watchdog ended the connection while the initialization's
// missing-site question was open, OK queued the whole sequence on the closed
// link (a "Not connected" line each) and still set the PEM, tracking and
// slew "Last Sent" texts and the daylight-saving reference. The same held
// for the message about a left-out unpark, told in the middle of the sequence.
void TestConnectionScope::initQuestionAnsweredAfterTheConnectionEnded_data()
{
    QTest::addColumn<bool>("missingSite");
    QTest::newRow("missing-site question") << true;
    QTest::newRow("unpark left out") << false;
}

void TestConnectionScope::initQuestionAnsweredAfterTheConnectionEnded()
{
    QFETCH(bool, missingSite);
    AppRig rig({{QStringLiteral("MountInit/DoUnpark"), 1},
                {QStringLiteral("MountInit/UnparkFromPosition"), 1},
                {QStringLiteral("MountInit/SetPcTime"), 1},
                {QStringLiteral("MountInit/SetTzOffset"), 1},
                {QStringLiteral("MountInit/EnablePEM"), 1},
                {QStringLiteral("MountInit/SetTrackingRate"), 1},
                {QStringLiteral("MountInit/TrackingRate"), 1},
                {QStringLiteral("MountInit/SetSlewRate"), 1},
                {QStringLiteral("MountInit/SlewRate"), 0}});
    QVERIFY(ConnectAndPoll(rig));
    QTRY_VERIFY_WITH_TIMEOUT(LinkIdle(rig), kWaitMs);
    auto* pem = rig.sheet().Page<CPemDialog>();
    auto* park = rig.sheet().Page<CParkDialog>();
    auto* guideSlew = rig.sheet().Page<CGuideSlewDialog>();
    QVERIFY(pem && park && guideSlew);
    const QString pemBefore = pem->LastSent();
    const QString trackingBefore = Child<QLineEdit>(*park, "lastSentRate")->text();
    const QString slewBefore = Child<QLineEdit>(*guideSlew, "lastSentSlewRate")->text();
    LogLines log(rig.app->log());

    ModalDialogWatcher<CMountInitDialog> dialogs([](CMountInitDialog& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("initializeButton"))->click();
    });
    const QString box = missingSite ? QString::fromLatin1(kInitNoSiteWarning)
                                    : QString::fromLatin1(kInitNoHemisphere).arg(UnparkPositionName(1));
    OnBoxShown watchdog(box, [&] { rig.sheet().Session().End(ConnectionSession::Cause::Watchdog); });
    const bool ran = RunMountInitialization(rig.sheet(), true, QStringLiteral("Initialize?"));
    QVERIFY2(watchdog.fired, qPrintable(rig.boxes.Texts().join('|')));
    QCOMPARE(ran, !missingSite); // left out after the question, the rest was queued
    QVERIFY(!rig.app->link().IsPortOpen());
    QCoreApplication::processEvents();
    QVERIFY2(log.lines.filter(QStringLiteral("Not connected")).isEmpty(), qPrintable(log.lines.join('|')));
    QCOMPARE(pem->LastSent(), pemBefore);
    QCOMPARE(Child<QLineEdit>(*park, "lastSentRate")->text(), trackingBefore);
    QCOMPARE(Child<QLineEdit>(*guideSlew, "lastSentSlewRate")->text(), slewBefore);
    if (missingSite) {
        // Nothing was sent: no offset is recorded as the mount's.
        QVERIFY(!ZoneOffsetWatch::LastSent());
        QVERIFY(!SentAny(rig.mount, {":SG", ":SL", ":SC", ":pP#", ":RT1#", ":RS0#"}));
    }
}

// Before: a page shown while the connection ended (after the pages had been
// told) had its queries written through to the mount that was going.
void TestConnectionScope::pageShownWhileTheConnectionEndsSendsNothing_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QList<QByteArray>>("queries");
    QTest::newRow("Park/Rate") << "Park/Rate" << QList<QByteArray>{":Gg#", ":Gt#"};
    QTest::newRow("Time") << "Time" << QList<QByteArray>{":GL#", ":GG#"};
}

void TestConnectionScope::pageShownWhileTheConnectionEndsSendsNothing()
{
    QFETCH(QString, caption);
    QFETCH(QList<QByteArray>, queries);
    AppRig rig;
    QVERIFY(ConnectAndPoll(rig));
    QTRY_VERIFY_WITH_TIMEOUT(LinkIdle(rig), kWaitMs);
    QWidget* page = rig.sheet().PageWidget(caption);
    QVERIFY(page);
    LogLines log(rig.app->log());
    // A page with a stop to send, and a page shown while the pages are told.
    FakeSheetPage stopping({}, &rig.app->link(), ":Q#");
    WhenGoing showing([&] { rig.sheet().Tabs()->setCurrentWidget(page); });
    rig.sheet().Session().Attach(&stopping);
    rig.sheet().Session().Attach(&showing);
    const qsizetype mark = rig.mount.CommandCount();
    rig.page().OnDisconnect();
    rig.sheet().Session().Detach(&showing);
    rig.sheet().Session().Detach(&stopping);
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().mid(mark).contains(":Q#"); }, kWaitMs));
    QVERIFY2(SentFrom(rig.mount, mark, queries).isEmpty(), rig.mount.Commands().mid(mark).join(' ').constData());
    QCoreApplication::processEvents();
    QVERIFY(!log.lines.filter(QStringLiteral("Not connected")).isEmpty());
    // A write never met a closed port: no link failure was reported.
    for (const auto& seen : rig.boxes.Boxes())
        QVERIFY2(seen.icon != QMessageBox::Critical, qPrintable(seen.text));
}

// Before: the Time page counted its ":GL#" queries and took any ":GL#"-state
// time-out for one of its own; its own answer that followed was then dropped
// and the mount's clock never shown.
void TestConnectionScope::anotherTimeQueryTimingOutLeavesTheTimePageWaiting()
{
    AppRig rig;
    rig.mount.SetReply(":GL#", "12:00:00#");
    QVERIFY(ConnectAndPoll(rig));
    QTRY_VERIFY_WITH_TIMEOUT(LinkIdle(rig), kWaitMs);
    auto* time = rig.sheet().Page<CTimeDialog>();
    QVERIFY(time);
    // Another asker's query with the same reply state, which the mount does
    // not answer; it goes out first and times out while the page waits.
    QVERIFY(rig.app->link().QueueRequest(ASKING_MOUNT_TIME, QByteArray(":GC#")) != 0);
    rig.sheet().Tabs()->setCurrentWidget(time);
    QTRY_COMPARE_WITH_TIMEOUT(Child<QLineEdit>(*time, "mountTime")->text(), QStringLiteral("12:00:00"), kWaitMs);
    QVERIFY(rig.app->log().TimeoutCount() >= 1);
}

// Before: a link failure posted as its connection ended was shown during the
// next connection, as if the new device had failed.
void TestConnectionScope::linkErrorOfAnEndedConnectionIsNotShown()
{
    AppRig rig;
    QVERIFY(ConnectAndPoll(rig));
    const uint32_t first = rig.app->link().Connection();
    rig.page().OnDisconnect();
    QVERIFY(ConnectAndPoll(rig));
    QCoreApplication::postEvent(&rig.sheet(), new LinkErrorEvent(QStringLiteral("old device failed"), first));
    QCoreApplication::postEvent(&rig.sheet(),
                                new LinkErrorEvent(QStringLiteral("this device failed"), rig.app->link().Connection()));
    // Handled in order, one box per connection: the first box shown is
    // the only one there can be.
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.Texts().size(), 1, kWaitMs);
    QCOMPARE(rig.boxes.Texts().first(), QStringLiteral("this device failed"));
}

QTEST_MAIN(TestConnectionScope)
#include "tst_connectionscope.moc"
