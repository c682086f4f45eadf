/*
 * Passes commands from virtual ports and TCP sockets to the mount's engine and hands each reply
 * back to the client that asked. Both kinds of endpoint end in the same three calls, AddClient(),
 * ClientBytes() and RemoveClient(), and after that a client is known only by its id. ClientBytes()
 * cuts the bytes into commands and OnCommand() decides whether each is refused, written at once as
 * a stop, or queued; OnReply() finds the client again by id. The move and stop bits kept per
 * client let the server stop what a client left running, which works only while m_connected is
 * still true.
 */
#include "share/ShareServer.h"

#include "link/CommandEngine.h"
#include "link/CommandLog.h"
#include "share/VirtualPort.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// One virtual port and the client on it; client 0 means nobody, as ids start at 1. The slots are
// held by pointer, so the port's address stays valid in the client's send function while m_ports
// grows.
struct ShareServer::PortSlot {
    VirtualPort port;
    uint32_t client = 0;
    int number = 0;
};

ShareServer::ShareServer(CommandEngine& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
    m_engine.SetClientReplyHandler([this](const MountReplyEvent& reply) { OnReply(reply); });
    m_pollTimer.setInterval(kPollPeriodMs);
    // Neither timer runs yet: OpenPorts() starts the polling, and a stop that has to wait starts
    // the other.
    connect(&m_pollTimer, &QTimer::timeout, this, &ShareServer::PollPorts);
    m_stopTimer.setInterval(kPollPeriodMs);
    connect(&m_stopTimer, &QTimer::timeout, this, &ShareServer::WriteDueStops);
    m_clock.start();
}

ShareServer::~ShareServer()
{
    // Clients go first, while the engine can still write their stops. The handler captures this
    // object, so it must be cleared before the object is gone; the engine has to outlive the
    // server.
    CloseAll();
    m_engine.SetClientReplyHandler({});
}

void ShareServer::Notice(const QString& text)
{
    if (CommandLog* log = m_engine.Log())
        log->LogError(text);
    if (m_notice)
        m_notice(text);
}

// ---------------------------------------------------------------- endpoints

bool ShareServer::OpenPorts(int count, const QString& folder, QString* error)
{
    ClosePorts();
    // A count above kMaxPorts is cut without an error: asking for 9 makes 4 ports and returns
    // true.
    count = std::clamp(count, 0, kMaxPorts);
    for (int i = 1; i <= count; ++i) {
        auto slot = std::make_unique<PortSlot>();
        slot->number = i;
        QString why;
        if (!slot->port.Open(QStringLiteral("%1/port%2").arg(folder).arg(i), &why)) {
            if (error)
                *error = QStringLiteral("Virtual port %1: %2").arg(i).arg(why);
            Notice(QStringLiteral("Share: virtual port %1 not made: %2").arg(i).arg(why));
            // Ports already made stay open and are polled; the result is false because fewer than
            // count exist.
            break;
        }
        m_ports.push_back(std::move(slot));
    }
    if (!m_ports.empty())
        m_pollTimer.start();
    return static_cast<int>(m_ports.size()) == count;
}

void ShareServer::ClosePorts()
{
    m_pollTimer.stop();
    // The client is removed before its port closes, because its send function holds a plain
    // pointer into the slot that clear() destroys.
    for (auto& slot : m_ports) {
        if (slot->client != 0)
            RemoveClient(slot->client);
        slot->port.Close();
    }
    m_ports.clear();
}

QStringList ShareServer::PortPaths() const
{
    QStringList paths;
    for (const auto& slot : m_ports)
        paths << slot->port.LinkPath();
    return paths;
}

