// The port doctor: each reason a port cannot be used gives its own text with
// its fix (a made-up system for the cases that need another user, group or
// process), and the real system for a device held by this process, a
// missing device and a mount that answers or stays silent.

#include "FakePortSystem.h"
#include "PtyPair.h"

#include "link/PortCheck.h"
#include "link/PortDoctor.h"

#include <QtTest>

#include <cerrno>
#include <future>
#include <sys/file.h>

namespace {

// The by-id constant below stands for this same adapter: facts stored under either name give this
// path as the device's real one, and the made-up processes list it among their open files.
const QString kUsb = QStringLiteral("/dev/ttyUSB0");
const QString kById = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A12345-if00-port0");
// The trailing 4 matters: a process counts as this terminal's other end when its masters entry
// holds that number.
const QString kPty = QStringLiteral("/dev/pts/4");

// The defaults are the usual serial device: owned by root, group 20, which the made-up system
// calls "dialout", and mode 0660, printed as crw-rw----. The last field is the resolved path and
// stays kUsb even when the facts are stored under kById, which is how a link is matched to the
// process holding the real device.
DeviceFacts Usb(unsigned gid = 20, unsigned mode = 0660)
{
    return {true, 0, gid, mode, kUsb};
}

// A virtual mount's pseudo-terminal: the program holds the master and,
// so that the master never sees a hang-up, its own side too.
void VirtualMount(FakePortSystem& s)
{
    s.devices[kPty] = {true, 1000, 5, 0620, kPty};
    // No masters entry is set here, so the doctor has only the open /dev/ptmx beside kPty to go
    // by. Cases that need an exact pairing add masters[50] = {4} themselves.
    s.processes[50] = {QStringLiteral("marrowtide-sim"), QStringList{"/dev/null", "/dev/ptmx", kPty}};
}

} // namespace

// Lets the enum be stored in a test data column and fetched back by its type.
Q_DECLARE_METATYPE(PortDiagnosis::Cause)

namespace {

// Answers each ":V#" the check asks with the next of answers; returns what the
// mount received.
QByteArray AnswerVersionQueries(PtyPair& mount, const QList<QByteArray>& answers)
{
    QByteArray received;
    for (const QByteArray& answer : answers) {
        const qsizetype asked = received.count(":V#");
        if (!QTest::qWaitFor([&] { return (received += mount.Receive(10)).count(":V#") > asked; }, 5000))
            break;
        mount.Send(answer);
    }
    return received;
}

} // namespace

class TestPortDoctor : public QObject {
    Q_OBJECT
private slots:
    void causes_data();
    void causes();
    void silentNamesOtherProgramsOnly();
    void openFailureKeepsTheSystemLine();
    void pseudoTerminalMastersOfThisProcess();
    void deviceHeldByThisProcess();
    void checkPortOnARealDevice();
    void checkPortNamesANoisyLine_data();
    void checkPortNamesANoisyLine();
};

