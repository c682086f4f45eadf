// The main window against a scripted mount: page sets, the bytes of the
// connect sequence and the first poll, reply dispatch into the status bar,
// the watchdogs, the delayed pulse start, help topics and the close request.

#include "AppRig.h"
#include "ModalDialogWatcher.h"
#include "setup/MountInitDialog.h"
#include "FakeSheetPage.h"
#include "link/CommandLog.h"
#include "link/NightRecord.h"

#include "guiding/PulseGuiderPage.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QPlainTextEdit>

namespace {

// Each command carries one unprintable control byte between ":G" and "#". A hex escape takes every
// hex digit that follows it, and "#" is not one, so ":G\x10#" is exactly four bytes. The order of
// the array is the order in which the connect sequence must send them.
const QByteArray kGain[6] = {QByteArray(":G\x10#"), QByteArray(":G\x04#"), QByteArray(":G\x17#"),
                             QByteArray(":G\x12#"), QByteArray(":G\x05#"), QByteArray(":G\x15#")};

// Copies the text of all panes in index order, so that a test can hold the whole status bar
// against one list and a failure shows at which pane the two differ.
QStringList Panes(CMarrowtideSheet& sheet)
{
    QStringList panes;
    for (int i = 0; i < CMarrowtideSheet::PaneCount; ++i)
        panes << sheet.PaneText(i);
    return panes;
}

// Waits until the one-second poll runs (the start-up phase has ended).
bool ConnectAndWaitForPoll(AppRig& rig)
{
    // The return value is false when the start-up phase has not ended after 5 s, which is why
    // callers wrap the call in QVERIFY. The wait runs the event loop, so timers fire and replies
    // are dispatched meanwhile.
    rig.page().OnConnect();
    return QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 5000);
}

} // namespace

class TestSheet : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test function, so the settings store is switched
    // before a rig reads or writes a setting.
    void initTestCase() { UseTestSettingsStore(); }

    void pagesFollowTheConnection();
    void statusBarGrowsAndShrinksOnce();
    void connectSequenceAndFirstPoll();
    void statusPanesShowThePolledMount();
    void replyDispatch_data();
    void replyDispatch();
    void paneWritesWaitForTheStatusBar();
    void altAzDisplayPollsAndShowsAltAz();
    void disabledPositionDisplayStopsPositionQueries();
    void firmwareVersionShownAndClearedOnDisconnect();
    void notInitializedPromptOncePerConnection();
    void startupWatchdogDisconnectsASilentMount();
    void pollWatchdogDisconnectsAMountThatFallsSilent();
    void statusBarSaysWhenTheMountIsNotAnswering();
    void unpluggedDeviceDisconnectsAndReconnects();
    void watchdogEndsBusyWork_data();
    void watchdogEndsBusyWork();
    void disconnectDropsWhatWasQueued();
    void ignoredTimeoutsKeepTheQueueShort();
    void pulseStartIsDelayedAndCancellable();
    void helpTopicFollowsThePage_data();
    void helpTopicFollowsThePage();
    void closeRequest_data();
    void closeRequest();
    void busyRefusesClose_data();
    void busyRefusesClose();
    void commandLogShowsTheConnectSequence();
    void timeoutsAreCountedWhileTheLogIsClosed();
    void exitWithTheLogWindowOpen();
    void recordHoldsEveryLineOfItsConnection();
};

void TestSheet::pagesFollowTheConnection()
{
    AppRig rig;
    QCOMPARE(TabCaptions(rig.sheet().Tabs()), QStringList{"Connect"});
    QVERIFY(!rig.sheet().StatusBar()->isVisible());
    QCOMPARE(rig.sheet().windowTitle(), QStringLiteral("Marrowtide for Astro-Physics GTO Series Mounts"));

    rig.page().OnConnect();
    const QStringList all{"Connect", "Time", "Site", "Park/Rate", "Guide/Slew",
                          "Pulse Guider", "MT Config", "PEM/Other", "TPoint"};
    QCOMPARE(TabCaptions(rig.sheet().Tabs()), all);
    QVERIFY(rig.sheet().StatusBar()->isVisible());
    QVERIFY(rig.sheet().IsConnected());

    // Connecting again without disconnecting adds nothing.
    rig.sheet().AddMountPages();
    // Both steps of a connection are repeated by hand while the nine pages are already there. The
    // captions must still match the list, which rules out a second set of tabs.
    rig.sheet().OnConnected();
    QCOMPARE(TabCaptions(rig.sheet().Tabs()), all);

    // The current tab is one that the disconnect removes, so the check further down shows that the
    // Connect page becomes current and not just that the others are gone.
    rig.sheet().Tabs()->setCurrentIndex(5);
    rig.page().OnDisconnect();
    QCOMPARE(TabCaptions(rig.sheet().Tabs()), QStringList{"Connect"});
    QCOMPARE(rig.sheet().Tabs()->currentWidget(), static_cast<QWidget*>(&rig.page()));
    QVERIFY(!rig.sheet().StatusBar()->isVisible());
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId));
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kStartupTimerId));

    // The pages come back, the same objects, on the next connection.
    QWidget* pulse = rig.sheet().PulseGuiderPage();
    // The pointer above was taken while the page had no tab. Finding the same pointer at index 5
    // afterwards proves that disconnecting takes the pages out of the tab widget without deleting
    // them.
    rig.page().OnConnect();
    QCOMPARE(rig.sheet().Tabs()->widget(5), pulse);
    QCOMPARE(rig.sheet().Tabs()->count(), 9);
}

