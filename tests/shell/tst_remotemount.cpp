// A mount on another computer: the serial line served over TCP there (here
// a socat standing in for ser2net, on loopback), and a socat pseudo-terminal
// here that the program opens as its port. The connect sequence and the
// first poll must go through the hop as over a local line.

#include "AppRig.h"
#include "EndsWithSuite.h"
#include "SimHarness.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

using simtest::SimProcess;

// Starts a socat with the given addresses; ends it on destruction.
struct Socat {
    explicit Socat(const QStringList& addresses)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        EndWithThisSuite(process);
        process.start(QStringLiteral("socat"), addresses);
        started = process.waitForStarted(3000);
    }
    ~Socat()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }
    QProcess process;
    bool started = false;
};

} // namespace

class TestRemoteMount : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSettingsStore(); }
    void connectThroughATcpHop();
};

void TestRemoteMount::connectThroughATcpHop()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    if (!SimProcess::IsAvailable())
        QSKIP("the virtual mount is not built");
    SimProcess sim;
    QVERIFY2(sim.IsServing(), "the virtual mount did not start");

    // The observatory's side: the mount's line served on a TCP port. A port
    // taken by something else makes socat end at once; try the next.
    std::unique_ptr<Socat> server;
    int port = 0;
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
        port = 20000 + (static_cast<int>(getpid()) * 7 + attempt * 131) % 30000;
        auto candidate = std::make_unique<Socat>(QStringList{
            QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
            QStringLiteral("FILE:%1,raw,echo=0").arg(sim.Device())});
        if (candidate->started && !candidate->process.waitForFinished(300))
            server = std::move(candidate);
    }
    QVERIFY2(server, "no free TCP port for the serving side");

    // The desk's side: a pseudo-terminal linked where --device points.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyRemoteMount"));
    Socat client(QStringList{QStringLiteral("PTY,link=%1,raw,echo=0").arg(link),
                             QStringLiteral("TCP:127.0.0.1:%1").arg(port)});
    QVERIFY(client.started);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 5000);

    AppRig rig;
    SetDeviceOverride(1, link);
    rig.page().OnConnect();
    QVERIFY2(rig.sheet().IsConnected(), qPrintable(rig.boxes.Texts().join(QLatin1Char('\n'))));
    QTRY_VERIFY_WITH_TIMEOUT(rig.sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^RA = \\d\\d \\d\\d \\d\\d\\.\\d$")).match(rig.sheet().PaneText(0)).hasMatch(),
        5000);
    QVERIFY(sim.Received().startsWith("#:U#:V#"));
    QVERIFY(!rig.page().FirmwareVersion().isEmpty());
}

QTEST_MAIN(TestRemoteMount)
#include "tst_remotemount.moc"