// Each row gives a device, the errno of a failed open (0 when no open was tried), a function that
// arranges the made-up system, and the expected outcome. Texts are matched as substrings, so a row
// pins only the wording that matters. The "doesNotSay" list is as important as "says": it keeps
// advice for one cause out of another's text.
void TestPortDoctor::causes_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("openError");
    // Every row wraps its lambda in this exact type. A bare lambda has a type of its own, which
    // would not match the column when the row is filled.
    QTest::addColumn<std::function<void(FakePortSystem&)>>("setUp");
    QTest::addColumn<PortDiagnosis::Cause>("cause");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("doesNotSay");

    using C = PortDiagnosis::Cause;
    // The name asked for is absent from the devices, while two others are present. The expected
    // list keeps their order and its two-space indent, since the line breaks are part of the
    // substring.
    QTest::newRow("gone by-id name, others present")
        << kById << ENOENT << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.present = {QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303-if00-port0"),
                            QStringLiteral("/dev/ttyACM0")};
           })
        << C::Gone
        << QStringList{kById + " does not exist", "belongs to one adapter",
                       "Serial devices present now:\n  /dev/serial/by-id/usb-Prolific_PL2303-if00-port0\n  /dev/ttyACM0"}
        << QStringList{};
    // With error 0 the doctor has no ENOENT to go by and must notice the missing device itself.
    // The advice about by-id names must stay away, because this name is not one of them.
    QTest::newRow("gone, found missing without an open")
        << kUsb << 0 << std::function<void(FakePortSystem&)>([](FakePortSystem&) {}) << C::Gone
        << QStringList{"/dev/ttyUSB0 does not exist", "No serial devices are present now."}
        << QStringList{"by-id"};
    QTest::newRow("not a terminal")
        << kUsb << ENOTTY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) { s.devices[kUsb] = Usb(); })
        << C::NotSerial << QStringList{"/dev/ttyUSB0 is not a serial device"} << QStringList{};
    // Mode 0660 gives the group read and write, so joining the group is a real cure and the
    // usermod command is offered. Compare the 0600 row, where it would change nothing.
    QTest::newRow("permission, not in the group")
        << kUsb << EACCES << std::function<void(FakePortSystem&)>([](FakePortSystem& s) { s.devices[kUsb] = Usb(); })
        << C::Permission
        << QStringList{"belongs to the group \"dialout\" (crw-rw----)", "\"alice\" is not in the group \"dialout\"",
                       "sudo usermod -aG dialout alice", "log out and log in again"}
        << QStringList{"has been added"};
    // Same device and same EACCES as the row before, but the user database already grants group 20
    // to user 1000. The running session still lacks it, so the text must ask for a new login and
    // not repeat usermod.
    QTest::newRow("permission, granted after this session began")
        << kUsb << EACCES << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.granted = {1000, 20};
           })
        << C::Permission
        << QStringList{"has been added to \"dialout\"", "began before that", "Log out and log in again"}
        << QStringList{"usermod"};
    // No open failed here. The refusal comes only from the access check, and the advice must be
    // the same as after EACCES.
    QTest::newRow("permission found without an open (access refused)")
        << kUsb << 0 << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.canReadWrite = false;
           })
        << C::Permission << QStringList{"sudo usermod -aG dialout alice"} << QStringList{};
    // Group 0 with mode 0600 has no group bits at all, so membership cannot help and a udev rule
    // is the way out. The rule matches on the kernel name, the last part of the path: ttyUSB0.
    QTest::newRow("permission, no group access at all")
        << kUsb << EACCES << std::function<void(FakePortSystem&)>([](FakePortSystem& s) { s.devices[kUsb] = Usb(0, 0600); })
        << C::Permission << QStringList{"(crw-------)", "udev rule", "KERNEL==\"ttyUSB0\"", "MODE=\"0660\""}
        << QStringList{"usermod"};
    QTest::newRow("busy, brltty through the by-id name")
        << kById << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               // Facts are stored under the by-id name but resolve to kUsb, the path process 412
               // has open. Comparing the holder's files with the name as typed would find nobody.
               s.devices[kById] = Usb();
               s.processes[412] = {QStringLiteral("brltty"), QStringList{"/dev/null", kUsb}};
               s.processes[900] = {QStringLiteral("bash"), QStringList{"/dev/pts/1"}};
           })
        << C::Busy
        << QStringList{"in use by another program", "- brltty (process 412)", "sudo systemctl stop brltty",
                       "Braille"}
        << QStringList{"bash", "fuser"};
    QTest::newRow("busy, ModemManager")
        << kUsb << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[88] = {QStringLiteral("ModemManager"), QStringList{kUsb}};
           })
        << C::Busy << QStringList{"- ModemManager (process 88)", "sudo systemctl stop ModemManager"}
        << QStringList{};
    // The socket unit is stopped along with the service, since systemd could otherwise start gpsd
    // again at the next client.
    QTest::newRow("busy, gpsd")
        << kUsb << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[5] = {QStringLiteral("gpsd"), QStringList{kUsb}};
           })
        << C::Busy << QStringList{"- gpsd (process 5)", "sudo systemctl stop gpsd.socket gpsd"} << QStringList{};
    // A program not known as a service gets the kill advice with its own process number, and no
    // systemctl line.
    QTest::newRow("busy, another program")
        << kUsb << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[4321] = {QStringLiteral("minicom"), QStringList{kUsb}};
           })
        << C::Busy << QStringList{"- minicom (process 4321): close it, or end it with: kill 4321"}
        << QStringList{"systemctl"};
    QTest::newRow("busy, holder of another user")
        << kUsb << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               // A std::nullopt file list means the files cannot be read, which differs from an
               // empty list. Neither of these names is a known user of serial ports, so the text
               // may not suggest them and can only point to fuser.
               s.processes[1] = {QStringLiteral("systemd"), std::nullopt};
               s.processes[2] = {QStringLiteral("sshd"), std::nullopt};
           })
        << C::Busy << QStringList{"a process of another user", "sudo fuser -v /dev/ttyUSB0"}
        << QStringList{"systemd", "sshd", "services"};
    // Before, a service running as root (the usual case) was never named:
    // its open files cannot be read, so only a count of such processes was given.
    QTest::newRow("busy, services of another user named")
        << kUsb << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[1] = {QStringLiteral("systemd"), std::nullopt};
               // The files are unreadable here too, but the names are known to take serial ports,
               // so they are offered as suspects with their stop commands. The fuser line stays,
               // because a name alone does not prove who holds the device. The check against
               // "systemd" is not tripped by "systemctl", which does not contain it.
               s.processes[412] = {QStringLiteral("brltty"), std::nullopt};
               s.processes[530] = {QStringLiteral("ModemManager"), std::nullopt};
           })
        << C::Busy
        << QStringList{"a process of another user", "- brltty (process 412): brltty (a Braille display driver)",
                       "sudo systemctl stop brltty", "- ModemManager (process 530)",
                       "sudo systemctl stop ModemManager", "sudo fuser -v /dev/ttyUSB0"}
        << QStringList{"systemd"};
    // Before, a device this program itself held was said to be "in use by
    // another program", then the holder named was this program.
    QTest::newRow("busy, held only by this program")
        << kUsb << EBUSY << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[777] = {QStringLiteral("marrowtide"), QStringList{kUsb}};
               // An unreadable brltty would be a suspect in the rows above. Here process 777, this
               // program, is a proven holder and explains the refusal, so no suspect may be named.
               s.processes[1] = {QStringLiteral("brltty"), std::nullopt};
           })
        << C::Busy << QStringList{"/dev/ttyUSB0 is already open in this program (process 777)", "Disconnect"}
        << QStringList{"another program", "brltty", "kill"};
    QTest::newRow("held, found without an open")
        << kUsb << 0 << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[412] = {QStringLiteral("brltty"), QStringList{kUsb}};
           })
        << C::Busy << QStringList{"- brltty (process 412)"} << QStringList{};
    // Before, the program at the other end of a pseudo-terminal (which
    // keeps the device open by design) was taken for a program in the way,
    // to be ended with kill.
    QTest::newRow("pseudo-terminal's own end is not in the way")
        << kPty << 0 << std::function<void(FakePortSystem&)>([](FakePortSystem& s) { VirtualMount(s); })
        << C::None << QStringList{} << QStringList{"marrowtide-sim"};
    // EWOULDBLOCK is what a non-blocking lock gives when someone else has it, and it must lead to
    // Busy just as EBUSY does. The dash in "- marrowtide-sim" tells a list entry from the sentence
    // that names the other end, so the program may be mentioned but not listed as a holder.
    QTest::newRow("pseudo-terminal held by another program")
        << kPty << EWOULDBLOCK << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               VirtualMount(s);
               s.processes[60] = {QStringLiteral("minicom"), QStringList{kPty}};
           })
        << C::Busy
        << QStringList{"It is held by:\n- minicom (process 60): close it, or end it with: kill 60",
                       "/dev/pts/4 is a pseudo-terminal; its other end is marrowtide-sim (process 50)"}
        << QStringList{"kill 50", "- marrowtide-sim"};
    // Before, any program with a pseudo-terminal master open counted as the
    // device's other end: screen (masters of its own windows) on the virtual
    // mount's line was said to answer for the mount, not named as in the way.
    QTest::newRow("pseudo-terminal held by a program serving other terminals")
        << kPty << EWOULDBLOCK << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               VirtualMount(s);
               // The terminal is /dev/pts/4, so a master serving 4 makes process 50 its other end.
               // Process 61 serves 7 and 9, which leaves its open kPty as an ordinary hold, and it
               // is listed with kill 61.
               s.masters[50] = {4};
               s.processes[61] = {QStringLiteral("screen"), QStringList{"/dev/ptmx", "/dev/ptmx", kPty}};
               s.masters[61] = {7, 9};
           })
        << C::Busy
        << QStringList{"It is held by:\n- screen (process 61): close it, or end it with: kill 61",
                       "/dev/pts/4 is a pseudo-terminal; its other end is marrowtide-sim (process 50)"}
        << QStringList{"other end is screen", "kill 50"};
    // An open /dev/ptmx means something only when the device examined is itself a pseudo-terminal.
    // For a USB adapter the same process is a plain holder.
    QTest::newRow("serial device held by a program with terminals of its own")
        << kUsb << 0 << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[70] = {QStringLiteral("tmux: server"), QStringList{"/dev/ptmx", "/dev/pts/4", kUsb}};
           })
        << C::Busy << QStringList{"- tmux: server (process 70): close it, or end it with: kill 70"}
        << QStringList{"other end", "pseudo-terminal"};
    QTest::newRow("pseudo-terminal held by this program")
        << kPty << EWOULDBLOCK << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               VirtualMount(s);
               s.processes[777] = {QStringLiteral("marrowtide"), QStringList{kPty}};
           })
        << C::Busy << QStringList{"/dev/pts/4 is already open in this program (process 777)"}
        << QStringList{"another program", "kill"};
    // This program holds the device here as well, yet the cause is None: with no failed open, its
    // own hold is simply a working connection. The same hold after EBUSY is reported as Busy in an
    // earlier row.
    QTest::newRow("nothing wrong")
        << kUsb << 0 << std::function<void(FakePortSystem&)>([](FakePortSystem& s) {
               s.devices[kUsb] = Usb();
               s.processes[777] = {QStringLiteral("marrowtide"), QStringList{kUsb}};
           })
        << C::None << QStringList{} << QStringList{"marrowtide"};
}