void TestSheet::statusBarGrowsAndShrinksOnce()
{
    AppRig rig;
    const QSize before = rig.sheet().size();
    // Showing twice may enlarge the window only once, and hiding twice may shrink it only once.
    // Otherwise each repeated call would move the window's height by another 25 pixels.
    rig.sheet().ShowStatusBar(true);
    rig.sheet().ShowStatusBar(true);
    QCOMPARE(rig.sheet().size(), QSize(before.width(), before.height() + 25));
    // The bar starts where the old window ended and is 20 high. A window of height 400 would grow
    // to 425, with the bar from 400 to 420 and 5 pixels left below it.
    QCOMPARE(rig.sheet().StatusBar()->geometry().top(), before.height());
    QCOMPARE(rig.sheet().StatusBar()->height(), 20);
    // Blank text fed through the handlers: empty position panes, "Side =  ".
    QCOMPARE(Panes(rig.sheet()), (QStringList{" ", " ", "Side =  ", "", ""}));
    QVERIFY(!rig.sheet().m_mountStatus.PierSideEast);
    rig.sheet().ShowStatusBar(false);
    rig.sheet().ShowStatusBar(false);
    QCOMPARE(rig.sheet().size(), before);
    QVERIFY(!rig.sheet().m_statusBarShown);
}

void TestSheet::connectSequenceAndFirstPoll()
{
    AppRig rig;
    QVERIFY(ConnectAndWaitForPoll(rig));
    // The connect sequence is eleven commands, index 0 to 10, and the first poll adds five, index
    // 11 to 15, so sixteen must have arrived before the list can be compared.
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.CommandCount() >= 16; }, 5000));
    const QList<QByteArray> expected{"#",      ":U#",    ":V#",    kGain[0], kGain[1], kGain[2],
                                     kGain[3], kGain[4], kGain[5], ":GR#",   ":GD#",
                                     ":GR#",   ":GD#",   ":pS#",   ":GG#",   ":GS#"};
    QCOMPARE(rig.mount.Commands().mid(0, 16), expected);

    // The start-up phase queries the position once; the poll follows about
    // a second after the start-up phase has seen the RA reply.
    const auto log = rig.mount.Log();
    // Index 9 is the start-up phase's ":GR#" and index 11 is the first poll's ":GR#". Times are
    // taken where the mount logs the commands, so the limit of 900 ms leaves a tenth of a second
    // below the nominal one-second interval.
    const auto startupQuery = log.at(9).at;
    const auto firstPoll = log.at(11).at;
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(firstPoll - startupQuery).count();
    QVERIFY2(gap >= 900, qPrintable(QStringLiteral("poll %1 ms after the start-up query").arg(gap)));
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kStartupTimerId));
}

