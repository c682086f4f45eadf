// The automation object inside one process, on the suite's private session
// bus: the dispatch table, the registration file, the link between the
// object and the Pulse Guider page, and how the last application lock ends a
// copy started by a client (in order, and only when nothing holds it back).

#include "AppRig.h"
#include "NamedChild.h"

#include "guiding/PulseGuiderPage.h"
#include "shell/PageHooks.h"
#include "tools/AutomationBus.h"
#include "tools/AutomationObject.h"
#include "tools/AutomationRegistration.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as empty, so a missing file shows up in a comparison as a
// text that differs.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A client of its own on the session bus, as another program would be.
struct BusClient {
    explicit BusClient(const QString& name)
        : name(name), connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~BusClient() { Leave(); }
    void Leave()
    {
        // The destructor comes here too, so a client that has already left on purpose is not
        // disconnected a second time.
        if (left)
            return;
        left = true;
        // The connection closes when no handle is left.
        connection = QDBusConnection(QStringLiteral("none"));
        // Qt keeps its own handle under this name. Dropping it after the member was overwritten
        // gives up the last one, so the bus sees the client go while this C++ object still exists.
        QDBusConnection::disconnectFromBus(name);
    }
    // Calls without blocking (the object answers from this very thread).
    QDBusMessage Call(const char* interface, const char* member, const QVariantList& args)
    {
        // After the first answer the copy is addressed by its own name.
        QDBusMessage call = QDBusMessage::createMethodCall(copy.isEmpty() ? QLatin1String(AutomationBus::kServiceName) : copy,
                                                           QLatin1String(AutomationBus::kObjectPath),
                                                           QLatin1String(interface), QLatin1String(member));
        call.setArguments(args);
        QDBusPendingCallWatcher watcher(connection.asyncCall(call, 10000));
        // Waiting this way keeps the event loop turning. The wait of 15 s is longer than the
        // call's own 10 s limit, so a call that times out comes back as an error reply and not as
        // the empty message.
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 15000))
            return {};
        const QDBusMessage reply = watcher.reply();
        // An error reply leaves the field empty, so the next call tries the well-known name again.
        // A good reply carries the unique name of its sender, which stays reachable after the
        // well-known name has been given up.
        if (copy.isEmpty() && reply.type() == QDBusMessage::ReplyMessage)
            copy = reply.service();
        return reply;
    }

    // The key under which Qt files the connection inside this process. Two clients alive together
    // need different names, or they would share one connection.
    QString name;
    // Empty until the first good reply, then the unique bus name of the copy that sent it.
    QString copy;
    QDBusConnection connection;
    bool left = false;
};

} // namespace

// The slots share no members: a test that needs the application builds its own AppRig, so lock
// counts and links start afresh. A slot ending in _data fills the table for the slot of the same
// name, which then runs once per row.
class TestAutomation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void dispatchIdsIgnoreLetterCase_data();
    void dispatchIdsIgnoreLetterCase();
    void propertiesAreFixedAndWritesIgnored();
    void activationFileWrittenOnlyWhenMissingOrDifferent();
    void activationFileQuotesAnUnusualPath();
    void normalStartRegistersThisProgram();
    void objectAndPageLinkEachOther();
    void pageGoingFirstClearsTheObjectsLink();
    void lastLockEndsOnlyAnUnhinderedClientCopy_data();
    void lastLockEndsOnlyAnUnhinderedClientCopy();
    void busyCopyEndsOnceNoLongerBusy_data();
    void busyCopyEndsOnceNoLongerBusy();
    void clientLettingGoStopsTheCopyInOrder_data();
    void clientLettingGoStopsTheCopyInOrder();
    void closedWindowKeepsTheObjectUntilTheFinalRelease();
};

void TestAutomation::initTestCase()
{
    // Qt Test runs this slot before the tests, so the settings store is switched before the first
    // rig is built. If the bus check below fails, the tests are not run.
    UseTestSettingsStore();
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the suite runs on a private bus (dbus-run-session)");
}