void TestPortDoctor::causes()
{
    QFETCH(QString, device);
    QFETCH(int, openError);
    QFETCH(std::function<void(FakePortSystem&)>, setUp);
    QFETCH(PortDiagnosis::Cause, cause);
    QFETCH(QStringList, says);
    QFETCH(QStringList, doesNotSay);
    FakePortSystem system;
    // The system has to be arranged before Examine runs. A row that sets nothing up leaves it
    // without the device.
    setUp(system);
    const PortDiagnosis diagnosis = PortDoctor(system).Examine(device, openError);
    QCOMPARE(diagnosis.cause, cause);
    // An empty list checks nothing, so rows expecting None rely on the cause and on the texts that
    // must be absent. The full text is printed on failure, because a bare "false" would not show
    // which wording changed.
    for (const QString& text : says)
        QVERIFY2(diagnosis.text.contains(text), qPrintable(diagnosis.text + "\n-- lacks: " + text));
    for (const QString& text : doesNotSay)
        QVERIFY2(!diagnosis.text.contains(text), qPrintable(diagnosis.text + "\n-- should not say: " + text));
}

// Silent is asked for after a successful open, when the mount gave no reply, so this program's own
// hold is expected and must never be listed as a culprit.
void TestPortDoctor::silentNamesOtherProgramsOnly()
{
    FakePortSystem system;
    system.devices[kUsb] = Usb();
    system.processes[777] = {QStringLiteral("marrowtide"), QStringList{kUsb}};
    // One doctor serves the whole test while the system under it changes. Each call must therefore
    // look at the system afresh; a doctor that kept its first findings would miss gpsd and the
    // virtual mount added later.
    const PortDoctor doctor(system);
    PortDiagnosis silent = doctor.Silent(kUsb);
    QCOMPARE(silent.cause, PortDiagnosis::Cause::Silent);
    QVERIFY(silent.text.contains(QStringLiteral("opened, but the mount did not answer")));
    QVERIFY(silent.text.contains(QStringLiteral("power")));
    QVERIFY(silent.text.contains(QStringLiteral("cable")));
    QVERIFY(!silent.text.contains(QStringLiteral("Other programs")));

    // Without exclusive use (no lock), another program can share the line.
    system.processes[412] = {QStringLiteral("gpsd"), QStringList{kUsb}};
    silent = doctor.Silent(kUsb);
    QVERIFY(silent.text.contains(QStringLiteral("Other programs have the device open:\n- gpsd (process 412)")));
    QVERIFY(!silent.text.contains(QStringLiteral("marrowtide")));

    // A silent virtual mount: named as the other end, not as a program to end.
    VirtualMount(system);
    silent = doctor.Silent(kPty);
    QVERIFY2(silent.text.contains(QStringLiteral("its other end is marrowtide-sim (process 50), which keeps the "
                                                 "device open by design: that program answers for the mount.")),
             qPrintable(silent.text));
    // The gpsd process is still present but holds kUsb only, so asking about kPty must not bring
    // it up.
    QVERIFY(!silent.text.contains(QStringLiteral("Other programs")));
    QVERIFY(!silent.text.contains(QStringLiteral("kill")));
    // A terminal program on that line is another program, not its other end.
    system.masters[50] = {4};
    system.processes[61] = {QStringLiteral("screen"), QStringList{"/dev/ptmx", kPty}};
    // Both processes have /dev/ptmx and kPty open, so the file lists cannot tell them apart. Only
    // the numbers do: 4 matches /dev/pts/4, 7 does not.
    system.masters[61] = {7};
    silent = doctor.Silent(kPty);
    QVERIFY2(silent.text.contains(QStringLiteral("Other programs have the device open:\n- screen (process 61)")),
             qPrintable(silent.text));
    QVERIFY(!silent.text.contains(QStringLiteral("other end is screen")));
    QVERIFY(silent.text.contains(QStringLiteral("its other end is marrowtide-sim (process 50)")));
}