void TestSheet::statusPanesShowThePolledMount()
{
    AppRig rig;
    // With the sidereal time at 13:00:00.0 and the RA at 12:34:56.7 the hour angle is 00:25:03.3,
    // which gives a positive "+00 25 0" start to check further down.
    rig.mount.SetReply(":GS#", "13:00:00.0#");
    QVERIFY(ConnectAndWaitForPoll(rig));
    CMarrowtideSheet& sheet = rig.sheet();
    QTRY_COMPARE_WITH_TIMEOUT(sheet.PaneText(0), QStringLiteral("RA = 12 34 56.7"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(sheet.PaneText(1), QStringLiteral("Dec = +45 30 15"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(sheet.PaneText(2), QStringLiteral("Side = East"), 3000);
    // The last digit of the seconds is left out here and in the hour angle, because both go on
    // counting between the reply and the check. The prefix holds until the seconds reach 10.
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(3).startsWith(QStringLiteral("LST = 13 00 0")), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(4).startsWith(QStringLiteral("HA = +00 25 0")), 3000);
    QVERIFY(sheet.m_mountStatus.PierSideEast);
    // The sidereal clock runs on between its queries.
    const QString lst = sheet.PaneText(3);
    // The scripted reply stays at 13:00:00.0, so a pane that moves on shows the sheet advancing
    // the clock by itself. The pane has whole seconds, hence a wait of more than one second.
    QTRY_VERIFY_WITH_TIMEOUT(sheet.PaneText(3) != lst, 2500);
    QVERIFY(sheet.Session().ReplyCount() > 10);
}

// Each step is "state|text", or "advance" for AdvanceSiderealTime; a pane
// expected as "*" is not checked.
void TestSheet::replyDispatch_data()
{
    QTest::addColumn<bool>("altAz");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("panes");

    const QString any = QStringLiteral("*");
    QTest::newRow("RA four numbers") << false << QStringList{"2|12:34:56.7"}
                                     << QStringList{"RA = 12 34 56.7", any, any, any, any};
    QTest::newRow("RA two numbers") << false << QStringList{"2|12:34.5"}
                                    << QStringList{"RA = 12 34 00.0", any, any, any, any};
    QTest::newRow("RA out of range changes nothing")
        << false << QStringList{"2|01:02:03.4", "2|24:00:00.0", "2|05:60:00.0"}
        << QStringList{"RA = 01 02 03.4", any, any, any, any};
    // Before, an unreadable reply was shown as it came, stray bytes and all.
    QTest::newRow("RA unreadable is unknown") << false << QStringList{"2|12:34:56.7", "2|BAD"}
                                              << QStringList{"RA = unknown", any, any, any, any};
    QTest::newRow("RA empty stays blank") << false << QStringList{"2|12:34:56.7", "2|"}
                                        << QStringList{"", any, any, any, any};
    QTest::newRow("Dec north") << false << QStringList{"1|+05*30:15"}
                               << QStringList{any, "Dec = +05 30 15", any, any, any};
    QTest::newRow("Dec south") << false << QStringList{"1|-05*30:15"}
                               << QStringList{any, "Dec = -5 30 15", any, any, any};
    QTest::newRow("Dec negative zero") << false << QStringList{"1|-00*30:15"}
                                       << QStringList{any, "Dec = -00 30 15", any, any, any};
    QTest::newRow("Dec two numbers") << false << QStringList{"1|+10*20"}
                                     << QStringList{any, "Dec = +10 20 00", any, any, any};
    QTest::newRow("Dec out of range changes nothing") << false << QStringList{"1|+05*30:15", "1|+91*00:00"}
                                                      << QStringList{any, "Dec = +05 30 15", any, any, any};
    QTest::newRow("Dec garbled is unknown") << false << QStringList{"1|+05*30:15", "1|x#y"}
                                            << QStringList{any, "Dec = unknown", any, any, any};
    QTest::newRow("Alt/Az shown in Alt/Az display")
        << true << QStringList{"14|+30*15:00", "15|180*30"}
        << QStringList{"Alt = 30 15 00", "Az = 180 30 00", any, any, any};
    QTest::newRow("RA/Dec kept out of panes in Alt/Az display")
        << true << QStringList{"2|12:34:56.7", "1|+05*30:15"} << QStringList{" ", " ", any, any, any};
    QTest::newRow("Alt/Az kept out of panes in RA/Dec display")
        << false << QStringList{"2|12:34:56.7", "1|+05*30:15", "14|+30*15:00", "15|180*30"}
        << QStringList{"RA = 12 34 56.7", "Dec = +05 30 15", any, any, any};
    QTest::newRow("Alt garbled unknown only in Alt/Az display")
        << false << QStringList{"2|12:34:56.7", "14|nonsense"} << QStringList{"RA = 12 34 56.7", any, any, any, any};
    QTest::newRow("Alt garbled unknown in Alt/Az display") << true << QStringList{"14|nonsense"}
                                                           << QStringList{"Alt = unknown", any, any, any, any};
    QTest::newRow("Az garbled unknown in any display") << false << QStringList{"1|+05*30:15", "15|??"}
                                                       << QStringList{any, "Az = unknown", any, any, any};
    QTest::newRow("side west") << false << QStringList{"9|East", "9|West"}
                               << QStringList{any, any, "Side = West", any, any};
    QTest::newRow("side empty changes nothing") << false << QStringList{"9|East", "9|"}
                                                << QStringList{any, any, "Side = East", any, any};
    QTest::newRow("HA across midnight") << false << QStringList{"2|23:00:00.0", "10|01:00:00.0"}
                                        << QStringList{any, any, any, "LST = 01 00 00", "HA = +02 00 00"};
    QTest::newRow("HA at twelve hours") << false << QStringList{"2|00:00:00.4", "10|12:00:00.0"}
                                        << QStringList{any, any, any, any, "HA = +12 00 00"};
    QTest::newRow("HA rounds half up") << false << QStringList{"2|00:00:00.0", "10|00:59:59.5"}
                                       << QStringList{any, any, any, any, "HA = +01 00 00"};
    QTest::newRow("HA negative") << false << QStringList{"2|06:00:00.0", "10|05:00:00.0"}
                                 << QStringList{any, any, any, any, "HA = -01 00 00"};
    QTest::newRow("LST hours reduced") << false << QStringList{"10|25:00:00.0"}
                                       << QStringList{any, any, any, "LST = 01 00 00", any};
    QTest::newRow("LST needs four numbers") << false << QStringList{"10|01:00:00.0", "10|02:00"}
                                            << QStringList{any, any, any, "LST = 01 00 00", any};
    QTest::newRow("LST advances over midnight") << false << QStringList{"10|23:59:59.0", "advance"}
                                                << QStringList{any, any, any, "LST = 00 00 00", any};
    QTest::newRow("no HA before the RA") << false << QStringList{"10|01:00:00.0", "advance"}
                                         << QStringList{any, any, any, "LST = 01 00 01", ""};
    QTest::newRow("states without a receiver") << false << QStringList{"5|1", "12|x", "16|100", "3|10:00:00"}
                                               << QStringList{" ", " ", "Side =  ", "", ""};
}

void TestSheet::replyDispatch()
{
    QFETCH(bool, altAz);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, panes);
    AppRig rig;
    CMarrowtideSheet& sheet = rig.sheet();
    sheet.SetAltAzDisplay(altAz);
    // The bar has to be shown before the first reply is dispatched, because pane writes are held
    // back until then. The display mode is set earlier so that it already applies to the first
    // step.
    sheet.ShowStatusBar(true);
    for (const QString& step : steps) {
        if (step == QLatin1String("advance")) {
            sheet.AdvanceSiderealTime();
            continue;
        }
        // The step is split at its first bar: "14|+30*15:00" gives state 14 and the reply
        // "+30*15:00", and "2|" gives state 2 with an empty reply. DispatchReply is called
        // directly, so no port or timer takes part.
        const int bar = step.indexOf(QLatin1Char('|'));
        sheet.DispatchReply(step.left(bar).toInt(), step.mid(bar + 1).toLatin1());
    }
    for (int i = 0; i < panes.size(); ++i) {
        if (panes.at(i) != QLatin1String("*"))
            QCOMPARE(sheet.PaneText(i), panes.at(i));
    }
    // Garbled and out-of-range replies are handled without a message box, which would otherwise
    // interrupt the user at every poll.
    QVERIFY(rig.boxes.Boxes().isEmpty());
}

void TestSheet::paneWritesWaitForTheStatusBar()
{
    AppRig rig;
    CMarrowtideSheet& sheet = rig.sheet();
    // ShowStatusBar has not been called. The two replies are treated differently: the RA is stored
    // and only its pane is left unwritten, while the sidereal time is not even stored.
    sheet.DispatchReply(ASKING_MOUNT_RA, "12:34:56.7");
    sheet.DispatchReply(ASKING_MOUNT_SIDEREAL, "01:00:00.0");
    QCOMPARE(sheet.PaneText(0), QString());
    QVERIFY(sheet.m_mountStatus.ra.has_value()); // stored all the same
    QVERIFY(!sheet.m_mountStatus.lst.has_value()); // sidereal replies wait for the bar
}

void TestSheet::altAzDisplayPollsAndShowsAltAz()
{
    AppRig rig;
    // The box is clicked instead of calling SetAltAzDisplay, so that the control's own handler is
    // tested: it must switch the session and write the setting.
    rig.page().findChild<QCheckBox*>(QStringLiteral("displayAltAz"))->click();
    QVERIFY(rig.sheet().Session().AltAzDisplay());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/QueryAltAz")).toInt(), 1);
    QVERIFY(ConnectAndWaitForPoll(rig));
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.CommandCount() >= 18; }, 5000));
    // The first poll again starts at index 11. This display adds ":GZ#" and ":GA#" but still asks
    // for RA and Dec, which makes seven queries, so 18 commands are awaited.
    const QList<QByteArray> poll = rig.mount.Commands().mid(11, 7);
    QCOMPARE(poll, (QList<QByteArray>{":GR#", ":GD#", ":GZ#", ":GA#", ":pS#", ":GG#", ":GS#"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sheet().PaneText(0), QStringLiteral("Alt = 30 15 00"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sheet().PaneText(1), QStringLiteral("Az = 180 30 00"), 3000);

    // A restart reads the setting back.
    AppRig second({{QStringLiteral("Settings/QueryAltAz"), 1}});
    QVERIFY(second.sheet().Session().AltAzDisplay());
}

void TestSheet::disabledPositionDisplayStopsPositionQueries()
{
    AppRig rig;
    QVERIFY(ConnectAndWaitForPoll(rig));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sheet().PaneText(0), QStringLiteral("RA = 12 34 56.7"), 3000);
    // Switching the position off empties RA, Dec and the hour angle at once, without waiting for a
    // tick. Old values would otherwise stand there as if they were current.
    rig.page().findChild<QCheckBox*>(QStringLiteral("disablePositionDisplay"))->click();
    QVERIFY(rig.sheet().Session().PositionPollingOff());
    QCOMPARE(rig.sheet().PaneText(0), QString());
    QCOMPARE(rig.sheet().PaneText(1), QString());
    QCOMPARE(rig.sheet().PaneText(4), QString());

    // Two more ticks: the side of pier still goes out, the position does not.
    rig.mount.SetSilent(true); // nor would a silent mount be noticed
    for (int tick = 0; tick < 2; ++tick) {
        // The log is emptied on each pass, so that only the commands of that tick are judged.
        rig.mount.ClearLog();
        rig.sheet().Session().SetStatusQueriesIn(1);
        // In a poll the position queries come before ":pS#", as the connect sequence test shows.
        // Once ":pS#" has arrived, a missing ":GR#" or ":GD#" was therefore skipped and is not
        // just late.
        QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().contains(":pS#"); }, 3000));
        QVERIFY(!rig.mount.Commands().contains(":GR#"));
        QVERIFY(!rig.mount.Commands().contains(":GD#"));
    }
    QVERIFY(rig.sheet().IsConnected());
}

