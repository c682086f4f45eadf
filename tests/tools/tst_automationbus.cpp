// The automation object as other programs see it: on the suite's private
// session bus a copy the user started registers the program, and every
// client that asks for "Marrowtide.Application" gets a copy of its own,
// started by the bus, which ends when the client releases the object or
// leaves the bus. Slow: each case starts copies of the program.

#include "EndsWithSuite.h"
#include "tools/AutomationBus.h"
#include "tools/AutomationRegistration.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kStartMs = 30000; // a copy's start under load

// Reads the process state from /proc. A process without an entry there has ended; one that has
// exited but was not yet collected by its parent still has an entry and is told apart by its state
// letter.
bool ProcessAlive(uint pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": a zombie has ended.
    const QByteArray text = stat.readAll();
    // The name in brackets may itself contain brackets, so the last closing one is searched for.
    // In "12 (a) b) S 1" it stands after the b, and two characters further on is the state, S.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

QDBusConnectionInterface* Bus()
{
    return QDBusConnection::sessionBus().interface();
}

// The bus connections of copies started for clients.
QStringList RunningCopies()
{
    QStringList copies;
    // The list holds well-known names as well as unique ones. Keeping those that start with a
    // colon counts a connection once, even if it also owns a well-known name.
    for (const QString& name : Bus()->registeredServiceNames().value()) {
        // The arguments in this file are separated by zero bytes, so after the split "-Automation"
        // has to match a whole argument. A process that ends in the meantime has no such file and
        // is passed over.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(Bus()->servicePid(name)));
        if (name.startsWith(QLatin1Char(':')) && cmdline.open(QIODevice::ReadOnly)
            && cmdline.readAll().split('\0').contains("-Automation"))
            copies << name;
    }
    return copies;
}

// One client program with its own connection to the bus.
class Client {
public:
    // A connection name of its own makes Qt open a separate connection, so the bus sees several
    // clients although they live in one test process.
    explicit Client(const QString& name)
        : m_name(name), m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~Client() { Leave(); }
    // A copied client would disconnect the shared name in its own destructor and cut off the one
    // it was copied from.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The first call goes to "Marrowtide.Application" and starts a copy; later
    // calls go to that copy by its own name, which it keeps.
    QDBusMessage Call(const char* interface, const char* member, const QVariantList& args = {})
    {
        const QString destination = m_copy.isEmpty() ? QLatin1String(AutomationBus::kServiceName) : m_copy;
        QDBusMessage call = QDBusMessage::createMethodCall(destination,
                                                           QLatin1String(AutomationBus::kObjectPath),
                                                           QLatin1String(interface), QLatin1String(member));
        call.setArguments(args);
        // Blocking is possible here because the answer comes from another process. The long limit
        // covers the first call, during which the bus still has to start the program.
        const QDBusMessage reply = m_connection.call(call, QDBus::Block, kStartMs);
        // Remembered from the first good answer. The copy gives up the well-known name, so a
        // second call sent there would start another copy.
        if (m_copy.isEmpty() && reply.type() != QDBusMessage::ErrorMessage)
            m_copy = reply.service();
        return reply;
    }
    QDBusMessage Get(const char* property)
    {
        return Call("org.freedesktop.DBus.Properties", "Get",
                    {QLatin1String(AutomationBus::kPropertiesInterface), QLatin1String(property)});
    }
    // Leaves the bus without releasing anything.
    void Leave()
    {
        // Tests leave on purpose and the destructor calls this again, so the second call must do
        // nothing.
        if (m_left)
            return;
        m_left = true;
        // The member is one handle and Qt's list of named connections holds another. Both have to
        // go before the connection closes and the copy can notice that its client has left.
        m_connection = QDBusConnection(QStringLiteral("none"));
        QDBusConnection::disconnectFromBus(m_name);
    }
    // The unique name of the copy that answered the first call.
    const QString& Copy() const { return m_copy; }

private:
    QString m_name;
    QDBusConnection m_connection;
    // Keeps its value after Leave(), so a test can still ask whether that copy has ended.
    QString m_copy;
    bool m_left = false;
};

// Takes a number wrapped in a variant as well as a plain one. A reply without arguments gives 0.0,
// which matches neither 3.0 nor 1.0, so an error cannot pass as a rate.
double Value(const QDBusMessage& reply)
{
    const QVariant value = reply.arguments().value(0);
    return value.canConvert<QDBusVariant>() ? qvariant_cast<QDBusVariant>(value).variant().toDouble()
                                            : value.toDouble();
}

// Text for failure messages: the error's name and message, or for a good reply the types it
// carried.
QString Describe(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() + QLatin1String(": ") + reply.errorMessage()
                                                      : QStringLiteral("reply %1").arg(reply.signature());
}

} // namespace