void TestPortDoctor::pseudoTerminalMastersOfThisProcess()
{
    // The system says which pseudo-terminal each master this process holds serves.
    PtyPair first;
    // Two pairs are open at once so that an answer giving just one master of the process, or the
    // same number twice, fails.
    PtyPair second;
    QVERIFY(first.IsValid() && second.IsValid());
    const auto masters = SystemPortView().PseudoTerminalMasters(::getpid());
    if (!masters)
        QSKIP("This system does not give a pseudo-terminal master's tty-index.");
    for (const PtyPair* pty : {&first, &second}) {
        // The number is the last part of the path: "/dev/pts/7" gives "7", then 7. The masters may
        // include others this process holds, so the test looks for membership and not for an equal
        // list.
        const int number = pty->slavePath().section(QLatin1Char('/'), -1).toInt();
        QVERIFY2(std::find(masters->begin(), masters->end(), number) != masters->end(), qPrintable(pty->slavePath()));
    }
}

// The first line of the system's message is kept, the rest is dropped, and the diagnosis follows
// after a blank line. Here "To use this device, ..." gives way to the doctor's own advice, so the
// user does not read two sets of instructions.
void TestPortDoctor::openFailureKeepsTheSystemLine()
{
    FakePortSystem system;
    system.devices[kUsb] = Usb();
    const PortDoctor doctor(system);
    const QString systemMessage = QStringLiteral("/dev/ttyUSB0 (open): Permission denied\nTo use this device, ...");
    const QString text = doctor.OpenFailureText(kUsb, EACCES, systemMessage);
    QVERIFY(text.startsWith(QStringLiteral("/dev/ttyUSB0 (open): Permission denied\n\nYou may not use")));
    QVERIFY(!text.contains(QStringLiteral("To use this device")));
    // A cause the doctor cannot name: the system's message as it came.
    QCOMPARE(doctor.OpenFailureText(kUsb, EIO, systemMessage), systemMessage);
}

