// The program against the virtual mount, as a user would run it: the bytes
// on the line, the status bar, the Alt/Az display, an uninitialized mount,
// and a mount that falls silent.

#include "AppRig.h"
#include "ModalDialogWatcher.h"
#include "SimHarness.h"

#include "link/NightRecord.h"
#include "setup/MountInitDialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

namespace {

using simtest::SimProcess;

// The main window with COM1 mapped to a freshly started virtual mount.
struct SimRig {
    // The settings reach AppRig's constructor, so a test has to pass them here, as altAzDisplay()
    // does, and not set them once the rig exists.
    explicit SimRig(const QStringList& simOptions, const QVariantMap& settings = {})
        : sim(simOptions), rig(settings)
    {
        // Without a serving simulator no override is set and started stays false; START_SIM then
        // ends the test before anything connects.
        started = sim.IsServing();
        if (started)
            SetDeviceOverride(1, sim.Device());
    }
    // An active poll timer is taken as the sign that connecting has got as far as polling.
    // qWaitFor keeps the event loop running meanwhile and gives false after 5 seconds.
    bool ConnectAndWaitForPoll()
    {
        rig.page().OnConnect();
        return QTest::qWaitFor([&] { return rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 5000);
    }
    // Declaration order matters: sim is constructed before rig and destroyed after it, so the
    // mount outlives the application that talks to it.
    SimProcess sim;
    AppRig rig;
    bool started = false;
};

// This has to be a macro: QSKIP and QVERIFY2 return from the function they expand in, which must
// be the test slot itself. It also declares the rig in the slot's scope, so the rig lives until
// the slot ends.
#define START_SIM(rigName, ...)                                                \
    if (!SimProcess::IsAvailable())                                            \
        QSKIP("the virtual mount is not built");                               \
    SimRig rigName(__VA_ARGS__);                                               \
    QVERIFY2(rigName.started, "the virtual mount did not start")

} // namespace

class TestVirtualMount : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void bytesOnTheLineForConnectAndFirstPoll();
    void statusBarShowsTheMount();
    void altAzDisplay();
    void firmwareAndUninitializedMount();
    void noisyLineIsNamedAndItsBytesNeverShown();
    void mountThatFallsSilentIsDisconnected();
    void deviceThatGoesAwayEndsTheConnectionAtOnce();
    void nightRecordHoldsWhatTheWindowShowed();
};

void TestVirtualMount::bytesOnTheLineForConnectAndFirstPoll()
{
    START_SIM(s, QStringList{});
    QVERIFY(s.ConnectAndWaitForPoll());
    // The first literal ends with the start-up position query, the second is the first poll: 39 +
    // 20 = 59 bytes. The hex escapes end safely at the following '#', which is no hex digit.
    const QByteArray expected =
        QByteArray("#:U#:V#:G\x10#:G\x04#:G\x17#:G\x12#:G\x05#:G\x15#:GR#:GD#") + ":GR#:GD#:pS#:GG#:GS#";
    // Later polls may already have added bytes, so the wait is for at least this length and only
    // the prefix is compared.
    QVERIFY(QTest::qWaitFor([&] { return s.sim.Received().size() >= expected.size(); }, 5000));
    QCOMPARE(s.sim.Received().left(expected.size()), expected);

    // The start-up query follows the connect commands; the poll comes about
    // a second after the start-up phase saw its RA reply.
    double startupRa = -1, firstPoll = -1;
    // Only the first two :GR# events count; later ones match neither branch. Times are in seconds:
    // 2.10 and 3.15 give 1050 ms, which passes the 0.9 limit below.
    for (const auto& e : s.sim.Events("CMD")) {
        if (e.bytes == ":GR#") {
            if (startupRa < 0)
                startupRa = e.time;
            else if (firstPoll < 0)
                firstPoll = e.time;
        }
    }
    QVERIFY(startupRa > 0 && firstPoll > 0);
    qInfo("first poll %.0f ms after the start-up position query", (firstPoll - startupRa) * 1000);
    QVERIFY(firstPoll - startupRa >= 0.9);
}

