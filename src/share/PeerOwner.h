#pragma once
// Who owns the other end of a TCP connection on this computer: the user id
// the kernel's socket table (/proc/net/tcp and /proc/net/tcp6) gives the
// peer's socket, found by the connection's two addresses and ports (the
// peer's socket has our peer as its local end and our local end as its
// remote one). Only a peer on this computer (and in this network
// namespace) is found; for any other, and when the tables cannot be read,
// there is no answer.
//
// Standalone: no widgets, no state; any thread. Used by the sharing
// server's TCP port to keep other users' processes out of the mount.

#include <QByteArray>
#include <QHostAddress>

#include <optional>
#include <sys/types.h>

class QAbstractSocket;

// The owner of the peer's socket of this connected socket.
std::optional<uid_t> LoopbackPeerUid(const QAbstractSocket& socket);

// The same by the connection's ends, as seen from our side: local is ours,
// peer is the other end.
std::optional<uid_t> PeerUid(const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort);

// Whether a port that serves only this user's own processes may serve
// the peer of this connected socket. A peer on this computer must be one
// of the user's processes (owner: who owns its socket, when the table
// tells); a peer from another computer reaches only a port listening on
// an address the user named beyond loopback, and is served there.
struct PeerJudgement {
    bool allowed = false;
    std::optional<uid_t> owner; // set when the peer is on this computer and its owner was found
};
PeerJudgement JudgePeer(const QAbstractSocket& socket, bool listeningOnLoopback);

// One table's text (the format of /proc/net/tcp or /proc/net/tcp6): the uid
// of the row whose local end is (address, port) and whose remote end is
// (remote, remotePort).
std::optional<uid_t> FindSocketOwner(const QByteArray& table, const QHostAddress& address, quint16 port,
                                     const QHostAddress& remote, quint16 remotePort);
