#pragma once
// The two ways into the mount initialization (the Connect page's "Init
// Mount" and an uninitialized mount found by reply handling): the dialog,
// then on "Initialize" the sequence, and what it leaves on the pages.
// User-interface thread only.

#include <QString>

class PageHost;

inline constexpr const char* kInitNeedsConnection =
    "Connect to the mount first: the initialization sends its commands to the connected mount.";

// Shows the initialization dialog with the prompt message and the unpark box
// as given; true when the user chose "Initialize" and the sequence ran.
// Refused with a message while no mount is connected.
bool RunMountInitialization(PageHost& sheet, bool unparkInitially, const QString& message);
