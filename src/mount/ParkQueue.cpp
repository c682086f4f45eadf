#include "mount/ParkQueue.h"

namespace ParkQueue {

bool IsParkMotion(const QByteArray& text)
{
    // The altitude and azimuth targets, then the fixed texts.
    if (text.startsWith(":Sa") || text.startsWith(":Sz"))
        return true;
    return text == ":MS#" || text == ":KA#" || text == ":RC2#" || text == ":Me#" || text == ":Mw#";
}

} // namespace ParkQueue