// The tests share one copy started as a user would start it, which runs from initTestCase to
// cleanupTestCase and must survive them. Copies started by the bus belong to the single test whose
// client called for them.
class TestAutomationBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void getPutAndLookUp();
    void unknownNamesAndIdsAreErrors_data();
    void unknownNamesAndIdsAreErrors();
    void clientLettingGoEndsItsCopy_data();
    void clientLettingGoEndsItsCopy();
    void secondClientGetsSecondCopy();
    void readmeCommandPrintsTheRate();

private:
    uint CopyPid(const QString& copy);
    bool CopyEnded(const QString& copy, uint pid);

    QString m_program;
    QProcess m_userCopy;
    QList<uint> m_copyPids; // every copy the bus started, ended by cleanup if need be
};

void TestAutomationBus::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the suite runs on a private bus (dbus-run-session)");
    // The path comes from the environment. It is later compared with the registration file, so it
    // must be spelled as the program writes its own path.
    m_program = qEnvironmentVariable("MARROWTIDE_PROGRAM");
    QVERIFY2(QFile::exists(m_program), "MARROWTIDE_PROGRAM names the program");

    // The user starts the program: it registers itself for activation.
    QFile::remove(ActivationFilePath());
    // The program's output goes straight to that of the suite, where it can be read next to a
    // failed test.
    m_userCopy.setProcessChannelMode(QProcess::ForwardedChannels);
    EndWithThisSuite(m_userCopy);
    m_userCopy.start(m_program, {});
    QVERIFY(m_userCopy.waitForStarted());
    // A missing file reads as empty, so the wait goes on until the file is there with its complete
    // text. The first client may call after that, since the bus learns from this file what to
    // start.
    const auto registration = [] {
        QFile file(ActivationFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(registration(), ActivationFileText(m_program), kStartMs);
}

void TestAutomationBus::cleanupTestCase()
{
    // Normally they have ended by now. This catches copies that a failed test left behind; those
    // already gone are passed over.
    for (uint pid : m_copyPids)
        if (ProcessAlive(pid))
            ::kill(pid_t(pid), SIGTERM);
    m_userCopy.terminate();
    m_userCopy.waitForFinished(10000);
}

// Has to be called while the copy is still on the bus, because the bus can name the process of a
// living connection only. A name that has gone gives 0, which is not noted for the cleanup.
uint TestAutomationBus::CopyPid(const QString& copy)
{
    const uint pid = Bus()->servicePid(copy);
    if (pid)
        m_copyPids << pid;
    return pid;
}

// Both halves are needed: a copy leaves the bus a little before its process is gone, and one that
// hangs while shutting down would pass the first check alone.
bool TestAutomationBus::CopyEnded(const QString& copy, uint pid)
{
    return !Bus()->isServiceRegistered(copy) && !ProcessAlive(pid);
}

void TestAutomationBus::getPutAndLookUp()
{
    Client client(QStringLiteral("lookup"));
    QDBusMessage reply = client.Get("RaRate");
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(Describe(reply)));
    QCOMPARE(Value(reply), 3.0);
    const QString copy = client.Copy();
    const uint pid = CopyPid(copy);
    // The answer must come from a process the bus started, not from the user's copy that is
    // already running.
    QVERIFY(pid != 0 && pid != uint(m_userCopy.processId()));
    QCOMPARE(Value(client.Get("DecRate")), 1.0);

    // Writes are accepted and change nothing.
    reply = client.Call("org.freedesktop.DBus.Properties", "Set",
                        {QStringLiteral("Marrowtide.Application"), QStringLiteral("RaRate"),
                         QVariant::fromValue(QDBusVariant(10.0))});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(Describe(reply)));
    // The Set with 10.0 was answered without an error, yet the rate still reads 3.0.
    QCOMPARE(Value(client.Get("RaRate")), 3.0);

    // The dispatch interface: names in any letter case, then get and put by id.
    const struct {
        const char* name;
        int id;
        double value;
    } members[] = {{"RaRate", 1, 3.0}, {"raRATE", 1, 3.0}, {"decrate", 2, 1.0}, {"DECRATE", 2, 1.0}};
    // A round looks up the id, puts -7.25 under it and reads it back. For "decrate" that is id 2,
    // and the value must still be 1.0 after the put.
    for (const auto& member : members) {
        reply = client.Call("Marrowtide.Dispatch", "GetIdOfName", {QLatin1String(member.name)});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(Describe(reply)));
        QCOMPARE(reply.arguments().value(0).toInt(), member.id);
        reply = client.Call("Marrowtide.Dispatch", "PutProperty", {member.id, QVariant::fromValue(QDBusVariant(-7.25))});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(Describe(reply)));
        QCOMPARE(Value(client.Call("Marrowtide.Dispatch", "GetProperty", {member.id})), member.value);
    }
    // All of it was one copy's work.
    QCOMPARE(RunningCopies(), QStringList{copy});

    // Release is answered first and the copy ends after it, so the end is waited for.
    QVERIFY(client.Call("Marrowtide.Dispatch", "Release").type() == QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(CopyEnded(copy, pid), kStartMs);
}

