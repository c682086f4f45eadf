// Who owns the other end of a TCP connection: rows of the kernel's socket
// table read by their two ends, and a real connection from another user.

#include "share/PeerOwner.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

class TestPeerOwner : public QObject {
    Q_OBJECT
private slots:
    void tableRows_data();
    void tableRows();
    void ownConnectionIsOurs();
    void anotherUsersConnectionIsTheirs();
};

namespace {

// Rows as /proc/net/tcp and /proc/net/tcp6 print them.
const QByteArray kTable4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:0FBE 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:D2F0 0100007F:0FBE 01 00000000:00000000 00:00000000 00000000 65534        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:0FBE 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1\n";
const QByteArray kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:C350 00000000000000000000000001000000:0FBE 01 00000000:00000000 00:00000000 00000000  1000        0 4 1 0 20 4 30 10 -1\n"
    "   1: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:0FBE 01 00000000:00000000 00:00000000 00000000  1001        0 5 1 0 20 4 30 10 -1\n";

} // namespace

void TestPeerOwner::tableRows_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<int>("remotePort");
    QTest::addColumn<int>("uid"); // -1: none
    // 0x0FBE is 4030, 0xD2F0 is 54000.
    QTest::newRow("client's row") << kTable4 << "127.0.0.1" << 54000 << "127.0.0.1" << 4030 << 65534;
    QTest::newRow("server's own row") << kTable4 << "127.0.0.1" << 4030 << "127.0.0.1" << 54000 << 0;
    QTest::newRow("no such connection") << kTable4 << "127.0.0.1" << 54001 << "127.0.0.1" << 4030 << -1;
    QTest::newRow("listening row is no peer") << kTable4 << "127.0.0.1" << 4030 << "0.0.0.0" << 1 << -1;
    QTest::newRow("IPv6 loopback") << kTable6 << "::1" << 50000 << "::1" << 4030 << 1000;
    QTest::newRow("IPv4 seen through IPv6") << kTable6 << "127.0.0.1" << 50001 << "127.0.0.1" << 4030 << 1001;
    QTest::newRow("empty table") << QByteArray() << "127.0.0.1" << 54000 << "127.0.0.1" << 4030 << -1;
    QTest::newRow("garbage") << QByteArray("x\n 1: zz:zz yy:yy 01 a b c d\n") << "127.0.0.1" << 54000 << "127.0.0.1"
                             << 4030 << -1;
}

void TestPeerOwner::tableRows()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, remote);
    QFETCH(int, remotePort);
    QFETCH(int, uid);
    const std::optional<uid_t> owner = FindSocketOwner(table, QHostAddress(address), static_cast<quint16>(port),
                                                       QHostAddress(remote), static_cast<quint16>(remotePort));
    QCOMPARE(owner ? static_cast<int>(*owner) : -1, uid);
}

void TestPeerOwner::ownConnectionIsOurs()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(2000));
    QVERIFY(server.waitForNewConnection(2000));
    QTcpSocket* accepted = server.nextPendingConnection();
    const std::optional<uid_t> owner = LoopbackPeerUid(*accepted);
    QVERIFY(owner);
    QCOMPARE(*owner, ::getuid());
}

void TestPeerOwner::anotherUsersConnectionIsTheirs()
{
    if (::getuid() != 0)
        QSKIP("needs root to connect as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QProcess other;
    other.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                             QStringLiteral("socat"), QStringLiteral("-T3"), QStringLiteral("STDIO"),
                                             QStringLiteral("TCP:127.0.0.1:%1").arg(server.serverPort())});
    QVERIFY(other.waitForStarted(3000));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* accepted = server.nextPendingConnection();
    const std::optional<uid_t> owner = LoopbackPeerUid(*accepted);
    accepted->abort();
    other.kill();
    other.waitForFinished(3000);
    QVERIFY(owner);
    QCOMPARE(*owner, static_cast<uid_t>(65534));
}

QTEST_GUILESS_MAIN(TestPeerOwner)
#include "tst_peerowner.moc"
