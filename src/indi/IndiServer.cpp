#include "indi/IndiServer.h"

#include "indi/PeerCheck.h"

#include <QTcpSocket>

namespace indi {

Server::Server(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &Server::OnNewConnection);
}

Server::~Server()
{
    Close();
}

bool Server::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    Close();
    if (!m_server.listen(address, port)) {
        if (error)
            *error = QStringLiteral("INDI: cannot listen on %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(m_server.errorString());
        return false;
    }
    return true;
}

void Server::Close()
{
    m_server.close();
    auto clients = std::move(m_clients);
    m_clients.clear();
    for (auto& [id, client] : clients) {
        client.connection->disconnect(this);
        client.connection->Drop(QStringLiteral("the INDI endpoint closed"));
        client.connection->deleteLater();
        if (onGone)
            onGone(id, client.connection->Name());
    }
    if (!clients.empty())
        emit ClientsChanged();
}

void Server::Log(const QString& line) const
{
    if (m_log)
        m_log(line);
}

void Server::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const QString name = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        if (!PeerAllowed(*socket, m_server.serverAddress().isLoopback())) {
            Log(QStringLiteral("INDI client %1 refused: not one of this user's processes").arg(name));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (ClientCount() >= m_maxClients) {
            Log(QStringLiteral("INDI client %1 refused: %2 clients are served already").arg(name).arg(m_maxClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const ClientId id = m_nextId++;
        auto* connection = new Connection(socket, this);
        m_clients[id] = Client{connection, false};
        Log(QStringLiteral("INDI client %1 connected").arg(connection->Name()));
        connect(connection, &Connection::Received, this, [this, id, connection](const Message& message) {
            if (onMessage)
                onMessage(id, connection->Name(), message);
        });
        connect(connection, &Connection::Dropped, this, [this, id, connection](const QString& reason) {
            if (m_clients.erase(id) == 0)
                return;
            if (reason == QLatin1String("it closed the connection"))
                Log(QStringLiteral("INDI client %1 disconnected").arg(connection->Name()));
            else
                Log(QStringLiteral("INDI client %1 dropped: %2").arg(connection->Name(), reason));
            connection->deleteLater();
            if (onGone)
                onGone(id, connection->Name());
            emit ClientsChanged();
        });
        emit ClientsChanged();
    }
}

QStringList Server::ClientNames() const
{
    QStringList names;
    for (const auto& [id, client] : m_clients)
        names << client.connection->Name();
    return names;
}

void Server::SendTo(ClientId client, const QByteArray& text)
{
    const auto it = m_clients.find(client);
    if (it != m_clients.end())
        it->second.connection->Send(text);
}

void Server::Broadcast(const QByteArray& text)
{
    // Sending may drop a client (its queue is full), which erases it.
    std::vector<Connection*> targets;
    for (auto& [id, client] : m_clients)
        if (client.subscribed)
            targets.push_back(client.connection);
    for (Connection* connection : targets)
        connection->Send(text);
}

void Server::Subscribe(ClientId client)
{
    const auto it = m_clients.find(client);
    if (it != m_clients.end())
        it->second.subscribed = true;
}

} // namespace indi