void ShareServer::PollPorts()
{
    // The order matters when several things show up in one poll: the client is added before its
    // bytes are handled, and its bytes are handled before it is removed. A stop written just
    // before leaving therefore still goes out, while its commands still in the queue are dropped
    // on removal.
    for (auto& slot : m_ports) {
        const VirtualPort::PollResult result = slot->port.Poll();
        if (result.came && slot->client == 0) {
            VirtualPort* port = &slot->port;
            slot->client = AddClient(QByteArrayLiteral("port ") + QByteArray::number(slot->number),
                                     [port](const QByteArray& bytes) { return port->Write(bytes); });
        }
        if (!result.bytes.isEmpty() && slot->client != 0)
            ClientBytes(slot->client, result.bytes);
        if (result.left && slot->client != 0) {
            RemoveClient(slot->client);
            slot->client = 0;
        }
    }
}

bool ShareServer::OpenTcp(const QHostAddress& address, quint16 port, QString* error)
{
    CloseTcp();
    m_tcp = new QTcpServer(this);
    m_tcp->setMaxPendingConnections(kMaxTcpClients);
    if (!m_tcp->listen(address, port)) {
        if (error)
            *error = m_tcp->errorString();
        Notice(QStringLiteral("Share: TCP port %1 on %2 not opened: %3")
                   .arg(port)
                   .arg(address.toString(), m_tcp->errorString()));
        // Cleared so that IsTcpOpen(), TcpPort() and TcpAddress() report a closed server after a
        // failed listen.
        delete m_tcp;
        m_tcp = nullptr;
        return false;
    }
    // serverPort() is logged rather than the argument, since port 0 lets the system pick one.
    if (!address.isLoopback())
        Notice(QStringLiteral("Share: warning: TCP port %1 listens on %2, not only on this computer; "
                              "anyone who reaches it can move the mount")
                   .arg(m_tcp->serverPort())
                   .arg(address.toString()));
    connect(m_tcp, &QTcpServer::newConnection, this, &ShareServer::OnTcpConnection);
    return true;
}

void ShareServer::CloseTcp()
{
    if (!m_tcp)
        return;
    // The clients are removed while the server object still exists; deleting it afterwards also
    // deletes the sockets, which are its children.
    for (QTcpSocket* socket : m_tcp->findChildren<QTcpSocket*>())
        socket->abort(); // disconnected() removes the client
    delete m_tcp;
    m_tcp = nullptr;
}

bool ShareServer::IsTcpOpen() const
{
    return m_tcp && m_tcp->isListening();
}

quint16 ShareServer::TcpPort() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

QHostAddress ShareServer::TcpAddress() const
{
    return m_tcp ? m_tcp->serverAddress() : QHostAddress();
}

