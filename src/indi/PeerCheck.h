#pragma once
// Which peers the INDI endpoint serves.

class QTcpSocket;

namespace indi {

// Whether the client on socket may be served. On this computer only the
// user's own processes are (the owner of the peer's socket in the kernel's
// socket table, as for the sharing TCP port); a client from another
// computer reaches only an address the user named beyond loopback.
bool PeerAllowed(const QTcpSocket& socket, bool listeningOnLoopback);

} // namespace indi