void TestAutomation::dispatchIdsIgnoreLetterCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id"); // 0: unknown
    QTest::newRow("RaRate") << "RaRate" << 1;
    QTest::newRow("DecRate") << "DecRate" << 2;
    QTest::newRow("raRATE") << "raRATE" << 1;
    QTest::newRow("decrate") << "decrate" << 2;
    QTest::newRow("DECRATE") << "DECRATE" << 2;
    // From here on the rows must find nothing. Letter case is the one liberty: a name cut short or
    // followed by a blank is not trimmed or completed.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("prefix") << "RaRat" << 0;
    QTest::newRow("trailing blank") << "RaRate " << 0;
    QTest::newRow("other member") << "GuideRate" << 0;
}

void TestAutomation::dispatchIdsIgnoreLetterCase()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    const AutomationMember* member = AutomationMemberNamed(name);
    // An unknown name gives a null pointer, which is turned into 0 here. The known members have
    // the ids 1 and 2, so one column can hold both outcomes.
    QCOMPARE(member ? member->dispatchId : 0, id);
}

void TestAutomation::propertiesAreFixedAndWritesIgnored()
{
    AppRig rig;
    QLineEdit* raField = Child<QLineEdit>(*rig.sheet().PulseGuider(), "raRate");
    QLineEdit* decField = Child<QLineEdit>(*rig.sheet().PulseGuider(), "decRate");
    const QString ra = raField->text();
    const QString dec = decField->text();
    // Declared after the rig, so it is destroyed first and can still unlink itself from the page
    // and give back its application lock.
    CMarrowtideDlgAutoProxy object(*rig.app, rig.sheet().PulseGuider());
    QCOMPARE(object.Get(1), std::optional<double>(3.0));
    QCOMPARE(object.Get(2), std::optional<double>(1.0));
    // True means that the id is known, not that the value was kept: 10.0 goes in here and the Get
    // below still gives 3.0.
    QVERIFY(object.Put(1, 10.0));
    QVERIFY(object.Put(2, -4.5));
    QCOMPARE(object.Get(1), std::optional<double>(3.0));
    QCOMPARE(object.Get(2), std::optional<double>(1.0));
    // The ids on both sides of the valid range 1 to 2. Get answers with an empty optional and Put
    // with false.
    QVERIFY(!object.Get(0));
    QVERIFY(!object.Get(3));
    QVERIFY(!object.Put(3, 1.0));
    // Guiding is not reached.
    QCOMPARE(raField->text(), ra);
    QCOMPARE(decField->text(), dec);
    // The values 10.0 and -4.5 put above must not turn up in the link either, where the rates are
    // still 0.0.
    QCOMPARE(rig.app->link().m_raRate, 0.0);
    QCOMPARE(rig.app->link().m_decRate, 0.0);
}

void TestAutomation::activationFileWrittenOnlyWhenMissingOrDifferent()
{
    QTemporaryDir dir;
    // The temporary folder is new and has no dbus-1/services in it, so the first write also has to
    // make the folders on the way.
    const QString path = dir.filePath(QStringLiteral("dbus-1/services/Marrowtide.Application.service"));
    QString error;
    QCOMPARE(WriteActivationFile(path, QStringLiteral("/opt/marrowtide/bin/marrowtide"), &error),
             RegistrationResult::Written);
    QCOMPARE(ReadAll(path), QByteArray("[D-BUS Service]\nName=Marrowtide.Application\n"
                                       "Exec=/opt/marrowtide/bin/marrowtide -Automation\n"));
    // Taken between two calls with the same program path. The second one must report Unchanged and
    // leave the file alone, which the equal time confirms.
    const QDateTime written = QFileInfo(path).lastModified();
    QCOMPARE(WriteActivationFile(path, QStringLiteral("/opt/marrowtide/bin/marrowtide"), &error),
             RegistrationResult::Unchanged);
    QCOMPARE(QFileInfo(path).lastModified(), written);
    // The program has moved.
    QCOMPARE(WriteActivationFile(path, QStringLiteral("/usr/bin/marrowtide"), &error), RegistrationResult::Written);
    QVERIFY(ReadAll(path).contains("Exec=/usr/bin/marrowtide -Automation\n"));
    // A file someone has edited by hand.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The name is still right and just the Exec line differs, so a check for the file or its
        // name alone would miss this. The next call has to compare the command as well and put it
        // back.
        file.write("[D-BUS Service]\nName=Marrowtide.Application\nExec=/bin/false\n");
    }
    QCOMPARE(WriteActivationFile(path, QStringLiteral("/usr/bin/marrowtide"), &error), RegistrationResult::Written);
    QVERIFY(ReadAll(path).contains("Exec=/usr/bin/marrowtide -Automation\n"));
    // A folder that cannot be made: the reason is told, nothing crashes.
    const QString blocked = dir.filePath(QStringLiteral("plain-file"));
    {
        // Opening for writing creates an ordinary file. No folder can be made beneath it, so the
        // write below must fail whatever rights the user has.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(WriteActivationFile(blocked + QStringLiteral("/services/x.service"), QStringLiteral("/usr/bin/m"), &error),
             RegistrationResult::Failed);
    QVERIFY2(error.contains(blocked), qPrintable(error));
}

