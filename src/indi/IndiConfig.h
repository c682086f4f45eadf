#pragma once
// The INDI endpoint's settings ("Indi" section) and the warning owed when it
// listens beyond loopback.

#include "indi/IndiServer.h"

#include <QString>

struct IndiConfig {
    bool enabled = false;
    QString address = QStringLiteral("127.0.0.1");
    int port = indi::Server::kDefaultPort;
    int maxClients = indi::Server::kDefaultMaxClients;
    // Clients may set the mount's site and time.
    bool allowSiteAndTime = false;

    bool operator==(const IndiConfig&) const = default;
};
// "Indi/Enabled", "Indi/Address", "Indi/Port", "Indi/MaxClients", "Indi/AllowSiteAndTime".
IndiConfig ReadIndiConfig();
void WriteIndiConfig(const IndiConfig& config);
// What the user is told when the endpoint listens on another address than
// loopback; empty on loopback.
QString IndiNetworkWarning(const QString& address, int port);