void TestPortDoctor::deviceHeldByThisProcess()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, which could
    // otherwise bring it hang-up signals.
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    // A flock lock belongs to the open file description, not to the process. The separate open
    // made by CheckPort below is therefore refused even though the same process holds the lock.
    // The descriptor must stay open until that check is over.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const SystemPortView system;
    const PortDoctor doctor(system);
    // The test looks for its own entry among the holders and does not demand that it be the only
    // one.
    const auto holders = doctor.Holders(pty.slavePath());
    QVERIFY(std::find(holders.begin(), holders.end(), PortHolder{int(::getpid()), system.ProcessName(::getpid())})
            != holders.end());

    // The check opens the device as a connection does: refused, and says who holds it.
    const PortCheckResult result = CheckPort(pty.slavePath(), system, 500);
    // Exit code 3 stands for a device that cannot be used, the same as for a missing one in the
    // next test. A silent mount gives 1 and an answering one 0.
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.report.contains(QStringLiteral("is already open in this program (process %1)").arg(::getpid())),
             qPrintable(result.report));
    ::close(fd);
}

void TestPortDoctor::checkPortOnARealDevice()
{
    const SystemPortView system;
    // Gone.
    const QString missing = QStringLiteral("/dev/serial/by-id/usb-Nobody_Nothing_0000-if00-port0");
    PortCheckResult result = CheckPort(missing, system, 500);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.report.contains(missing + QStringLiteral(" does not exist")), qPrintable(result.report));

    // Silent: nobody answers on the other side.
    PtyPair quiet;
    QVERIFY(quiet.IsValid());
    result = CheckPort(quiet.slavePath(), system, 300);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.report.contains(QStringLiteral("opened, but the mount did not answer")), qPrintable(result.report));
    QVERIFY(quiet.Receive(100).contains(":V#"));

    // Answering: the mount replies to ":V#" with its firmware letter.
    PtyPair mount;
    QVERIFY(mount.IsValid());
    auto check = std::async(std::launch::async, [&] { return CheckPort(mount.slavePath(), system, 5000); });
    QCOMPARE(AnswerVersionQueries(mount, {"G#", "G#", "G#"}), QByteArray("#:V#:V#:V#"));
    result = check.get();
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.report, mount.slavePath() + QStringLiteral(": the mount answered \":V#\" with \"G#\".\n"));
}