void TestAutomation::activationFileQuotesAnUnusualPath()
{
    // The path holds a blank and an apostrophe, so it is put in single quotes. An apostrophe
    // cannot stand inside them: the quote is closed, an escaped apostrophe follows and the quote
    // is opened again, which turns it's into it'\''s. The doubled backslash belongs to the C++
    // literal.
    QCOMPARE(ActivationFileText(QStringLiteral("/home/ann/Sky Tools/it's/marrowtide")),
             QStringLiteral("[D-BUS Service]\nName=Marrowtide.Application\n"
                            "Exec='/home/ann/Sky Tools/it'\\''s/marrowtide' -Automation\n"));
}

void TestAutomation::normalStartRegistersThisProgram()
{
    // Removed before the rig is built, so the file read below can only come from this start and
    // not from an earlier test.
    QFile::remove(ActivationFilePath());
    AppRig rig;
    // Checks that the file lands in the data folder set for this run.
    QVERIFY2(ActivationFilePath().startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/services/")),
             qPrintable(ActivationFilePath()));
    QCOMPARE(QString::fromUtf8(ReadAll(ActivationFilePath())),
             ActivationFileText(QCoreApplication::applicationFilePath()));
    // A copy the user started serves nothing.
    QVERIFY(!rig.app->Automation());
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(AutomationBus::kServiceName)));
}

void TestAutomation::objectAndPageLinkEachOther()
{
    AppRig rig;
    CMarrowtideDlg* page = rig.sheet().PulseGuider();
    // Held by pointer so that the test picks the moment of destruction. The constructor alone sets
    // both links and takes one application lock.
    auto object = std::make_unique<CMarrowtideDlgAutoProxy>(*rig.app, page);
    QCOMPARE(page->AutoProxy(), object.get());
    QCOMPARE(object->Dialog(), page);
    QCOMPARE(rig.app->AppLocks(), 1);
    // The destructor undoes both steps: the page forgets the object and the lock count goes from 1
    // back to 0.
    object.reset();
    QCOMPARE(page->AutoProxy(), nullptr);
    QCOMPARE(rig.app->AppLocks(), 0);
}

void TestAutomation::pageGoingFirstClearsTheObjectsLink()
{
    AppRig rig;
    auto object = std::make_unique<CMarrowtideDlgAutoProxy>(*rig.app, rig.sheet().PulseGuider());
    // The object outlives its page here. Its pointer has to be cleared as the page goes, or the
    // release further down would reach into a destroyed window.
    rig.app->ExitInstance(); // the main window and its pages go
    QCOMPARE(object->Dialog(), nullptr);
    // The rates do not depend on the page, so a client can still read them.
    QCOMPARE(object->Get(1), std::optional<double>(3.0));
    object.reset(); // the final release after the window has gone
    QCOMPARE(rig.app->AppLocks(), 0);
}

void TestAutomation::lastLockEndsOnlyAnUnhinderedClientCopy_data()
{
    QTest::addColumn<bool>("startedByClient");
    QTest::addColumn<bool>("modalDialog");
    QTest::addColumn<bool>("ends");
    QTest::newRow("copy started by a client") << true << false << true;
    QTest::newRow("copy the user started") << false << false << false;
    QTest::newRow("modal dialog up") << true << true << false;
}