void TestSheet::firmwareVersionShownAndClearedOnDisconnect()
{
    AppRig rig;
    rig.mount.SetReply(":V#", "G#");
    rig.page().OnConnect();
    QTRY_COMPARE_WITH_TIMEOUT(rig.page().FirmwareVersion(), QStringLiteral("G"), 3000);
    rig.page().OnDisconnect();
    QCOMPARE(rig.page().FirmwareVersion(), QString());
}

void TestSheet::notInitializedPromptOncePerConnection()
{
    AppRig rig;
    // An RA of zero together with a Dec of exactly +90 degrees is the position that makes the
    // sheet treat the mount as not initialized and open the dialog.
    rig.mount.SetReply(":GR#", "00:00:00.0#");
    rig.mount.SetReply(":GD#", "+90*00:00#");
    QStringList prompts;
    // The watcher's callback notes the prompt and rejects the dialog. The rejection is what leads
    // to the "Initialization Canceled!" box awaited further down.
    ModalDialogWatcher<CMountInitDialog> dialogs([&](CMountInitDialog& dialog) {
        prompts << dialog.Prompt();
        dialog.reject();
    });
    QVERIFY(ConnectAndWaitForPoll(rig));
    const QString prompt = QStringLiteral(
        "Your mount is not yet initialized. You can initialize and unpark now (or later by clicking 'Init Mount').");
    const QString canceled = QStringLiteral("Initialization Canceled! You can initialize/unpark later from Park/Rate Page.");
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.Texts(), QStringList{canceled}, 5000);
    QCOMPARE(prompts, QStringList{prompt});
    // Further polls ask nothing more.
    const int replies = rig.sheet().Session().ReplyCount();
    // The wait counts replies instead of time, so the check that nothing more was asked rests on
    // polling having really gone on.
    QVERIFY(QTest::qWaitFor([&] { return rig.sheet().Session().ReplyCount() >= replies + 4; }, 5000));
    QCOMPARE(dialogs.Count(), 1);
    QCOMPARE(rig.boxes.Texts().size(), 1);

    // The next connection asks again.
    rig.page().OnDisconnect();
    rig.page().OnConnect();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Count(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.Texts(), (QStringList{canceled, canceled}), 5000);
}

void TestSheet::startupWatchdogDisconnectsASilentMount()
{
    AppRig rig;
    rig.mount.SetSilent(true);
    rig.page().OnConnect();
    // Drive the start-up phase tick by tick: the 302nd tick disconnects.
    CMarrowtideSheet& sheet = rig.sheet();
    // The real timer may already have ticked, so counting starts from the session's own number.
    // The loop itself runs no events, so no timer tick slips in between, and the limit of 400 ends
    // it if the watchdog does not act.
    int ticks = sheet.Session().StartupTicks();
    while (sheet.IsConnected() && ticks < 400) {
        sheet.OnTimer(CMarrowtideSheet::kStartupTimerId);
        ++ticks;
    }
    QVERIFY(!sheet.IsConnected());
    QCOMPARE(ticks, 302);
    // Said once, with what to check.
    QTRY_COMPARE(rig.boxes.Texts().size(), 1);
    const QString text = rig.boxes.Texts().first();
    QVERIFY2(text.startsWith(QStringLiteral("Error: Mount is not responding!\n\n%1 opened, but the mount did not answer.")
                                 .arg(rig.mount.path())),
             qPrintable(text));
    QCOMPARE(rig.boxes.Boxes().first().title, QStringLiteral("Marrowtide"));
    QCOMPARE(TabCaptions(sheet.Tabs()), QStringList{"Connect"});
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(!sheet.IsTimerActive(CMarrowtideSheet::kStartupTimerId));
}