void TestAutomationBus::unknownNamesAndIdsAreErrors_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("error");
    const QString unknown = QLatin1String(AutomationBus::kUnknownNameError);
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QTest::newRow("lookup of an unknown name") << "Marrowtide.Dispatch" << "GetIdOfName"
                                               << QVariantList{QStringLiteral("GuideRate")} << unknown;
    QTest::newRow("get of an unknown property") << "org.freedesktop.DBus.Properties" << "Get"
                                                << QVariantList{QStringLiteral("Marrowtide.Application"),
                                                                QStringLiteral("RaRates")}
                                                << unknown;
    // The known ids are 1 and 2, so 3 and the 0 in the next row lie just outside on both sides.
    // Both give the same error as an unknown name.
    QTest::newRow("get by an unknown id") << "Marrowtide.Dispatch" << "GetProperty" << QVariantList{3} << unknown;
    QTest::newRow("put by id 0") << "Marrowtide.Dispatch" << "PutProperty"
                                 << QVariantList{0, QVariant::fromValue(QDBusVariant(1.0))} << unknown;
    // The id is valid here, so it is the text in place of a number that must be turned down, with
    // a different error than an unknown id.
    QTest::newRow("put of a text") << "Marrowtide.Dispatch" << "PutProperty"
                                   << QVariantList{1, QVariant::fromValue(QDBusVariant(QStringLiteral("fast")))}
                                   << invalid;
    // The text "1" is not taken as the number 1: the type of the argument has to fit as well.
    QTest::newRow("wrong argument types") << "Marrowtide.Dispatch" << "GetProperty"
                                          << QVariantList{QStringLiteral("1")} << invalid;
    QTest::newRow("unknown method") << "Marrowtide.Dispatch" << "Invoke" << QVariantList{}
                                    << "org.freedesktop.DBus.Error.UnknownMethod";
}

void TestAutomationBus::unknownNamesAndIdsAreErrors()
{
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    Client client(QStringLiteral("errors"));
    // A good call comes first, because an error reply would not give the client its copy's name.
    // The faulty call then reaches a copy that is already serving.
    QVERIFY(client.Get("RaRate").type() == QDBusMessage::ReplyMessage);
    const uint pid = CopyPid(client.Copy());
    // The byte arrays made from the two texts last until the end of this statement, so the
    // pointers stay valid throughout the call.
    const QDBusMessage reply = client.Call(interface.toLatin1().constData(), member.toLatin1().constData(), args);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    // Besides the error name a client is told a readable reason.
    QVERIFY(!reply.errorMessage().isEmpty());
    // The copy still serves its client.
    QCOMPARE(Value(client.Get("DecRate")), 1.0);
    client.Leave();
    QTRY_VERIFY_WITH_TIMEOUT(CopyEnded(client.Copy(), pid), kStartMs);
}

void TestAutomationBus::clientLettingGoEndsItsCopy_data()
{
    QTest::addColumn<QString>("firstCall");
    QTest::addColumn<bool>("release");
    QTest::newRow("Release") << "Get" << true;
    QTest::newRow("leaves the bus without Release") << "Get" << false;
    // Introspection starts a copy without touching a property. Such a copy has to end with its
    // client too, or a program that merely browses the bus would leave it running.
    QTest::newRow("only looked at it, then left") << "Introspect" << false;
}

