#include "share/PeerOwner.h"

#include <QAbstractSocket>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <unistd.h>

namespace {

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the kernel
// prints each 32-bit word of the address as it lies in memory, in hex.
bool ReadEnd(const QByteArray& text, QHostAddress* address, quint16* port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray hex = text.left(colon);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || value > 0xffff)
        return false;
    *port = static_cast<quint16>(value);
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    quint8 bytes[16] = {};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        const quint32 host = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &host, 4); // back to the bytes as they lay
    }
    if (hex.size() == 8) {
        quint32 network = 0;
        std::memcpy(&network, bytes, 4);
        *address = QHostAddress(qFromBigEndian(network));
    } else {
        *address = QHostAddress(bytes);
    }
    return true;
}

bool Same(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4 | QHostAddress::ConvertLocalHost);
}

} // namespace

std::optional<uid_t> FindSocketOwner(const QByteArray& table, const QHostAddress& address, quint16 port,
                                     const QHostAddress& remote, quint16 remotePort)
{
    const QList<QByteArray> rows = table.split('\n');
    for (qsizetype i = 1; i < rows.size(); ++i) { // the first row names the columns
        const QList<QByteArray> fields = rows[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        QHostAddress local, rem;
        quint16 localPort = 0, remPort = 0;
        if (!ReadEnd(fields[1], &local, &localPort) || !ReadEnd(fields[2], &rem, &remPort))
            continue;
        if (localPort != port || remPort != remotePort || !Same(local, address) || !Same(rem, remote))
            continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (ok)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> PeerUid(const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The peer's socket: its local end is our peer.
        if (const auto uid = FindSocketOwner(file.readAll(), peer, peerPort, local, localPort))
            return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> LoopbackPeerUid(const QAbstractSocket& socket)
{
    return PeerUid(socket.localAddress(), socket.localPort(), socket.peerAddress(), socket.peerPort());
}

PeerJudgement JudgePeer(const QAbstractSocket& socket, bool listeningOnLoopback)
{
    const bool thisComputer = socket.peerAddress().isLoopback()
                              || socket.peerAddress().isEqual(socket.localAddress(),
                                                              QHostAddress::ConvertV4MappedToIPv4);
    if (!thisComputer && !listeningOnLoopback)
        return {true, std::nullopt};
    const std::optional<uid_t> owner = LoopbackPeerUid(socket);
    return {owner && *owner == ::getuid(), owner};
}