void TestSheet::pollWatchdogDisconnectsAMountThatFallsSilent()
{
    AppRig rig;
    QVERIFY(ConnectAndWaitForPoll(rig));
    // The poll must have shown a value before the mount falls silent, so that this tests the
    // watchdog of a working connection and not that of the start-up phase.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sheet().PaneText(0), QStringLiteral("RA = 12 34 56.7"), 3000);
    QElapsedTimer silent;
    silent.start();
    rig.mount.SetSilent(true);
    const QString message = QStringLiteral("Warning: Mount is not responding... Disconnecting");
    QTRY_VERIFY_WITH_TIMEOUT(rig.boxes.Texts().contains(message), 20000);
    qInfo("disconnected %lld ms after the mount fell silent", static_cast<long long>(silent.elapsed()));
    // The twelfth silent second, not earlier.
    QVERIFY(silent.elapsed() >= 10000);
    QCOMPARE(rig.boxes.Texts(), QStringList{message});
    QVERIFY(!rig.sheet().IsConnected());
    QCOMPARE(TabCaptions(rig.sheet().Tabs()), QStringList{"Connect"});
    QVERIFY(!rig.app->link().IsPortOpen());
}

// Before the watchdog gives up, the status bar says the mount is not
// answering from the second unanswered poll on, and clears when it answers.
void TestSheet::statusBarSaysWhenTheMountIsNotAnswering()
{
    AppRig rig;
    QVERIFY(ConnectAndWaitForPoll(rig));
    auto* bar = rig.sheet().findChild<QStatusBar*>(QStringLiteral("statusBar"));
    QVERIFY(bar);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sheet().PaneText(0), QStringLiteral("RA = 12 34 56.7"), 3000);
    QCOMPARE(bar->currentMessage(), QString());
    // Silent from a moment when every poll so far has been answered; each
    // poll tick from then on moves the sidereal time pane on by itself.
    CommandEngine& link = rig.app->link();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sheet().PaneText(3).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(link.PendingState() == IDLE && link.Queue().empty(), 5000);
    rig.mount.SetSilent(true);
    int ticks = 0;
    QString lst = rig.sheet().PaneText(3);
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (rig.sheet().PaneText(3) != lst) {
                lst = rig.sheet().PaneText(3);
                ++ticks;
            }
            return bar->currentMessage().contains(QStringLiteral("not answering"));
        },
        10000));
    // One unanswered poll is not enough: the first tick sends a poll, the
    // next finds it unanswered and sends another, the third finds that one
    // unanswered too and says so.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY(rig.sheet().IsConnected());
    rig.mount.SetSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QString(), 10000);
    QVERIFY(rig.boxes.Texts().isEmpty());
}

void TestSheet::unpluggedDeviceDisconnectsAndReconnects()
{
    auto rig = std::make_unique<AppRig>();
    QVERIFY(ConnectAndWaitForPoll(*rig));
    QElapsedTimer gone;
    gone.start();
    rig->mount.Vanish();
    // Disconnected at once (not by the watchdog), said once in a stop box.
    QTRY_VERIFY_WITH_TIMEOUT(!rig->sheet().IsConnected(), 20000);
    QVERIFY2(gone.elapsed() < 8000, qPrintable(QString::number(gone.elapsed()))); // the watchdog takes 12 s
    QTRY_VERIFY(!rig->boxes.Boxes().isEmpty());
    QCOMPARE(rig->boxes.Boxes().size(), 1);
    QCOMPARE(rig->boxes.Boxes()[0].icon, QMessageBox::Critical);
    QVERIFY(rig->boxes.Texts()[0].contains(QStringLiteral("went away")));

    // The device is back (under a new pseudo-terminal): connecting works.
    ScriptedMount back;
    SetDeviceOverride(1, back.path());
    rig->page().OnConnect();
    QTRY_COMPARE_WITH_TIMEOUT(rig->sheet().PaneText(0), QStringLiteral("RA = 12 34 56.7"), 5000);
    rig.reset();
}

void TestSheet::watchdogEndsBusyWork_data()
{
    QTest::addColumn<int>("timer");
    QTest::addColumn<QString>("message");
    QTest::newRow("start-up") << int(CMarrowtideSheet::kStartupTimerId) << "Error: Mount is not responding!";
    QTest::newRow("poll") << int(CMarrowtideSheet::kPollTimerId) << "Warning: Mount is not responding... Disconnecting";
}

// Regression: the busy check refused the watchdog's disconnect: polling
// stayed stopped for good while the busy work wrote to a silent line.
void TestSheet::watchdogEndsBusyWork()
{
    QFETCH(int, timer);
    QFETCH(QString, message);
    AppRig rig;
    CMarrowtideSheet& sheet = rig.sheet();
    FakeSheetPage countdown(QStringLiteral("Cannot %1 - Stop/Park Mount Countdown in Progress"), &rig.app->link(),
                            ":Q#");
    sheet.Session().Attach(&countdown);
    if (timer == int(CMarrowtideSheet::kPollTimerId)) {
        QVERIFY(ConnectAndWaitForPoll(rig));
    } else {
        rig.mount.SetSilent(true);
        rig.page().OnConnect();
    }
    QCOMPARE(countdown.ups, 1);
    rig.mount.SetSilent(true);
    const qsizetype mark = rig.mount.CommandCount();
    // Drive the watchdog tick by tick (the real timers tick as well).
    for (int tick = 0; tick < 400 && sheet.IsConnected(); ++tick)
        sheet.OnTimer(static_cast<ConnectionSession::Timer>(timer));
    QVERIFY(!sheet.IsConnected());
    QTRY_COMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY2(rig.boxes.Texts().first().startsWith(message), qPrintable(rig.boxes.Texts().first()));
    QCOMPARE(countdown.goings, 1);
    QVERIFY(countdown.portOpenWhenGoing);
    QVERIFY(QTest::qWaitFor([&] { return rig.mount.Commands().mid(mark).contains(":Q#"); }, 2000));
    QCOMPARE(TabCaptions(sheet.Tabs()), QStringList{"Connect"});
    QVERIFY(!sheet.StatusBar()->isVisible());
    QVERIFY(!rig.app->link().IsPortOpen());
    for (auto id : {CMarrowtideSheet::kPollTimerId, CMarrowtideSheet::kStartupTimerId, CMarrowtideSheet::kPulseStartTimerId})
        QVERIFY(!sheet.IsTimerActive(id));
    QVERIFY(rig.page().findChild<QPushButton*>(QStringLiteral("connectButton"))->isEnabled());
    QVERIFY(!rig.page().findChild<QPushButton*>(QStringLiteral("disconnectButton"))->isEnabled());
    sheet.Session().Detach(&countdown);
}