void ShareServer::OnTcpConnection()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        int tcpClients = 0;
        // TCP clients are told from virtual ports by the start of their name, so the "tcp " given
        // below must stay in step with this test.
        for (const auto& [id, client] : m_clients)
            tcpClients += client.name.startsWith("tcp ") ? 1 : 0;
        QHostAddress peer = socket->peerAddress();
        bool mapped = false;
        const quint32 v4 = peer.toIPv4Address(&mapped);
        if (mapped)
            peer = QHostAddress(v4);
        const QByteArray name = QStringLiteral("tcp %1:%2").arg(peer.toString()).arg(socket->peerPort()).toLatin1();
        // With eight TCP clients present the ninth is closed here, before it gets an id, so there
        // is nothing to remove later.
        if (tcpClients >= kMaxTcpClients) {
            Notice(QStringLiteral("Share: %1 refused, %2 TCP clients already").arg(QLatin1String(name)).arg(tcpClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // CloseTcp() finds the sockets as children of the server.
        socket->setParent(m_tcp);
        // The send function can outlive the socket. The guard turns null when the socket is
        // deleted, and the write then fails instead of touching freed memory.
        QPointer<QTcpSocket> guard(socket);
        const uint32_t id = AddClient(name, [guard](const QByteArray& bytes) {
            return guard && guard->write(bytes) == bytes.size();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, id] {
            // Bounded per pass; the rest comes with the next readyRead.
            const QByteArray bytes = socket->read(4096);
            ClientBytes(id, bytes);
            // Qt does not signal again for bytes already buffered, so the next pass is queued by
            // hand. 10000 waiting bytes are taken as 4096, 4096 and 1808, with other events
            // handled in between.
            if (socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, id] {
            RemoveClient(id);
            socket->deleteLater();
        });
    }
}

void ShareServer::CloseAll()
{
    ClosePorts();
    CloseTcp();
    // Catches clients that belong to no endpoint, such as those added by calling AddClient()
    // directly.
    while (!m_clients.empty())
        RemoveClient(m_clients.begin()->first);
}

// ---------------------------------------------------------------- clients

QStringList ShareServer::ClientNames() const
{
    QStringList names;
    for (const auto& [id, client] : m_clients)
        names << QString::fromLatin1(client.name);
    return names;
}

uint32_t ShareServer::AddClient(const QByteArray& name, std::function<bool(const QByteArray&)> send)
{
    // Ids count up and are not handed on to the next client, so a late reply for one that left a
    // port cannot reach its successor there.
    const uint32_t id = m_nextId++;
    Client client;
    client.name = name;
    client.send = std::move(send);
    m_clients.emplace(id, std::move(client));
    Notice(QStringLiteral("Share: %1 opened").arg(QLatin1String(name)));
    emit ClientsChanged();
    return id;
}

void ShareServer::RemoveClient(uint32_t id)
{
    // An unknown id is ignored, so a second removal does no harm. For a known one the order
    // counts: waiting commands are dropped first, or a queued move could go out after the stops.
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    Client& client = it->second;
    // Nothing of a client that has gone is written any more.
    const QList<QByteArray> dropped = m_engine.DropClientCommands(id);
    if (!dropped.isEmpty())
        Notice(QStringLiteral("Share: %1 closed; %2 waiting command(s) dropped")
                   .arg(QLatin1String(client.name))
                   .arg(dropped.size()));
    // Deferred stops need their own write: OnCommand() has already cleared their bits from moves,
    // so StopMoves() would miss them.
    if (client.deferredStops != 0 && m_connected)
        WriteStops(client, client.deferredStops); // its last stops still reach the mount
    client.deferredStops = 0;
    StopMoves(client, QStringLiteral("%1 closed").arg(QLatin1String(client.name)));
    Notice(QStringLiteral("Share: %1 closed").arg(QLatin1String(client.name)));
    m_clients.erase(it);
    emit ClientsChanged();
}

// Writes stops for the directions still marked as moving and says why in the log. Without a
// connection the marks are just forgotten.
void ShareServer::StopMoves(Client& client, const QString& why)
{
    if (client.moves == 0)
        return;
    if (m_connected) {
        const QList<QByteArray> stops = WriteStops(client, client.moves);
        Notice(QStringLiteral("Share: %1 while a move of it was in effect: %2 written")
                   .arg(why, QString::fromLatin1(stops.join(' '))));
    }
    client.moves = 0;
}

QList<QByteArray> ShareServer::WriteStops(Client& client, uint8_t bits)
{
    // One stop per direction; all four at once is ":Q#".
    QList<QByteArray> stops;
    // All four directions with the focuser give two commands, the common stop and the focuser's;
    // north and west alone give one each.
    if ((bits & kMoveAll) == kMoveAll) {
        stops << StopCommandFor(kMoveAll);
    } else {
        for (uint8_t bit : {kMoveNorth, kMoveSouth, kMoveEast, kMoveWest})
            if ((bits & bit) != 0)
                stops << StopCommandFor(bit);
    }
    if ((bits & kMoveFocus) != 0)
        stops << StopCommandFor(kMoveFocus);
    // Written past the queue, so a stop does not wait behind other commands.
    for (const QByteArray& stop : stops)
        m_engine.WriteRawFor(stop, client.name.constData());
    client.lastStopMs = m_clock.elapsed();
    return stops;
}

// Runs from the stop timer and writes each client's collected stops once its spacing is over. With
// a last stop at 1000 ms they go out at the first tick from 1100 ms on. The timer stops itself
// when no client is left waiting.
void ShareServer::WriteDueStops()
{
    bool waiting = false;
    const qint64 now = m_clock.elapsed();
    for (auto& [id, client] : m_clients) {
        if (client.deferredStops == 0)
            continue;
        if (!m_connected) {
            // Without a connection the stops are discarded, so they cannot go out on a later one.
            client.deferredStops = 0;
        } else if (now - client.lastStopMs >= kStopSpacingMs) {
            const QList<QByteArray> stops = WriteStops(client, client.deferredStops);
            client.deferredStops = 0;
            Notice(QStringLiteral("Share: the stops %1 sent within %2 ms: %3 written")
                       .arg(QLatin1String(client.name))
                       .arg(kStopSpacingMs)
                       .arg(QString::fromLatin1(stops.join(' '))));
        } else {
            waiting = true;
        }
    }
    if (!waiting)
        m_stopTimer.stop();
}

void ShareServer::Refuse(Client& client, const QString& text, const QString& why)
{
    // The first of a burst is logged; the rest are counted, so that a
    // flood does not also flood the log.
    if (!client.refusing)
        Notice(QStringLiteral("Share: refused '%1' from %2: %3").arg(text, QLatin1String(client.name), why));
    else
        ++client.refusedUntold;
    client.refusing = true;
}

void ShareServer::ClientBytes(uint32_t id, const QByteArray& bytes)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    const ClientLine::Result result = it->second.line.Feed(bytes);
    for (const QString& why : result.dropped)
        Notice(QStringLiteral("Share: dropped from %1: %2").arg(QLatin1String(it->second.name), why));
    for (const QByteArray& command : result.commands) {
        // Looked up again for each command, because handling one calls out to the notice handler,
        // the gate or the observer, and those could remove the client.
        it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        OnCommand(id, it->second, command);
    }
}

// Takes the cases in a fixed order: not connected, stop, start of motion, full queue, then
// queueing. Stops come before the gate and the queue limit, so neither can hold one back.
void ShareServer::OnCommand(uint32_t id, Client& client, const QByteArray& command)
{
    const QString name = QString::fromLatin1(client.name);
    const QString text = QString::fromLatin1(command);
    if (!m_connected) {
        // As from a silent mount: no reply, and nothing kept for later.
        Notice(QStringLiteral("Not connected: '%1' from %2 not sent").arg(text, name));
        return;
    }
    if (const uint8_t stopped = MoveStopped(command)) {
        // Moves of this client still waiting would undo the stop.
        const QList<QByteArray> dropped = m_engine.DropClientCommands(id, [stopped](const QByteArray& waiting) {
            // ":MS#" is matched by its text and goes only with a stop of all four directions; a
            // stop of a single direction leaves it waiting.
            return (MoveStarted(waiting) & stopped) != 0 || (stopped == kMoveAll && waiting == ":MS#");
        });
        if (!dropped.isEmpty())
            Notice(QStringLiteral("Share: %1 from %2 drops its waiting %3")
                       .arg(text, name, QString::fromLatin1(dropped.join(' '))));
        // Only the stopped directions are cleared: with north and west moving, a stop of north
        // leaves west to be stopped if the client goes.
        client.moves &= static_cast<uint8_t>(~stopped);
        const qint64 now = m_clock.elapsed();
        // Stops at 0, 30 and 60 ms: the first is written at once, the other two are merged and
        // follow at about 100 ms. The test for -1 lets a first stop through even when the clock
        // itself has run for less than the spacing.
        if (client.lastStopMs >= 0 && now - client.lastStopMs < kStopSpacingMs) {
            // A repeat this soon adds nothing the line can carry in time:
            // written with the others once the spacing has passed.
            if (client.deferredStops == 0)
                Notice(QStringLiteral("Share: %1 from %2 follows its last stop within %3 ms: written with the next ones")
                           .arg(text, name)
                           .arg(kStopSpacingMs));
            client.deferredStops |= stopped;
            m_stopTimer.start();
        } else {
            WriteStops(client, stopped);
        }
        // Told whether the stop was written now or is still waiting for its spacing; a stop of the
        // focuser alone is not reported.
        if (m_stopObserver && (stopped & kMoveAll) != 0)
            m_stopObserver(name);
        return;
    }
    const bool startsMotion = MoveStarted(command) != 0 || command == ":MS#";
    if (startsMotion && client.deferredStops != 0) {
        // Written now, it would be undone by the client's own earlier stop.
        Refuse(client, text, QStringLiteral("its stop is still to be written"));
        return;
    }
    // The mask leaves out the focuser, so its moves pass without asking the gate. An empty text
    // from the gate means go ahead.
    if (((MoveStarted(command) & kMoveAll) != 0 || command == ":MS#") && m_motionGate) {
        // Not beside what the program runs: no reply, as from a silent mount.
        const QString why = m_motionGate();
        if (!why.isEmpty()) {
            Notice(QStringLiteral("Share: refused '%1' from %2: %3").arg(text, name, why));
            return;
        }
    }
    const CommandForm form = ReplyFormOf(command);
    // With four commands waiting the next is refused, so one client cannot fill the shared queue.
    if (m_engine.WaitingFor(id) >= kMaxWaiting) {
        Refuse(client, text, QStringLiteral("%1 commands already wait").arg(kMaxWaiting));
        return;
    }
    // A command that gets this far ends the burst. After 12 refusals in a row the first was logged
    // and 11 counted, so this says 11 more.
    if (client.refusing && client.refusedUntold > 0)
        Notice(QStringLiteral("Share: %1 more commands from %2 refused").arg(client.refusedUntold).arg(name));
    client.refusing = false;
    client.refusedUntold = 0;
    if (!form.known)
        Notice(QStringLiteral("Share: unknown command '%1' from %2 passed on; its reply is read up to '#'").arg(text, name));
    if (!m_engine.QueueClientCommand(id, client.name, form.form, command)) {
        Notice(QStringLiteral("Share: '%1' from %2 not sent").arg(text, name));
        return;
    }
    // Marked as soon as the move is queued, not when it is written. A client that leaves in
    // between has the move dropped and a stop written all the same.
    client.moves |= MoveStarted(command);
}

void ShareServer::OnReply(const MountReplyEvent& reply)
{
    auto it = m_clients.find(reply.client);
    if (it == m_clients.end())
        return; // the client has gone
    // A missing reply is only logged: the client receives nothing and has to rely on its own
    // timeout.
    if (!reply.reply) {
        Notice(QStringLiteral("Share: no reply from the mount for %1").arg(QLatin1String(it->second.name)));
        return;
    }
    if (!it->second.send(*reply.reply))
        Notice(QStringLiteral("Share: reply '%1' for %2 could not be written")
                   .arg(QString::fromLatin1(*reply.reply), QLatin1String(it->second.name)));
}

// ---------------------------------------------------------------- connection

void ShareServer::SetConnected(bool connected)
{
    m_connected = connected;
}

void ShareServer::ConnectionGoing()
{
    // Has to run while m_connected is still true, because the stops are written only then; the
    // flag is cleared last. The clients themselves stay registered, with their waiting commands,
    // deferred stops and move marks emptied.
    for (auto& [id, client] : m_clients) {
        m_engine.DropClientCommands(id);
        if (client.deferredStops != 0 && m_connected)
            WriteStops(client, client.deferredStops);
        client.deferredStops = 0;
        StopMoves(client, QStringLiteral("the connection ends"));
    }
    m_stopTimer.stop();
    m_connected = false;
}