void TestAutomation::lastLockEndsOnlyAnUnhinderedClientCopy()
{
    QFETCH(bool, startedByClient);
    QFETCH(bool, modalDialog);
    QFETCH(bool, ends);
    // The second argument makes the rig a copy started by a client. The rows differ in this and in
    // the dialog; the lock calls are the same for all.
    AppRig rig({}, startedByClient);
    QSignalSpy ended(rig.app.get(), &CMarrowtideApp::AutomationCopyEnded);
    // The sheet is its parent, but the dialog lives on the stack. Being declared after the rig it
    // is destroyed first and takes itself off the parent's list, so it is not deleted twice.
    QDialog dialog(&rig.sheet());
    if (modalDialog) {
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        // The locks must not be touched before the dialog really counts as the active modal one,
        // or the row would test a copy without a hindrance.
        QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
    }
    // The count runs 1, 2, 1 and, with the second unlock, 0. Just that last step may end the copy.
    rig.app->LockApp();
    rig.app->LockApp();
    rig.app->UnlockApp();
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 0); // one lock is still held
    rig.app->UnlockApp();
    if (ends) {
        // The end comes through the event loop, not inside UnlockApp, so it is waited for.
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!rig.sheet().isVisible());
    } else {
        // The end is decided when the last lock goes; nothing is queued.
        QCoreApplication::processEvents();
        QCOMPARE(ended.count(), 0);
        QVERIFY(rig.sheet().isVisible());
        QVERIFY(rig.sheet().m_reader.IsRunning());
    }
    // Needed for the row that showed the dialog; closing one that was never shown does no harm.
    dialog.close();
}

void TestAutomation::busyCopyEndsOnceNoLongerBusy_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("countdown") << "Cannot %1 - Stop/Park Mount Countdown in Progress";
    QTest::newRow("park") << "Cannot %1 - Park in Progress";
    QTest::newRow("pulse guiding") << "Cannot %1 - Pulse Guiding Active";
}

// Before, the final release destroyed the main window directly: the reader
// thread and the pulse timer outlived the window they post to, and a running
// countdown, park or guiding was cut off.
void TestAutomation::busyCopyEndsOnceNoLongerBusy()
{
    QFETCH(QString, refusal);
    AppRig rig({}, true);
    rig.page().OnConnect();
    QVERIFY(rig.sheet().IsConnected());
    // A page busy with a countdown, a park or guiding, counting the looks.
    struct BusyPage : SheetPage {
        QString BusyMessage() const override
        {
            // Counted inside a const method, which is why the counter is mutable. The test reads
            // it to learn how often the copy has looked.
            ++asked;
            // An empty text means free; a text with something in it is the reason for refusing.
            return busy ? refusal : QString();
        }
        QString refusal;
        bool busy = true;
        mutable int asked = 0;
    } page;
    page.refusal = refusal;
    // The session is given the address of a local object. It must be detached before the test
    // returns, because the page is destroyed before the rig is.
    rig.sheet().Session().Attach(&page);
    bool& busy = page.busy;
    const int& asked = page.asked;
    QSignalSpy ended(rig.app.get(), &CMarrowtideApp::AutomationCopyEnded);

    rig.app->LockApp();
    rig.app->UnlockApp();
    // The copy looks again and again and stays while busy.
    QTRY_VERIFY_WITH_TIMEOUT(asked >= 3, 10000);
    QCOMPARE(ended.count(), 0);
    QVERIFY(rig.sheet().isVisible());
    QVERIFY(rig.sheet().IsConnected());
    QVERIFY(rig.app->link().IsPortOpen());
    QVERIFY(rig.sheet().m_reader.IsRunning());
    QVERIFY(rig.boxes.Texts().isEmpty()); // nobody is asked anything

    // Nothing else is called after this: the copy has to notice by itself at its next look.
    busy = false;
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);
    // The orderly stop of a close request.
    QVERIFY(!rig.sheet().isVisible());
    // The timers, the reader thread and the port are checked one by one, since something left
    // running could still post to the closed window.
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId));
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kStartupTimerId));
    QVERIFY(!rig.sheet().IsTimerActive(CMarrowtideSheet::kPulseStartTimerId));
    QVERIFY(!rig.sheet().m_reader.IsRunning());
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(rig.boxes.Texts().isEmpty());
    rig.sheet().Session().Detach(&page);
}

