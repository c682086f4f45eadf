#pragma once
// What the program knows about the mount of the current connection, learned
// from its replies or from what the program itself sent it. It belongs to
// that connection: the link forgets it when a port opens and when the
// exchange ends, so nothing learned from one mount is applied to the next.
//
// User-interface thread only.

#include <optional>

struct MountFacts {
    // The site latitude: from a ":Gt#" reply, or the last ":St" the mount
    // confirmed (unknown while one is on its way).
    struct SiteLatitude {
        bool south = false;
        int degrees = 0;
        int minutes = 0;
        int seconds = 0;
    };
    std::optional<SiteLatitude> latitude;

    void Forget() { *this = MountFacts{}; }
};