void TestVirtualMount::statusBarShowsTheMount()
{
    START_SIM(s, QStringList{});
    QVERIFY(s.ConnectAndWaitForPoll());
    CMarrowtideSheet& sheet = s.rig.sheet();
    // The pane is read anew on every call, which lets the QTRY macros below retry until the text
    // arrives.
    const auto matches = [&](int pane, const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern)).match(sheet.PaneText(pane)).hasMatch();
    };
    QTRY_VERIFY_WITH_TIMEOUT(matches(0, "^RA = \\d\\d \\d\\d \\d\\d\\.\\d$"), 3000);
    // A positive declination needs two degree digits, a negative one takes any number: "+05 12 30"
    // and "-5 12 30" match, "+5 12 30" does not.
    QTRY_VERIFY_WITH_TIMEOUT(matches(1, "^Dec = (\\+\\d\\d|-\\d+) \\d\\d \\d\\d$"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(matches(2, "^Side = (East|West)$"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(matches(3, "^LST = \\d\\d \\d\\d \\d\\d$"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(matches(4, "^HA = [+-]\\d\\d \\d\\d \\d\\d$"), 3000);
    QVERIFY(s.rig.boxes.Boxes().isEmpty());
}

void TestVirtualMount::altAzDisplay()
{
    START_SIM(s, QStringList{}, QVariantMap{{QStringLiteral("Settings/QueryAltAz"), 1}});
    QVERIFY(s.ConnectAndWaitForPoll());
    QTRY_VERIFY_WITH_TIMEOUT(s.rig.sheet().PaneText(0).startsWith(QStringLiteral("Alt = ")), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(s.rig.sheet().PaneText(1).startsWith(QStringLiteral("Az = ")), 3000);
    QVERIFY(QTest::qWaitFor([&] { return s.sim.Commands().count(":GZ#") >= 1; }, 3000));
    // Index and slice come from this one copy, since the live list can grow. With :GZ# at index
    // 10, mid(8, 4) takes entries 8 to 11: the RA and Dec queries must come directly before it and
    // :GA# directly after.
    const QList<QByteArray> commands = s.sim.Commands();
    const int az = static_cast<int>(commands.indexOf(":GZ#"));
    QCOMPARE(commands.mid(az - 2, 4), (QList<QByteArray>{":GR#", ":GD#", ":GZ#", ":GA#"}));
}

void TestVirtualMount::firmwareAndUninitializedMount()
{
    START_SIM(s, (QStringList{"--uninitialized", "--firmware", "D"}));
    QStringList prompts;
    // The watcher must exist before connecting, so that it can answer the modal dialog. prompts is
    // declared first because the callback holds a reference to it.
    ModalDialogWatcher<CMountInitDialog> dialogs([&](CMountInitDialog& dialog) {
        prompts << dialog.Prompt();
        dialog.reject();
    });
    QVERIFY(s.ConnectAndWaitForPoll());
    QTRY_COMPARE_WITH_TIMEOUT(s.rig.page().FirmwareVersion(), QStringLiteral("D"), 3000);
    // Waiting for exactly one message box also makes the at(0) on Texts() below valid.
    QTRY_VERIFY_WITH_TIMEOUT(s.rig.boxes.Texts().size() == 1, 5000);
    QCOMPARE(dialogs.Count(), 1);
    QVERIFY(prompts.at(0).startsWith(QStringLiteral("Your mount is not yet initialized.")));
    QVERIFY(s.rig.boxes.Texts().at(0).startsWith(QStringLiteral("Initialization Canceled!")));
}

// Before, stray bytes before every reply showed in the panes
// ("\u00f3\u00b103:28:01.0", "Side = \u00b7\u00f7\u00cdPWest"), went into the firmware
// box, and nobody said that the line was noisy.
void TestVirtualMount::noisyLineIsNamedAndItsBytesNeverShown()
{
    START_SIM(s, (QStringList{"--garbage"}));
    CMarrowtideSheet& sheet = s.rig.sheet();
    sheet.OpenLogWindow();
    QVERIFY(s.ConnectAndWaitForPoll());
    const auto printable = [](const QString& text) {
        for (QChar c : text)
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                return false;
        return true;
    };
    QStringList shown;
    const auto look = [&] {
        for (int pane = 0; pane < CMarrowtideSheet::PaneCount; ++pane)
            if (!shown.contains(sheet.PaneText(pane)))
                shown << sheet.PaneText(pane);
        return s.sim.Commands().count(":GR#") >= 6;
    };
    QVERIFY(QTest::qWaitFor(look, 15000));
    for (const QString& text : shown)
        QVERIFY2(printable(text), qPrintable(shown.join(" | ").toUtf8().toPercentEncoding(" |=")));
    QVERIFY2(shown.contains(QStringLiteral("RA = unknown")), qPrintable(shown.join(" | ")));
    QVERIFY2(shown.contains(QStringLiteral("Side = unknown")), qPrintable(shown.join(" | ")));
    QCOMPARE(s.rig.page().FirmwareVersion(), QString());
    QStringList noisy;
    for (const QString& text : s.rig.boxes.Texts())
        if (text == QLatin1String(kNoisyLineNotice))
            noisy << text;
    QCOMPARE(noisy.size(), 1); // once per connection
    const QString log = sheet.LogWindow()->findChild<QPlainTextEdit*>()->toPlainText();
    QVERIFY(log.contains(QStringLiteral("ERR: 'Unusable reply to ASKING_MOUNT_RA: shown as unknown'")));
}

void TestVirtualMount::mountThatFallsSilentIsDisconnected()
{
    START_SIM(s, (QStringList{"--silent-after", "3"}));
    QVERIFY(s.ConnectAndWaitForPoll());
    const QString message = QStringLiteral("Warning: Mount is not responding... Disconnecting");
    // contains() compares whole strings, so the box text must equal the message exactly. The
    // checks after it need no retry: the disconnect must be complete once the box is recorded.
    QTRY_VERIFY_WITH_TIMEOUT(s.rig.boxes.Texts().contains(message), 25000);
    QVERIFY(!s.rig.sheet().IsConnected());
    QCOMPARE(s.rig.sheet().Tabs()->count(), 1);
    QVERIFY(!s.rig.app->link().IsPortOpen());
    QVERIFY(!s.rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId));
}

// Regression: a vanished device showed a read error, then ten seconds of
// time-outs and the watchdog's message, with every command meanwhile
// "sent" to it.
void TestVirtualMount::deviceThatGoesAwayEndsTheConnectionAtOnce()
{
    START_SIM(s, (QStringList{"--drop-after", "2"}));
    QVERIFY(s.ConnectAndWaitForPoll());
    QElapsedTimer sinceConnected;
    sinceConnected.start();
    QTRY_VERIFY_WITH_TIMEOUT(!s.rig.sheet().IsConnected(), 8000);
    QVERIFY2(sinceConnected.elapsed() < 9000, qPrintable(QString::number(sinceConnected.elapsed()))); // the watchdog: 14 s
    QTRY_VERIFY(!s.rig.boxes.Texts().isEmpty());
    const QStringList texts = s.rig.boxes.Texts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].contains(s.sim.Device()) && texts[0].contains("went away"), qPrintable(texts[0]));
    QCOMPARE(s.rig.sheet().Tabs()->count(), 1);
    QVERIFY(!s.rig.app->link().IsPortOpen());
    QTest::qWait(1500); // no watchdog message follows
    QCOMPARE(s.rig.boxes.Texts().size(), 1);
}

void TestVirtualMount::nightRecordHoldsWhatTheWindowShowed()
{
    START_SIM(s, QStringList{});
    s.rig.sheet().OpenLogWindow();
    QVERIFY(s.ConnectAndWaitForPoll());
    const QString path = s.rig.app->log().RecordPath();
    QVERIFY2(path.startsWith(NightRecord::DefaultFolder() + QStringLiteral("/night-")), qPrintable(path));
    const int replies = s.rig.sheet().Session().ReplyCount();
    QVERIFY(QTest::qWaitFor([&] { return s.rig.sheet().Session().ReplyCount() >= replies + 6; }, 10000));
    s.rig.page().OnDisconnect();
    auto readFile = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(readFile().contains(QStringLiteral("\n# disconnected ")), 5000);

    QStringList recorded;
    for (const QString& line : readFile().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')))
            recorded << line;
    auto* view = s.rig.sheet().LogWindow()->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
    QVERIFY(recorded.size() > 10);
    // The record ends at once at the disconnect; the window gets the
    // connection's last lines from the event loop moments later.
    // The file has every line as printable text (the gain queries' control
    // bytes escaped).
    const auto shownAsRecorded = [&] {
        QStringList lines = view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = QString::fromLatin1(NightRecord::Printable(line));
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shownAsRecorded(), recorded, 5000);
    QVERIFY(recorded.first().endsWith(QStringLiteral(" SND: '#'")));
}

QTEST_MAIN(TestVirtualMount)
#include "tst_virtualmount.moc"