// Regression: a go-to queued behind a silent mount's queries went out on
// the next connection. Checked on what the program wrote (its command log,
// in the order of the writes), not on when the mount's thread read it.
void TestSheet::disconnectDropsWhatWasQueued()
{
    AppRig rig;
    CommandLog& log = rig.app->log();
    log.SetWindowOpen(true);
    QList<QByteArray> written;
    // Declared after the list, so it is destroyed first. That cuts the connection before the list
    // goes away, and the lambda cannot append to a dead object.
    QObject context;
    connect(&log, &CommandLog::LineAdded, &context, [&](LogKind kind, const QString& line) {
        const qsizetype open = line.indexOf(QStringLiteral("SND: '"));
        if (kind == LogKind::Sent && open >= 0) {
            // "SND: '" is six characters long, so the command starts six places on and runs to the
            // last quote. A line ending in SND: ':MS#' yields ":MS#".
            const qsizetype from = open + 6;
            written << line.mid(from, line.lastIndexOf(QLatin1Char('\'')) - from).toLatin1();
        }
    });
    QVERIFY(ConnectAndWaitForPoll(rig));
    rig.mount.SetSilent(true);
    // The version query goes unanswered by the silent mount, so the slew command behind it stays
    // in the queue. The test needs it waiting there when the connection ends.
    rig.app->link().QueryVersion();
    rig.app->link().SlewToTarget();
    QVERIFY(!rig.app->link().Queue().empty());
    // Lines reach the signal through events posted to the log. Without delivering them here, a
    // line of the first connection could arrive after the mark and be taken for one of the second.
    QCoreApplication::sendPostedEvents(&log); // every line written so far
    const qsizetype mark = written.size();
    rig.page().OnDisconnect();
    QVERIFY(rig.app->link().Queue().empty());
    // The reply still awaited must be forgotten as well as the queue, or the next connection would
    // begin by waiting for an answer to an old query.
    QCOMPARE(rig.app->link().PendingState(), int(IDLE));

    rig.mount.SetSilent(false);
    QVERIFY(ConnectAndWaitForPoll(rig));
    QCoreApplication::sendPostedEvents(&log);
    const QList<QByteArray> after = written.mid(mark);
    QVERIFY(after.size() >= 2);
    // Nothing of the first connection was written after its end: the next
    // one starts at its "#".
    QCOMPARE(after.mid(0, 2), (QList<QByteArray>{"#", ":U#"}));
    QVERIFY2(!after.contains(":MS#"), after.join(' ').constData());
    QVERIFY(!rig.mount.Commands().contains(":MS#"));
}

// Regression: with time-outs ignored a silent mount's queue grew by every
// poll's queries.
void TestSheet::ignoredTimeoutsKeepTheQueueShort()
{
    AppRig rig({{QStringLiteral("Comm/IgnoreTimeouts"), 1}});
    rig.mount.SetSilent(true);
    rig.page().OnConnect();
    // With time-outs ignored the start-up phase ends although the mount never answers, so the poll
    // starts without a single reply.
    QVERIFY(QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 3000));
    // A hundred ticks are far more than the twelve silent seconds that normally disconnect. If
    // each tick left even one more query waiting, the queue would be well past the limit of 13.
    for (int tick = 0; tick < 100; ++tick)
        rig.sheet().OnTimer(CMarrowtideSheet::kPollTimerId);
    QVERIFY(rig.sheet().IsConnected());
    // Start-up commands aside, at most one of each poll query waits.
    QVERIFY2(rig.app->link().Queue().size() <= 13, qPrintable(QString::number(rig.app->link().Queue().size())));
}

void TestSheet::pulseStartIsDelayedAndCancellable()
{
    AppRig rig;
    int started = 0;
    ConnectionSession& session = rig.sheet().Session();
    // The guider page is disconnected from the signal, so a due start only raises the counter and
    // no real pulse guiding begins.
    QObject::disconnect(&session, &ConnectionSession::pulseStartDue, rig.sheet().PulseGuider(), nullptr);
    connect(&session, &ConnectionSession::pulseStartDue, this, [&] { ++started; });
    QVERIFY(ConnectAndWaitForPoll(rig));

    rig.sheet().Session().RequestPulseStart();
    // A request is first only noted as pending. A poll tick takes it up, clears the flag and
    // starts the separate timer, and the start itself comes when that timer fires.
    QVERIFY(QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId); }, 3000));
    QVERIFY(!rig.sheet().Session().PulseStartPending());
    QTRY_COMPARE_WITH_TIMEOUT(started, 1, 2000);
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId));

    rig.sheet().Session().RequestPulseStart();
    QVERIFY(QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId); }, 3000));
    // The cancel comes while the delay timer is running, so it has to stop the timer, as the
    // pending flag has already been cleared.
    rig.sheet().CancelPulseStart();
    // Two more poll ticks pass without a start.
    const int replies = rig.sheet().Session().ReplyCount();
    QVERIFY(QTest::qWaitFor([&] { return rig.sheet().Session().ReplyCount() >= replies + 4; }, 5000));
    QCOMPARE(started, 1);
}

