#pragma once
// Sharing the mount with other programs, as the application runs it: the
// settings ("Share" section), the sharing server with its virtual ports and
// TCP port, and its part in the connection (clients are served while
// connected; their moves are stopped before the connection goes).
//
// User-interface thread only.

#include "mount/SheetPage.h"
#include "share/ShareServer.h"

#include <QObject>

#include <array>
#include <QString>

class ConnectionSession;
class MountLayer;
class MountLink;

struct ShareConfig {
    static constexpr int kDefaultTcpPort = 4030;
    bool enabled = false;
    int ports = ShareServer::kDefaultPorts;
    bool tcp = false;
    QString tcpAddress = QStringLiteral("127.0.0.1");
    int tcpPort = kDefaultTcpPort;
    // Each virtual port's dialect and the TCP port's.
    std::array<ClientDialect, ShareServer::kMaxPorts> portDialects{};
    ClientDialect tcpDialect = ClientDialect::Mount;

    bool operator==(const ShareConfig&) const = default;
};
// "Share/Enabled", "Share/Ports", "Share/Tcp", "Share/TcpAddress", "Share/TcpPort",
// "Share/Dialect1".."Share/Dialect4", "Share/TcpDialect" ("Mount" or "LX200").
ShareConfig ReadShareConfig();
void WriteShareConfig(const ShareConfig& config);
// "[ADDRESS:]PORT" of the command line; false when it is not one.
bool ParseTcpEndpoint(const QString& text, QString* address, int* port);
// "WHICH=DIALECT" of the command line (WHICH 1-4 or "tcp") into config;
// false when it is not one.
bool ApplyDialectOption(const QString& text, ShareConfig* config);

class ShareHost : public QObject, public SheetPage {
    Q_OBJECT
public:
    // Clients' moves, go-tos and rate changes are claimed with the mount
    // layer's motion owner (refused under guiding, a park or a backlash
    // test; stopped by the program's park, go-to or guiding), and a
    // client's stop is reported to it, as a pad's release is.
    ShareHost(MountLink& link, ConnectionSession& session, MountLayer& mount, QObject* parent = nullptr);
    ~ShareHost() override;
    // The one of this process (the application's); null when none.
    static ShareHost* Instance();

    // Opens, reopens or closes the endpoints as config says. False when one
    // could not be opened (LastError says why); the others are served.
    bool Apply(const ShareConfig& config);
    const ShareConfig& Config() const { return m_config; }
    const QString& LastError() const { return m_lastError; }
    ShareServer& Server() { return m_server; }

    void OnConnectionUp() override { m_server.SetConnected(true); }
    void OnConnectionGoing() override { m_server.ConnectionGoing(); }

signals:
    // Endpoints or clients changed.
    void Changed();

private:
    ShareServer m_server;
    ConnectionSession& m_session;
    ShareConfig m_config;
    QString m_lastError;
};
