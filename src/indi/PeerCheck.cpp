#include "indi/PeerCheck.h"

namespace indi {

bool PeerAllowed(const QTcpSocket& socket)
{
    // The loopback owner check plugs in here.
    (void)socket;
    return true;
}

} // namespace indi
