// Opening, configuring and closing the serial device, and the reasons a
// failed open gives the user.

#include "PtyPair.h"
#include "link/MountLink.h"
#include "link/PortDevices.h"
#include "link/SerialPort.h"

#include <QtTest>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <thread>
#include <termios.h>
#include <unistd.h>

// Exercises the serial port at two levels, with real device nodes and pseudo-terminals from
// PtyPair. CSerialPort reports a failed open by throwing CSerialException, while MountLink returns
// false and keeps the text in LastOpenError. The tests share the QSettings store: initTestCase
// names it once and init empties it before each test, so a stored rate or device does not reach
// the next one. The last test adds a writer thread to check a write against closes and opens.
class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A default-constructed QSettings finds its store by these names, so they must be set
        // before init first runs.
        QCoreApplication::setOrganizationName("Veradune-Works");
        QCoreApplication::setApplicationName("Marrowtide");
    }
    void init() { QSettings().clear(); }

    void deviceMapping()
    {
        // Without a stored device, port n maps to ttyUSB(n-1): 1 gives ttyUSB0 and 10 gives
        // ttyUSB9. Numbers outside 1 to 10 give an empty name.
        QCOMPARE(DeviceForPort(1), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(DeviceForPort(10), QStringLiteral("/dev/ttyUSB9"));
        QCOMPARE(DeviceForPort(0), QString());
        QCOMPARE(DeviceForPort(11), QString());
        StoreDeviceForPort(2, "/dev/serial/by-id/usb-mount");
        QCOMPARE(QSettings().value("Comm/Device2").toString(), QStringLiteral("/dev/serial/by-id/usb-mount"));
        QCOMPARE(DeviceForPort(2), QStringLiteral("/dev/serial/by-id/usb-mount"));
        QVERIFY(ApplyDeviceOption("2=/tmp/sim"));
        QCOMPARE(DeviceForPort(2), QStringLiteral("/tmp/sim")); // the run's override wins
        // An empty device removes the override. The stored device shows again, because the
        // override hid it without replacing it.
        SetDeviceOverride(2, QString());
        QCOMPARE(DeviceForPort(2), QStringLiteral("/dev/serial/by-id/usb-mount"));
    }

    void malformedDeviceOptions_data()
    {
        QTest::addColumn<QString>("option");
        // The accepted form is number=path with a number from 1 to 10; each row breaks one part of
        // it.
        QTest::newRow("no equals") << "1/dev/x";
        QTest::newRow("no path") << "1=";
        QTest::newRow("no number") << "=/dev/x";
        QTest::newRow("port 0") << "0=/dev/x";
        QTest::newRow("port 11") << "11=/dev/x";
        QTest::newRow("not a number") << "a=/dev/x";
    }
    void malformedDeviceOptions()
    {
        QFETCH(QString, option);
        QVERIFY(!ApplyDeviceOption(option));
    }

    void failedOpens_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("error");
        QTemporaryDir dir;
        QTest::newRow("missing") << "/dev/marrowtide-no-such-device" << ENOENT;
        // /dev/null can be opened, but it has no terminal settings, so the failure comes from a
        // terminal call and not from the open.
        QTest::newRow("not a terminal") << "/dev/null" << ENOTTY;
    }
    void failedOpens()
    {
        QFETCH(QString, device);
        QFETCH(int, error);
        CSerialPort port;
        try {
            termios config{};
            CSerialPort::ReadDefaultConfig(device, config);
            port.OpenPort(device, 9600, CSerialPort::Parity::None, 8, CSerialPort::StopBits::One,
                          CSerialPort::FlowControl::XonXoff);
            // Reached only if neither call above threw.
            QFAIL("opened");
        } catch (const CSerialException& e) {
            QCOMPARE(e.error(), error);
            QVERIFY(e.UserMessage().contains(device));
            char text[8];
            // Preset to a non-zero value so that the check for 0 proves the call wrote it.
            unsigned context = 7;
            QVERIFY(e.GetErrorMessage(text, sizeof text, &context));
            QCOMPARE(context, 0u);
            // Eight bytes hold seven characters and the terminating null.
            QCOMPARE(int(strlen(text)), 7); // truncated to the buffer
        }
        QVERIFY(!port.IsOpen());

        // The same device one level up: the failure must arrive as a false return and a text, not
        // as an exception.
        MountLink link;
        QVERIFY(!link.OpenMountDevice(device));
        QVERIFY(link.LastOpenError().contains(device));
        QVERIFY(!link.IsPortOpen());
    }

    void regularFileIsNotATerminal()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("file");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        MountLink link;
        QVERIFY(!link.OpenMountDevice(path));
        // Compared with this system's own strerror text, so the check does not depend on the
        // language of the messages.
        QVERIFY(link.LastOpenError().contains(QString::fromLocal8Bit(strerror(ENOTTY))));
    }

    void portZeroOpensNothing()
    {
        MountLink link;
        QVERIFY(!link.OpenMountPort(0));
        QVERIFY(!link.IsPortOpen());
        // Closing reports false when no port was open.
        QVERIFY(!link.CloseMountPort());
    }

    void busyDeviceIsRefused()
    {
        // Declared before the links so that it is destroyed after them.
        PtyPair pty;
        MountLink first, second;
        QVERIFY(first.OpenMountDevice(pty.slavePath()));
        QVERIFY(!second.OpenMountDevice(pty.slavePath()));
        QVERIFY(!second.LastOpenError().isEmpty());
        QVERIFY(first.CloseMountPort());
        QVERIFY(second.OpenMountDevice(pty.slavePath())); // free again
    }

    void permissionDeniedExplainsAccess()
    {
        // Built by hand, so the wording can be checked even where no open would be refused.
        const CSerialException e(EACCES, "/dev/ttyUSB0", "open");
        QVERIFY(e.UserMessage().contains("/dev/ttyUSB0"));
        QVERIFY(e.UserMessage().contains("dialout"));
        if (::geteuid() == 0)
            return; // root opens anything; the message is all that can be checked here
        PtyPair pty;
        // The owner keeps read access only, so an open that also asks for writing is refused.
        QFile::setPermissions(pty.slavePath(), QFileDevice::ReadOwner);
        MountLink link;
        QVERIFY(!link.OpenMountDevice(pty.slavePath()));
        QVERIFY(link.LastOpenError().contains("dialout"));
    }

    // Whatever rate is stored, the line ends at 9600 8N1 with XON/XOFF.
    void lineSettings()
    {
        QSettings().setValue("Comm/Rate", 4800);
        PtyPair pty;
        MountLink link;
        QVERIFY(link.OpenMountPort(0) == false);
        QVERIFY(link.OpenMountDevice(pty.slavePath()));
        // Terminal settings belong to the device, not to the descriptor, so a second descriptor
        // sees what the link set. O_NOCTTY keeps the terminal from becoming the controlling one,
        // and O_NONBLOCK keeps the open from waiting for a carrier.
        const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        // Exclusive use refuses a second open of the terminal, except for root.
        termios tio{};
        if (fd >= 0) {
            QCOMPARE(::tcgetattr(fd, &tio), 0);
            ::close(fd);
        } else {
            QCOMPARE(errno, EBUSY);
            termios config{};
            // The second open was refused, so the settings are read through the link's own port
            // instead.
            link.Port().ReadDeviceConfig(config);
            tio = config;
        }
        QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
        QCOMPARE(cfgetispeed(&tio), speed_t(B9600));
        // CSIZE is a field of several bits, so it is masked out and compared whole.
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
        // 0x11 and 0x13 are the standard XON and XOFF characters.
        QCOMPARE(int(tio.c_cc[VSTART]), 0x11);
        QCOMPARE(int(tio.c_cc[VSTOP]), 0x13);
        // With VMIN and VTIME both 0 a read returns at once with whatever has arrived, possibly
        // nothing; readWithNothingReturnsAtOnce relies on this.
        QCOMPARE(int(tio.c_cc[VMIN]), 0);
        QCOMPARE(int(tio.c_cc[VTIME]), 0);
        // In canonical mode input would be held until a newline, but this protocol ends its
        // messages with '#'.
        QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
    }

    void textInTheRateSettingFallsBack()
    {
        QSettings().setValue("Comm/Rate", "fast");
        PtyPair pty;
        MountLink link;
        QVERIFY(link.OpenMountDevice(pty.slavePath()));
    }

    void readWithNothingReturnsAtOnce()
    {
        PtyPair pty;
        CSerialPort port;
        port.OpenPort(pty.slavePath(), 9600, CSerialPort::Parity::None, 8, CSerialPort::StopBits::One,
                      CSerialPort::FlowControl::XonXoff);
        char buffer[16];
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.ReadBytes(buffer, sizeof buffer), 0);
        QVERIFY(t.elapsed() < 500); // generous: "at once", not a timing figure
        pty.Send("ab");
        int got = 0;
        // Since a read does not wait, the test polls until one returns something; got carries the
        // byte count out of the lambda.
        QVERIFY(QTest::qWaitFor([&] { return (got = port.ReadBytes(buffer, sizeof buffer)) != 0; }, 10000));
        QCOMPARE(QByteArray(buffer, got), QByteArray("ab"));
        port.ClosePort();
        port.ClosePort(); // closing twice is harmless
        QVERIFY(!port.IsOpen());
    }

    // Regression: a write that failed while the port was closed and opened
    // on another device read the device name as it was being replaced (a
    // crash seen once, reporting EBADF). A write racing closes and opens
    // either goes out whole or fails cleanly, naming one of the devices.
    void writeRacingCloseAndOpenFailsCleanly()
    {
        PtyPair first;
        PtyPair second;
        QVERIFY(first.IsValid() && second.IsValid());
        QVERIFY(first.WatchProgramSide() && second.WatchProgramSide()); // no hang-up between opens
        const QStringList devices{first.slavePath(), second.slavePath()};
        CSerialPort port;
        const auto open = [&](int which) {
            port.OpenPort(devices[which], 9600, CSerialPort::Parity::None, 8, CSerialPort::StopBits::One,
                          CSerialPort::FlowControl::XonXoff);
        };
        open(0);
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
        std::atomic<int> failed{0};
        std::atomic<int> misnamed{0};
        // The thread only counts. A failed QVERIFY or QCOMPARE would return from the lambda and
        // not from the test, so the checks wait until after the join.
        std::thread writer([&] {
            while (!stop.load()) {
                try {
                    port.WriteBytes(":GR#", 4);
                    ++written;
                } catch (const CSerialException& e) {
                    // Failing is allowed here, since the port may be closed at that moment; what
                    // matters is what the exception says.
                    ++failed;
                    if (!devices.contains(e.device()) || e.operation() != QStringLiteral("write"))
                        ++misnamed;
                }
            }
        });
        // Collected per device for the last check, which rebuilds size/4 copies of the 4-byte
        // command. Ten bytes would give two copies, eight bytes, and so fail.
        QByteArray received[2];
        for (int round = 0; round < 300; ++round) {
            port.ClosePort();
            // Even rounds open the first device and odd rounds the second, so from round 1 on
            // every reopen changes the device name.
            open(round % 2);
            received[0] += first.Receive(); // keep the lines from filling
            received[1] += second.Receive();
        }
        // Must come before the join, or the writer would never leave its loop.
        stop.store(true);
        writer.join();
        port.ClosePort();
        received[0] += first.Receive(50);
        received[1] += second.Receive(50);
        // The counts depend on thread timing, so they are logged and not checked.
        qInfo("%d writes went out, %d failed against a close", written.load(), failed.load());
        QCOMPARE(misnamed.load(), 0);
        // Whatever reached a device arrived whole, never cut by a close.
        for (const QByteArray& bytes : received)
            QCOMPARE(bytes, QByteArray(":GR#").repeated(bytes.size() / 4));
    }
};

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