void TestSheet::helpTopicFollowsThePage_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("backlashTest");
    QTest::addColumn<int>("topic");
    QTest::newRow("Connect") << 0 << false << 6;
    QTest::newRow("Time") << 1 << false << 19;
    QTest::newRow("Site") << 2 << false << 16;
    QTest::newRow("Park/Rate") << 3 << false << 12;
    QTest::newRow("Guide/Slew") << 4 << false << 9;
    QTest::newRow("Pulse Guider") << 5 << false << 15;
    QTest::newRow("MT Config") << 6 << false << 14;
    QTest::newRow("PEM/Other") << 7 << false << 13;
    // The same tab as the row above. The open backlash test alone changes the topic from 13 to 24.
    QTest::newRow("PEM/Other with backlash test") << 7 << true << 24;
    QTest::newRow("TPoint") << 8 << false << 20;
}

void TestSheet::helpTopicFollowsThePage()
{
    QFETCH(int, tab);
    QFETCH(bool, backlashTest);
    QFETCH(int, topic);
    AppRig rig;
    // The pages are added without a connection, since the topic depends only on the current tab
    // and the backlash test.
    rig.sheet().AddMountPages();
    rig.sheet().Tabs()->setCurrentIndex(tab);
    rig.sheet().SetBacklashTestOpen(backlashTest);
    QCOMPARE(rig.sheet().HelpTopic(0), topic);
}

void TestSheet::closeRequest_data()
{
    QTest::addColumn<int>("askOk");
    QTest::addColumn<QString>("option");
    QTest::addColumn<double>("raRate");
    // The answers are given to the questions in the order in which they appear. The questions
    // column lists exactly the boxes expected, so one too many fails as well as one missing.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("closes");

    const QString ok = QStringLiteral("OK to Exit?");
    const QString rate = QStringLiteral("WARNING: RA Rate and/or Dec Rate is not zero! Exit Marrowtide anyway?");
    const int yes = QMessageBox::Yes, no = QMessageBox::No;
    const QString none;
    const QString automation = QStringLiteral("-Automation");
    QTest::newRow("nothing to ask") << 0 << none << 0.0 << QList<int>{} << QStringList{} << true;
    QTest::newRow("asked, yes") << 1 << none << 0.0 << QList<int>{yes} << QStringList{ok} << true;
    QTest::newRow("asked, no") << 1 << none << 0.0 << QList<int>{no} << QStringList{ok} << false;
    QTest::newRow("automation start is not asked") << 1 << automation << 0.0 << QList<int>{} << QStringList{} << true;
    // Regression: "-Embedding" skipped the question as well.
    QTest::newRow("embedding start is asked") << 1 << QStringLiteral("-Embedding") << 0.0 << QList<int>{no}
                                              << QStringList{ok} << false;
    QTest::newRow("rate warning without the question") << 0 << none << 0.5 << QList<int>{no} << QStringList{rate} << false;
    // The exit question comes first and the rate warning second, and both need a yes. A negative
    // rate counts as not zero.
    QTest::newRow("both, yes twice") << 1 << none << -1.0 << QList<int>{yes, yes} << QStringList{ok, rate} << true;
    // The automation start suppresses only the exit question. A mount left moving at a rate is
    // still warned about.
    QTest::newRow("rate warning under automation") << 1 << automation << 0.25 << QList<int>{yes} << QStringList{rate} << true;
}

void TestSheet::closeRequest()
{
    QFETCH(int, askOk);
    QFETCH(QString, option);
    QFETCH(double, raRate);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, closes);

    // An empty option becomes an empty argument list, not a list holding one empty argument.
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), askOk}}, option.isEmpty() ? QStringList{} : QStringList{option});
    QVERIFY(ConnectAndWaitForPoll(rig));
    // The rate is set in the link directly and only after the connection is up, so no command for
    // it goes to the mount.
    rig.app->link().m_raRate = raRate;
    for (int answer : answers)
        rig.boxes.Answer(static_cast<QMessageBox::StandardButton>(answer));
    const bool closed = rig.sheet().close();
    QCOMPARE(closed, closes);
    QCOMPARE(rig.boxes.Texts(), questions);
    for (const auto& box : rig.boxes.Boxes())
        QCOMPARE(box.title, QStringLiteral("Close Marrowtide"));
    // A refused close must leave the reader, the port and the poll running, and an accepted one
    // must end all three. The same flag therefore decides all three checks.
    QCOMPARE(rig.sheet().m_reader.IsRunning(), !closes);
    QCOMPARE(rig.app->link().IsPortOpen(), !closes);
    QCOMPARE(rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId), !closes);
}

void TestSheet::busyRefusesClose_data()
{
    QTest::addColumn<QString>("busy");
    QTest::addColumn<QString>("closeMessage");
    QTest::addColumn<QString>("disconnectMessage");
    QTest::newRow("countdown") << "countdown" << "Cannot Close - Stop/Park Mount Countdown in Progress"
                               << "Cannot Disconnect - Stop/Park Mount Countdown in Progress";
    QTest::newRow("park") << "park" << "Cannot Close - Park in Progress" << "Cannot Disconnect - Park in Progress";
    QTest::newRow("pulse") << "pulse" << "Cannot Close - Pulse Guiding Active"
                           << "Cannot Disconnect - Pulse Guiding Active";
}

void TestSheet::busyRefusesClose()
{
    QFETCH(QString, busy);
    QFETCH(QString, closeMessage);
    QFETCH(QString, disconnectMessage);
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
    // The page's message needs a placeholder for the refused action: "Cannot Close - Park in
    // Progress" becomes "Cannot %1 - Park in Progress". The sheet then fills in Close or
    // Disconnect.
    FakeSheetPage page(QString(closeMessage).replace(QStringLiteral("Close"), QStringLiteral("%1")),
                       &rig.app->link());
    rig.sheet().Session().Attach(&page);
    rig.page().OnConnect();

    QVERIFY(!rig.sheet().close());
    rig.page().OnDisconnect();
    QCOMPARE(rig.boxes.Texts(), (QStringList{closeMessage, disconnectMessage}));
    QCOMPARE(rig.boxes.Boxes().first().title, QStringLiteral("Marrowtide"));
    QVERIFY(rig.sheet().IsConnected());
    QCOMPARE(rig.sheet().Tabs()->count(), 9);
    QVERIFY(rig.app->link().IsPortOpen());
    // A refused close or disconnect must not tell the page that the connection is going, or it
    // would end its work although the connection stays.
    QCOMPARE(page.goings, 0);

    // An empty message means not busy, so the same page now lets the window close and is told
    // once, with the port still open.
    page.busyMessage.clear();
    QVERIFY(rig.sheet().close());
    QCOMPARE(page.goings, 1);
    QVERIFY(page.portOpenWhenGoing);
    rig.sheet().Session().Detach(&page);
}

