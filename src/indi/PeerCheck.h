#pragma once
// Which peers the INDI endpoint serves.

class QTcpSocket;

namespace indi {

// Whether the client on socket may be served. On loopback only the user's
// own processes are: the owner check of a loopback connection plugs in
// here (the owner of the peer's socket, as for the sharing TCP port).
// Until then every peer that reached the listening address is allowed.
bool PeerAllowed(const QTcpSocket& socket);

} // namespace indi