// Before, stray bytes before the version ("\xff\xb8G#") were printed as they
// came and the check ended with 0, as for a sound line.
void TestPortDoctor::checkPortNamesANoisyLine_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");
    QTest::newRow("sound line") << QList<QByteArray>{"G#", "G#", "G#"} << 0 << QStringList{"with \"G#\""};
    QTest::newRow("stray bytes each time")
        << QList<QByteArray>{"\xff\xb8G#", "\x05 M\xffG#", "\x12\xb5\xd7G#"} << 4
        << QStringList{"carry stray bytes", "\"%FF%B8G#\"", "\"%05 M%FFG#\"", "line to the mount is noisy",
                       "9600 baud", "cable", "adapter", "other program"};
    QTest::newRow("printable strays: the answers differ") << QList<QByteArray>{"RTG#", "G#", "G#"} << 4
                                                           << QStringList{"\"RTG#\"", "noisy"};
    QTest::newRow("one stray answer among good ones") << QList<QByteArray>{"G#", "\xf3G#", "G#"} << 4
                                                       << QStringList{"\"%F3G#\""};
}

void TestPortDoctor::checkPortNamesANoisyLine()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    const SystemPortView system;
    PtyPair mount;
    QVERIFY(mount.IsValid());
    auto check = std::async(std::launch::async, [&] { return CheckPort(mount.slavePath(), system, 5000); });
    AnswerVersionQueries(mount, answers);
    const PortCheckResult result = check.get();
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.report));
    for (const QString& text : says)
        QVERIFY2(result.report.contains(text), qPrintable(result.report + "\n-- lacks: " + text));
    // Nothing but printable text reaches the terminal.
    for (QChar c : result.report)
        QVERIFY2(c == QLatin1Char('\n') || (c.unicode() >= 0x20 && c.unicode() < 0x7f), qPrintable(result.report));
}

// Runs with a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestPortDoctor)
#include "tst_portdoctor.moc"