void TestAutomationBus::clientLettingGoEndsItsCopy()
{
    QFETCH(QString, firstCall);
    QFETCH(bool, release);
    Client client(QStringLiteral("lettinggo"));
    // Whichever call it is, being the first it goes to the well-known name and makes the bus start
    // a copy.
    const QDBusMessage reply = firstCall == QLatin1String("Get")
                                   ? client.Get("RaRate")
                                   : client.Call("org.freedesktop.DBus.Introspectable", "Introspect");
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(Describe(reply)));
    const QString copy = client.Copy();
    const uint pid = CopyPid(copy);
    QVERIFY(pid != 0);
    if (release)
        QCOMPARE(client.Call("Marrowtide.Dispatch", "Release").type(), QDBusMessage::ReplyMessage);
    else
        client.Leave();
    QTRY_VERIFY_WITH_TIMEOUT(CopyEnded(copy, pid), kStartMs);
    // The end of a client's copy must not take the user's one with it.
    QCOMPARE(m_userCopy.state(), QProcess::Running);
}

void TestAutomationBus::secondClientGetsSecondCopy()
{
    Client first(QStringLiteral("first"));
    Client second(QStringLiteral("second"));
    QCOMPARE(Value(first.Get("RaRate")), 3.0);
    // The first copy has given up the well-known name by now, so the bus finds no owner for it and
    // starts a second program.
    QCOMPARE(Value(second.Get("RaRate")), 3.0);
    QVERIFY(first.Copy() != second.Copy());
    const uint firstPid = CopyPid(first.Copy());
    const uint secondPid = CopyPid(second.Copy());
    const uint userPid = uint(m_userCopy.processId());
    // Three different processes: one for each client and the user's own.
    QVERIFY(firstPid != secondPid && firstPid != userPid && secondPid != userPid);

    // The user's copy keeps running and serves nothing: it is not on the bus.
    QCOMPARE(m_userCopy.state(), QProcess::Running);
    // Goes through the unique names as well, so even a bare connection of the user's copy without
    // a service name would be found.
    for (const QString& name : Bus()->registeredServiceNames().value())
        QVERIFY2(Bus()->servicePid(name) != userPid, qPrintable(name));
    // Both copies have given the name up.
    QVERIFY(!Bus()->isServiceRegistered(QLatin1String(AutomationBus::kServiceName)));

    QCOMPARE(first.Call("Marrowtide.Dispatch", "Release").type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(CopyEnded(first.Copy(), firstPid), kStartMs);
    // Checked after the first copy has ended: the second one has its own client and goes on
    // answering.
    QVERIFY(ProcessAlive(secondPid));
    QCOMPARE(Value(second.Get("DecRate")), 1.0);
    second.Leave();
    QTRY_VERIFY_WITH_TIMEOUT(CopyEnded(second.Copy(), secondPid), kStartMs);
    QCOMPARE(m_userCopy.state(), QProcess::Running);
}

// The command the README shows, run as written.
void TestAutomationBus::readmeCommandPrintsTheRate()
{
    // The path is set when the test is built, so the text checked is that of the README itself.
    QFile readme(QStringLiteral(MARROWTIDE_README));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QString command;
    while (!readme.atEnd()) {
        const QString line = QString::fromUtf8(readme.readLine()).trimmed();
        // The line was trimmed, so an indented command is found too. It has to stand on one line,
        // and if several lines match, the last one is run.
        if (line.startsWith(QLatin1String("gdbus call")))
            command = line;
    }
    QVERIFY2(!command.isEmpty(), "the README shows a gdbus call");
    QProcess shell;
    // Run through the shell so that quotes in the command are read as they would be in a terminal.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    QVERIFY(shell.waitForFinished(kStartMs));
    QCOMPARE(shell.exitCode(), 0);
    // gdbus prints the reply as a tuple with one element, hence the comma, and puts the variant in
    // angle brackets. The comparison is exact, down to the line end.
    QCOMPARE(shell.readAllStandardOutput(), QByteArray("(<3.0>,)\n"));
    // The copy it started has ended with it.
    QTRY_VERIFY_WITH_TIMEOUT(RunningCopies().isEmpty(), kStartMs);
}

// Supplies main() with an event loop, on which the waiting checks above rely while the other
// processes start and end.
QTEST_MAIN(TestAutomationBus)
#include "tst_automationbus.moc"