void TestSheet::commandLogShowsTheConnectSequence()
{
    AppRig rig;
    auto* button = rig.page().findChild<QPushButton*>(QStringLiteral("logWindowButton"));
    button->click();
    QVERIFY(!button->isEnabled());
    QDialog* log = rig.sheet().LogWindow();
    QVERIFY(log && log->isVisible());
    QCOMPARE(log->windowTitle(), QStringLiteral("Marrowtide - Command Log"));
    auto* view = log->findChild<QPlainTextEdit*>();
    QVERIFY(view);

    rig.page().OnConnect();
    // Once the RA reply is listed, the first commands must be as well, because the start-up phase
    // sends them before it asks for the position.
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("RCV: '12:34:56.7#'")), 5000);
    const QStringList lines = view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 3);
    QVERIFY2(lines.at(0).contains(QStringLiteral(" SND: '#'")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(QStringLiteral(" SND: ':U#'")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).contains(QStringLiteral(" SND: ':V#'")), qPrintable(lines.at(2)));

    log->close();
    // The pointer to the window is cleared only when the event loop runs, so this waits. The
    // button must then be usable again and the log must know that no window is open.
    QTRY_VERIFY(rig.sheet().LogWindow() == nullptr);
    QVERIFY(button->isEnabled());
    QVERIFY(!rig.app->log().IsWindowOpen());
}

void TestSheet::timeoutsAreCountedWhileTheLogIsClosed()
{
    AppRig rig;
    rig.mount.SetReply(":V#", QByteArray()); // never answered
    rig.page().OnConnect();
    // The unanswered ":V#" counts as one time-out although no log window exists yet.
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->log().TimeoutCount(), 1, 3000);
    rig.page().findChild<QPushButton*>(QStringLiteral("logWindowButton"))->click();
    QDialog* log = rig.sheet().LogWindow();
    QVERIFY(log);
    bool labelFound = false;
    for (QLabel* label : log->findChildren<QLabel*>())
        labelFound |= label->text() == QLatin1String("Timeouts: 1");
    QVERIFY(labelFound);
    // Only the count is kept from the time before the window opened. The error line itself is not
    // shown afterwards.
    QVERIFY(!log->findChild<QPlainTextEdit*>()->toPlainText().contains(QStringLiteral("ERR")));
}

// Closing and exiting with the log window open: it goes with the main window.
void TestSheet::exitWithTheLogWindowOpen()
{
    {
        // Here the rig is destroyed without a close request while the log window is open. The
        // second block closes the main window first, so both ways out are covered.
        AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
        rig.page().OnConnect();
        rig.sheet().OpenLogWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sheet().LogWindow()->findChild<QPlainTextEdit*>()->toPlainText().isEmpty(), 3000);
    }
    {
        AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
        rig.page().OnConnect();
        rig.sheet().OpenLogWindow();
        QVERIFY(rig.sheet().close());
    }
    QTest::qWait(0); // let posted deletions run
}

// Before, a record's last lines and its end waited for the event loop: a
// connection made at once got the last one's lines, and closing the window
// right after a command left the stop command and "# disconnected" out.
void TestSheet::recordHoldsEveryLineOfItsConnection()
{
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
    FakeSheetPage page({}, &rig.app->link(), QByteArray(":Q#"));
    rig.sheet().Session().Attach(&page);
    CommandLog& log = rig.app->log();
    log.SetWindowOpen(true); // as the log window does
    QObject receiver;
    QStringList shown;
    connect(&log, &CommandLog::LineAdded, &receiver,
            [&](LogKind, const QString& line) { shown << line.chopped(2); });

    QVERIFY(ConnectAndWaitForPoll(rig));
    const QString first = log.RecordPath();
    // Disconnected and connected again with no event handled in between.
    rig.page().OnDisconnect();
    rig.page().OnConnect();
    const QString second = log.RecordPath();
    QVERIFY(second != first);
    QVERIFY(QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 5000));
    // A command, then the window closes at once.
    rig.app->link().QueueCommand(DELAYING_20_MSECS, QByteArray(":GR#"));
    QVERIFY(rig.sheet().close());
    rig.sheet().Session().Detach(&page);

    QStringList recorded;
    for (const QString& path : {first, second}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.last().startsWith(QStringLiteral("# disconnected ")), qPrintable(path));
        QStringList mine;
        for (const QString& line : lines)
            if (!line.startsWith(QLatin1Char('#')))
                mine << line;
        QVERIFY2(mine.first().endsWith(QStringLiteral(" SND: '#'")), qPrintable(mine.first()));
        // The stop is the last command written; a reply the mount had on its
        // way may still be read after it, before the port closes.
        QStringList sent;
        for (const QString& line : mine)
            if (line.contains(QLatin1String(" SND: ")))
                sent << line;
        QVERIFY2(sent.last().endsWith(QStringLiteral(" SND: ':Q#'")), qPrintable(sent.last()));
        recorded << mine;
    }
    // What the window shows (its last lines once the loop comes round) is
    // what the two files hold, in order (as printable text: the gain
    // queries' control bytes escaped).
    QCoreApplication::sendPostedEvents(&log);
    for (QString& line : shown)
        line = QString::fromLatin1(NightRecord::Printable(line));
    QCOMPARE(shown, recorded);
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// moc output, necessary because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestSheet)
#include "tst_sheet.moc"
