#include "indi/PeerCheck.h"

#include "share/PeerOwner.h"

#include <QTcpSocket>

namespace indi {

bool PeerAllowed(const QTcpSocket& socket, bool listeningOnLoopback)
{
    return JudgePeer(socket, listeningOnLoopback).allowed;
}

} // namespace indi
