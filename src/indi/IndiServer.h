#pragma once
// The INDI endpoint: a TCP server (loopback unless another address is
// named) with up to a set number of clients, each a Connection. What a
// client sends goes to the device handler with the client's id; what the
// device says goes to one client or to every client that has asked for its
// properties (getProperties), so each sees the others' changes.
//
// User-interface thread only.

#include "indi/IndiConnection.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <map>

namespace indi {

class Server : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 7624;
    static constexpr int kDefaultMaxClients = 8;

    explicit Server(QObject* parent = nullptr);
    ~Server() override;

    // Opens the listening socket; false with the reason in error.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    void Close();
    bool IsListening() const { return m_server.isListening(); }
    QHostAddress Address() const { return m_server.serverAddress(); }
    quint16 Port() const { return m_server.serverPort(); }

    void SetMaxClients(int count) { m_maxClients = count < 1 ? 1 : count; }
    int MaxClients() const { return m_maxClients; }
    int ClientCount() const { return static_cast<int>(m_clients.size()); }
    // "127.0.0.1:40412", in the order they came.
    QStringList ClientNames() const;

    // Log lines: a client come, gone or dropped and why.
    void SetLogSink(std::function<void(const QString&)> sink) { m_log = std::move(sink); }

    using ClientId = quint64;
    // A client's message (its id and name with it).
    std::function<void(ClientId, const QString& who, const Message&)> onMessage;
    // A client has gone (closed or dropped).
    std::function<void(ClientId, const QString& who)> onGone;

    void SendTo(ClientId client, const QByteArray& text);
    // To every client that asked for the device's properties.
    void Broadcast(const QByteArray& text);
    // The client asked for properties: from now on it hears every change.
    void Subscribe(ClientId client);

signals:
    void ClientsChanged();

private:
    struct Client {
        Connection* connection = nullptr;
        bool subscribed = false;
    };
    void OnNewConnection();
    void Log(const QString& line) const;

    QTcpServer m_server;
    std::map<ClientId, Client> m_clients;
    ClientId m_nextId = 1;
    int m_maxClients = kDefaultMaxClients;
    std::function<void(const QString&)> m_log;
};

} // namespace indi