void TestAutomation::clientLettingGoStopsTheCopyInOrder_data()
{
    QTest::addColumn<bool>("release");
    QTest::newRow("Release") << true;
    QTest::newRow("leaves the bus without Release") << false;
}

void TestAutomation::clientLettingGoStopsTheCopyInOrder()
{
    QFETCH(bool, release);
    // As a client's copy the rig also serves the bus, so Automation() is not null here, unlike in
    // a copy the user started.
    AppRig rig({}, true);
    QVERIFY(rig.app->Automation());
    rig.page().OnConnect();
    QVERIFY(rig.sheet().IsConnected());
    QSignalSpy ended(rig.app.get(), &CMarrowtideApp::AutomationCopyEnded);

    BusClient client(QStringLiteral("client"));
    const QDBusMessage reply =
        client.Call("org.freedesktop.DBus.Properties", "Get", {QStringLiteral("Marrowtide.Application"), QStringLiteral("RaRate")});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Properties.Get wraps its result in a variant, so the value is unwrapped once before it is
    // read as a number.
    QCOMPARE(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toDouble(), 3.0);
    // The client's first call has made the object, linked it to the page and taken the single lock
    // that keeps this copy alive.
    QVERIFY(rig.app->Automation()->Object());
    QCOMPARE(rig.sheet().PulseGuider()->AutoProxy(), rig.app->Automation()->Object());
    QCOMPARE(rig.app->AppLocks(), 1);
    // Single use: the name is free for the next client's own copy.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(AutomationBus::kServiceName)));

    // Both ways must lead to the same end. Release also has to be answered before the copy stops;
    // a client that leaves says nothing, so the copy must notice from the bus that it has gone.
    if (release)
        QCOMPARE(client.Call("Marrowtide.Dispatch", "Release", {}).type(), QDBusMessage::ReplyMessage);
    else
        client.Leave();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QCOMPARE(rig.app->AppLocks(), 0);
    QCOMPARE(rig.sheet().PulseGuider()->AutoProxy(), nullptr);
    QVERIFY(!rig.sheet().isVisible());
    QVERIFY(!rig.sheet().m_reader.IsRunning());
    QVERIFY(!rig.app->link().IsPortOpen());
    QVERIFY(rig.boxes.Texts().isEmpty());
}

void TestAutomation::closedWindowKeepsTheObjectUntilTheFinalRelease()
{
    // Closing the window of a client's copy ended the copy while the client
    // still held the object; its next call failed.
    AppRig rig({}, true);
    QVERIFY(rig.app->Automation());
    // With Qt's default, closing the last window would quit the program while the client still
    // holds the object. The locks decide about the end instead.
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QSignalSpy ended(rig.app.get(), &CMarrowtideApp::AutomationCopyEnded);
    BusClient client(QStringLiteral("holder"));
    const QVariantList raRate{QStringLiteral("Marrowtide.Application"), QStringLiteral("RaRate")};
    QCOMPARE(client.Call("org.freedesktop.DBus.Properties", "Get", raRate).type(), QDBusMessage::ReplyMessage);

    // The close is accepted and hides the window, but the object's lock is still held, so the next
    // call must be answered as before.
    QVERIFY(rig.sheet().close());
    QVERIFY(!rig.sheet().isVisible());
    const QDBusMessage reply = client.Call("org.freedesktop.DBus.Properties", "Get", raRate);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toDouble(), 3.0);
    QCOMPARE(ended.count(), 0);
    // The window's closing has not used up the client's lock; the Release below is what brings it
    // to 0.
    QCOMPARE(rig.app->AppLocks(), 1);

    QCOMPARE(client.Call("Marrowtide.Dispatch", "Release", {}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QCOMPARE(rig.app->AppLocks(), 0);
}

// Supplies main() with an application object for the widgets. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAutomation)
#include "tst_automation.moc"
