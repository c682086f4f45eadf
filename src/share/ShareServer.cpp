#include "share/ShareServer.h"

#include "link/CommandEngine.h"
#include "link/CommandLog.h"
#include "share/PeerOwner.h"
#include "share/VirtualPort.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <unistd.h>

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
    m_dispatchTimer.setInterval(10);
    connect(&m_dispatchTimer, &QTimer::timeout, this, &ShareServer::Dispatch);
    m_stopTimer.setInterval(10);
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

void ShareServer::NoticeFor(const Client& client, const QString& text)
{
    if (CommandLog* log = m_engine.Log())
        log->LogClientError(text, client.name);
    if (m_notice)
        m_notice(text);
}

namespace {

// A client's bytes as the log shows them.
QString Shown(const QByteArray& bytes)
{
    return QString::fromLatin1(CommandLog::Escaped(bytes));
}

} // namespace

void ShareServer::SetPortDialect(int port, ClientDialect dialect)
{
    if (port >= 1 && port <= kMaxPorts)
        m_portDialects[port - 1] = dialect;
}

ClientDialect ShareServer::PortDialect(int port) const
{
    return port >= 1 && port <= kMaxPorts ? m_portDialects[port - 1] : ClientDialect::Mount;
}

// ---------------------------------------------------------------- endpoints

bool ShareServer::OpenPorts(int count, const QString& folder, QString* error)
{
    ClosePorts();
    count = std::clamp(count, 0, kMaxPorts);
    for (int i = 1; i <= count; ++i) {
        auto slot = std::make_unique<PortSlot>();
        slot->number = i;
        QString why;
        if (!slot->port.Open(QStringLiteral("%1/port%2").arg(folder).arg(i), &why)) {
            if (error)
                *error = QStringLiteral("Virtual port %1: %2").arg(i).arg(why);
            Notice(QStringLiteral("Share: virtual port %1 not made: %2").arg(i).arg(why));
            break;
        }
        PortSlot* raw = slot.get();
        VirtualPort::Handlers handlers;
        handlers.came = [this, raw] {
            if (raw->client != 0)
                RemoveClient(raw->client);
            VirtualPort* port = &raw->port;
            raw->client = AddClient(QByteArrayLiteral("port ") + QByteArray::number(raw->number),
                                    [port](const QByteArray& bytes) { return port->Write(bytes); },
                                    PortDialect(raw->number));
        };
        handlers.bytes = [this, raw](const QByteArray& bytes) {
            if (raw->client != 0)
                ClientBytes(raw->client, bytes);
        };
        handlers.left = [this, raw] {
            if (raw->client != 0)
                RemoveClient(raw->client);
            raw->client = 0;
        };
        slot->port.SetHandlers(std::move(handlers));
        m_ports.push_back(std::move(slot));
    }
    return static_cast<int>(m_ports.size()) == count;
}

void ShareServer::ClosePorts()
{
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
        for (const auto& [id, client] : m_clients)
            tcpClients += client.name.startsWith("tcp ") ? 1 : 0;
        QHostAddress peer = socket->peerAddress();
        bool mapped = false;
        const quint32 v4 = peer.toIPv4Address(&mapped);
        if (mapped)
            peer = QHostAddress(v4);
        const QByteArray name = QStringLiteral("tcp %1:%2").arg(peer.toString()).arg(socket->peerPort()).toLatin1();
        if (!IsTcpPeerAllowed(*socket, name)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (tcpClients >= kMaxTcpClients) {
            Notice(QStringLiteral("Share: %1 refused, %2 TCP clients already").arg(QLatin1String(name)).arg(tcpClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(m_tcp);
        QPointer<QTcpSocket> guard(socket);
        const uint32_t id = AddClient(
            name, [guard](const QByteArray& bytes) { return guard && guard->write(bytes) == bytes.size(); },
            m_tcpDialect, [guard] {
                if (guard)
                    guard->disconnectFromHost(); // disconnected() removes the client
            });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, id] {
            // Bounded per pass; the rest comes with the next readyRead.
            const QByteArray bytes = socket->read(4096);
            ClientBytes(id, bytes);
            if (socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, id] {
            RemoveClient(id);
            socket->deleteLater();
        });
    }
}

bool ShareServer::IsTcpPeerAllowed(QTcpSocket& socket, const QByteArray& name)
{
    const PeerJudgement judgement = JudgePeer(socket, m_tcp->serverAddress().isLoopback());
    if (judgement.allowed)
        return true;
    const std::optional<uid_t>& owner = judgement.owner;
    Notice(owner ? QStringLiteral("Share: %1 refused: its socket belongs to user %2, not to this user (%3)")
                       .arg(QLatin1String(name))
                       .arg(*owner)
                       .arg(::getuid())
                 : QStringLiteral("Share: %1 refused: the owner of its socket is not in the kernel's socket table")
                       .arg(QLatin1String(name)));
    return false;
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

int ShareServer::WaitingCount(uint32_t id) const
{
    const auto it = m_clients.find(id);
    return (it == m_clients.end() ? 0 : static_cast<int>(it->second.waiting.size())) + m_engine.WaitingFor(id);
}

QStringList ShareServer::ClientNames() const
{
    QStringList names;
    for (const auto& [id, client] : m_clients)
        names << QString::fromLatin1(client.name);
    return names;
}

uint32_t ShareServer::AddClient(const QByteArray& name, std::function<bool(const QByteArray&)> send,
                               ClientDialect dialect, std::function<void()> drop)
{
    const uint32_t id = m_nextId++;
    Client client;
    client.name = name;
    client.send = std::move(send);
    client.drop = std::move(drop);
    client.dialect = dialect;
    m_clients.emplace(id, std::move(client));
    Notice(QStringLiteral("Share: %1 opened (%2)").arg(QLatin1String(name), DialectName(dialect)));
    emit ClientsChanged();
    return id;
}

void ShareServer::RemoveClient(uint32_t id)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    Client& client = it->second;
    // Nothing of a client that has gone is written any more.
    const QList<QByteArray> dropped = m_engine.DropClientCommands(id);
    if (m_turn == id && !dropped.isEmpty())
        m_turn = 0; // its command never went out: no reply will end the turn
    const auto commands = std::count_if(client.waiting.begin(), client.waiting.end(),
                                        [](const Waiting& w) { return w.refusal.isEmpty(); });
    if (!dropped.isEmpty() || commands > 0)
        Notice(QStringLiteral("Share: %1 closed; %2 waiting command(s) dropped")
                   .arg(QLatin1String(client.name))
                   .arg(dropped.size() + commands));
    client.waiting.clear();
    if (client.deferredStops != 0 && m_connected)
        WriteStops(client, client.deferredStops); // its last stops still reach the mount
    client.deferredStops = 0;
    StopMoves(client, QStringLiteral("%1 closed").arg(QLatin1String(client.name)));
    TellUntold(client);
    if (CommandLog* log = m_engine.Log())
        log->FlushClientLines(client.name);
    Notice(QStringLiteral("Share: %1 closed").arg(QLatin1String(client.name)));
    m_clients.erase(it);
    emit ClientsChanged();
    Dispatch();
}

void ShareServer::StopMoves(Client& client, const QString& why)
{
    if (client.moves != 0 && m_connected) {
        const QList<QByteArray> stops = WriteStops(client, client.moves);
        Notice(QStringLiteral("Share: %1 while a move of it was in effect: %2 written")
                   .arg(why, QString::fromLatin1(stops.join(' '))));
    }
    client.moves = 0;
    // A client that goes, or whose moves the connection's end stopped,
    // holds nothing.
    Release(client);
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

void ShareServer::WriteDueStops()
{
    bool waiting = false;
    const qint64 now = m_clock.elapsed();
    for (auto& [id, client] : m_clients) {
        if (client.deferredStops == 0)
            continue;
        if (!m_connected) {
            client.deferredStops = 0;
        } else if (now - client.lastStopMs >= kStopSpacingMs) {
            const QList<QByteArray> stops = WriteStops(client, client.deferredStops);
            client.deferredStops = 0;
            Notice(QStringLiteral("Share: the stops %1 sent within %2 ms: %3 written")
                       .arg(QLatin1String(client.name))
                       .arg(kStopSpacingMs)
                       .arg(QString::fromLatin1(stops.join(' '))));
            ReleaseIfIdle(id, client);
        } else {
            waiting = true;
        }
    }
    if (!waiting)
        m_stopTimer.stop();
}

void ShareServer::Refuse(Client& client, const QString& text, const QString& why)
{
    const qint64 now = m_clock.elapsed();
    if (client.refusalWindowMs < 0 || now - client.refusalWindowMs >= kRefusalWindowMs) {
        TellUntold(client);
        client.refusalWindowMs = now;
        client.refusalsTold = 0;
    }
    if (client.refusalsTold >= kRefusalsToldPerWindow) {
        ++client.refusedUntold;
        return;
    }
    ++client.refusalsTold;
    NoticeFor(client, QStringLiteral("Share: refused '%1' from %2: %3").arg(text, QLatin1String(client.name), why));
}

void ShareServer::TellUntold(Client& client)
{
    if (client.refusedUntold == 0)
        return;
    NoticeFor(client, QStringLiteral("Share: %1 more commands from %2 refused")
                          .arg(client.refusedUntold)
                          .arg(QLatin1String(client.name)));
    client.refusedUntold = 0;
}

void ShareServer::ClientBytes(uint32_t id, const QByteArray& bytes)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end() || it->second.dropped)
        return;
    const ClientLine::Result result = it->second.line.Feed(bytes);
    if (result.flowControl > 0 && !it->second.toldFlowControl) {
        it->second.toldFlowControl = true;
        NoticeFor(it->second, QStringLiteral("Share: XON/XOFF from %1 not passed on (flow control of the mount's line "
                                             "is Marrowtide's)")
                                  .arg(QLatin1String(it->second.name)));
    }
    for (const QByteArray& start : result.tooLong)
        Refuse(it->second, Shown(start) + QStringLiteral("..."),
               QStringLiteral("a line longer than %1 bytes").arg(ClientLine::kMaxLine));
    for (const QByteArray& line : result.lines) {
        it = m_clients.find(id);
        if (it == m_clients.end() || it->second.dropped)
            return;
        OnLine(id, it->second, line);
    }
}

void ShareServer::OnLine(uint32_t id, Client& client, const QByteArray& line)
{
    const ClientVerdict verdict = JudgeClientLine(line, client.dialect);
    switch (verdict.kind) {
    case ClientVerdict::Clear:
        return; // the client clearing the mount's input: nothing to send
    case ClientVerdict::Precision:
        client.highPrecision = !client.highPrecision;
        return;
    case ClientVerdict::Refuse:
        Refuse(client, Shown(line), verdict.why);
        if (m_connected)
            Answer(id, client, verdict.refusal);
        return;
    case ClientVerdict::Pass:
        OnCommand(id, client, verdict, line);
        return;
    }
}

void ShareServer::OnCommand(uint32_t id, Client& client, const ClientVerdict& verdict, const QByteArray& line)
{
    const QByteArray& command = verdict.command;
    const QString name = QString::fromLatin1(client.name);
    const QString text = Shown(line);
    if (!m_connected) {
        // As from a silent mount: no reply, and nothing kept for later.
        NoticeFor(client, QStringLiteral("Not connected: '%1' from %2 not sent").arg(text, name));
        return;
    }
    if (const uint8_t stopped = MoveStopped(command)) {
        // Moves of this client still waiting would undo the stop.
        const auto undoes = [stopped](const QByteArray& waiting) {
            return (MoveStarted(waiting) & stopped) != 0 || (stopped == kMoveAll && waiting == ":MS#");
        };
        QList<QByteArray> dropped = m_engine.DropClientCommands(id, undoes);
        for (qsizetype i = 0; i < client.waiting.size();) {
            if (undoes(client.waiting[i].command))
                dropped << client.waiting.takeAt(i).command;
            else
                ++i;
        }
        if (!dropped.isEmpty())
            NoticeFor(client, QStringLiteral("Share: %1 from %2 drops its waiting %3")
                                  .arg(text, name, QString::fromLatin1(dropped.join(' '))));
        client.moves &= static_cast<uint8_t>(~stopped);
        const qint64 now = m_clock.elapsed();
        if (client.lastStopMs >= 0 && now - client.lastStopMs < kStopSpacingMs) {
            // A repeat this soon adds nothing the line can carry in time:
            // written with the others once the spacing has passed.
            if (client.deferredStops == 0)
                NoticeFor(client, QStringLiteral("Share: %1 from %2 follows its last stop within %3 ms: written with the next ones")
                                      .arg(text, name)
                                      .arg(kStopSpacingMs));
            client.deferredStops |= stopped;
            m_stopTimer.start();
        } else {
            WriteStops(client, stopped);
        }
        ReleaseIfIdle(id, client);
        if (m_stopObserver && (stopped & kMoveAll) != 0)
            m_stopObserver(name);
        return;
    }
    const bool startsMotion = MoveStarted(command) != 0 || command == ":MS#";
    // A go-to refused is answered as the mount refuses one: "1", why, "#".
    const auto slewRefusal = [&command](const QString& why) {
        return command == ":MS#" ? "1" + why.toLatin1() + '#' : QByteArray();
    };
    if (startsMotion && client.deferredStops != 0) {
        // Written now, it would be undone by the client's own earlier stop.
        Refuse(client, text, QStringLiteral("its stop is still to be written"));
        Answer(id, client, slewRefusal(QStringLiteral("Stop in Progress")));
        return;
    }
    if (WaitingCount(id) >= kMaxWaiting) {
        Refuse(client, text, QStringLiteral("%1 commands already wait").arg(kMaxWaiting));
        return;
    }
    if (m_motionClaim && IsClaimedCommand(command)) {
        const QString why = m_motionClaim(name, command, [this, id] { StopClaimed(id); });
        if (!why.isEmpty()) {
            // Not beside what the program runs: the mount's answer to a
            // refused command of this form, or nothing.
            NoticeFor(client, QStringLiteral("Share: refused '%1' from %2: %3").arg(text, name, why));
            if (verdict.form == ReplyForm::SlewReply)
                Answer(id, client, slewRefusal(why));
            else if (verdict.form == ReplyForm::OneChar)
                Answer(id, client, QByteArrayLiteral("0"));
            return;
        }
        client.claimed = true;
    }
    TellUntold(client);
    client.waiting.append({command, verdict.code, verdict.form, client.highPrecision, {}});
    Dispatch();
}

void ShareServer::Answer(uint32_t id, Client& client, const QByteArray& refusal)
{
    if (refusal.isEmpty())
        return;
    if (client.waiting.isEmpty() && !HasCommandInEngine(id)) {
        client.send(refusal);
    } else if (WaitingCount(id) < kMaxWaiting) {
        // Answered now, it would read as the reply to a command before it.
        Waiting answer;
        answer.refusal = refusal;
        client.waiting.append(answer);
    }
}

bool ShareServer::HasCommandInEngine(uint32_t id) const
{
    return m_turn == id || m_engine.WaitingFor(id) > 0;
}

void ShareServer::AnswerDueRefusals()
{
    for (auto& [id, client] : m_clients) {
        while (!client.waiting.isEmpty() && !client.waiting.front().refusal.isEmpty() && !client.dropped
               && !HasCommandInEngine(id))
            client.send(client.waiting.takeFirst().refusal);
    }
}

bool ShareServer::IsClaimedCommand(const QByteArray& command)
{
    const CommandForm form = ReplyFormOf(command);
    if (form.kind == CommandClass::RateChange)
        return true;
    return form.kind == CommandClass::MotionStart && (MoveStarted(command) & kMoveFocus) == 0;
}

bool ShareServer::ClaimedWaiting(uint32_t id, const Client& client) const
{
    for (const Waiting& waiting : client.waiting)
        if (IsClaimedCommand(waiting.command))
            return true;
    for (const QueuedCommand& record : m_engine.Queue())
        if (record.client == id && IsClaimedCommand(QByteArray(record.text, record.length)))
            return true;
    return false;
}

void ShareServer::Release(Client& client)
{
    if (!client.claimed)
        return;
    client.claimed = false;
    if (m_motionRelease)
        m_motionRelease(QString::fromLatin1(client.name));
}

void ShareServer::ReleaseIfIdle(uint32_t id, Client& client)
{
    // A stop still to be written leaves the mount moving until it is.
    if (client.claimed && (client.moves & kMoveAll) == 0 && (client.deferredStops & kMoveAll) == 0
        && !ClaimedWaiting(id, client))
        Release(client);
}

void ShareServer::StopClaimed(uint32_t id)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    Client& client = it->second;
    client.claimed = false; // the owner has taken the claim off
    QList<QByteArray> dropped = m_engine.DropClientCommands(id, [](const QByteArray& c) { return IsClaimedCommand(c); });
    if (m_turn == id && !dropped.isEmpty())
        m_turn = 0; // a go-to of it never went out: no reply will end the turn
    for (qsizetype i = 0; i < client.waiting.size();) {
        if (IsClaimedCommand(client.waiting[i].command))
            dropped << client.waiting.takeAt(i).command;
        else
            ++i;
    }
    // Its stops still waiting for their spacing go out now too: before the
    // program's first command, not after it.
    const uint8_t moving = (client.moves | client.deferredStops) & kMoveAll;
    QList<QByteArray> stops;
    if (m_connected && moving != 0)
        stops = WriteStops(client, moving);
    client.moves &= static_cast<uint8_t>(~kMoveAll);
    client.deferredStops &= static_cast<uint8_t>(~kMoveAll);
    if (stops.isEmpty() && dropped.isEmpty())
        return;
    QString line = QStringLiteral("Share: the program takes the mount from %1").arg(QLatin1String(client.name));
    if (!stops.isEmpty())
        line += QStringLiteral(": %1 written").arg(QString::fromLatin1(stops.join(' ')));
    if (!dropped.isEmpty())
        line += QStringLiteral("; its waiting %1 dropped").arg(QString::fromLatin1(dropped.join(' ')));
    NoticeFor(client, line);
}

void ShareServer::Dispatch()
{
    DispatchNext();
    // A claim ends once the client's claimed commands have left the queue:
    // looked at again shortly while one waits there.
    bool claimWaits = false;
    for (auto& [id, client] : m_clients) {
        ReleaseIfIdle(id, client);
        claimWaits |= client.claimed && (client.moves & kMoveAll) == 0;
    }
    if (claimWaits && m_connected && !m_dispatchTimer.isActive())
        m_dispatchTimer.start();
}

void ShareServer::DispatchNext()
{
    m_dispatchTimer.stop();
    if (!m_connected)
        return;
    AnswerDueRefusals();
    const qint64 now = m_clock.elapsed();
    if (m_turn != 0 && now - m_turnSinceMs > kTurnLimitMs) {
        // Its end never came (the exchange ended under it, or the command
        // was taken out of the queue unsent): to its client, a silent mount.
        if (const auto it = m_clients.find(m_turn); it != m_clients.end())
            NoticeFor(it->second, QStringLiteral("Share: no reply from the mount for %1 within %2 s")
                                      .arg(QLatin1String(it->second.name))
                                      .arg(kTurnLimitMs / 1000));
        m_turn = 0;
    }
    bool waiting = false;
    for (const auto& [id, client] : m_clients)
        waiting |= !client.waiting.isEmpty();
    if (!waiting)
        return;
    // One client command at a time in the engine: the program's own
    // commands wait behind at most that one.
    int inQueue = 0;
    for (const QueuedCommand& record : m_engine.Queue())
        inQueue += record.client != 0 ? 1 : 0;
    if (m_turn != 0 || inQueue > 0) {
        // A command without reply still waits (its end posts nothing here),
        // or the turn's end may never come (its command taken out of the
        // queue by another asker): looked at again shortly either way.
        m_dispatchTimer.start();
        return;
    }
    // The clients take turns, starting after the one served last.
    auto it = m_clients.upper_bound(m_lastServed);
    for (size_t n = 0; n < m_clients.size(); ++n, ++it) {
        if (it == m_clients.end())
            it = m_clients.begin();
        Client& client = it->second;
        if (client.waiting.isEmpty() || client.dropped)
            continue;
        if (client.holdUntilMs > now) {
            m_dispatchTimer.start();
            continue;
        }
        const uint32_t id = it->first;
        const Waiting next = client.waiting.takeFirst();
        m_lastServed = id;
        if (next.form != ReplyForm::None) {
            m_turn = id;
            m_turnSinceMs = now;
            client.askedCode = next.code;
            client.askedForm = next.form;
            client.askedHigh = next.highPrecision;
        }
        if (!m_engine.QueueClientCommand(id, client.name, next.form, next.command)) {
            if (m_turn == id)
                m_turn = 0;
            NoticeFor(client, QStringLiteral("Share: '%1' from %2 not sent")
                                  .arg(QString::fromLatin1(next.command), QLatin1String(client.name)));
            m_dispatchTimer.start();
            return;
        }
        client.moves |= MoveStarted(next.command);
        if (next.form == ReplyForm::None)
            m_dispatchTimer.start(); // its end posts nothing: the next one is looked at shortly
        return;
    }
}

void ShareServer::DropClient(uint32_t id, Client& client, const QString& why)
{
    Notice(QStringLiteral("Share: %1 dropped: %2").arg(QLatin1String(client.name), why));
    client.dropped = true;
    client.waiting.clear();
    m_engine.DropClientCommands(id);
    StopMoves(client, QStringLiteral("%1 dropped").arg(QLatin1String(client.name)));
    if (client.drop)
        client.drop(); // may remove the client
}

void ShareServer::OnReply(const MountReplyEvent& reply)
{
    if (reply.client == m_turn)
        m_turn = 0;
    auto it = m_clients.find(reply.client);
    if (it == m_clients.end()) {
        Dispatch();
        return; // the client has gone
    }
    Client& client = it->second;
    if (!reply.reply) {
        NoticeFor(client, QStringLiteral("Share: no reply from the mount for %1").arg(QLatin1String(client.name)));
        ++client.timeoutsInARow;
        if (client.timeoutsInARow >= kDropAfterTimeouts) {
            DropClient(reply.client, client,
                       QStringLiteral("%1 commands in a row got no reply").arg(client.timeoutsInARow));
        } else if (client.timeoutsInARow >= kSlowAfterTimeouts) {
            client.holdUntilMs = m_clock.elapsed() + kSlowHoldMs;
            NoticeFor(client, QStringLiteral("Share: %1 slowed: %2 commands in a row got no reply")
                                  .arg(QLatin1String(client.name))
                                  .arg(client.timeoutsInARow));
        }
        Dispatch();
        return;
    }
    const QByteArray& bytes = *reply.reply;
    // A reply framed by "#" holds one "#": more are replies that came
    // together (held by the mount, or late), which nobody can tell apart.
    const bool oneChar = client.askedForm == ReplyForm::OneChar
                         || (client.askedForm == ReplyForm::SlewReply && bytes.startsWith('0'));
    if ((bytes.endsWith('#') && bytes.count('#') > 1) || (oneChar && bytes.size() != 1)) {
        NoticeFor(client, QStringLiteral("Share: replies came together ('%1'): none passed to %2")
                              .arg(Shown(bytes), QLatin1String(client.name)));
        Dispatch();
        return;
    }
    client.timeoutsInARow = 0;
    const QByteArray answer = ClientReply(client.dialect, client.askedHigh, client.askedCode, bytes);
    if (!client.send(answer))
        NoticeFor(client, QStringLiteral("Share: reply '%1' for %2 could not be written")
                              .arg(Shown(answer), QLatin1String(client.name)));
    Dispatch();
}

// ---------------------------------------------------------------- connection

void ShareServer::SetConnected(bool connected)
{
    m_connected = connected;
    m_turn = 0;
}

void ShareServer::ConnectionGoing()
{
    for (auto& [id, client] : m_clients) {
        m_engine.DropClientCommands(id);
        client.waiting.clear();
        if (client.deferredStops != 0 && m_connected)
            WriteStops(client, client.deferredStops);
        client.deferredStops = 0;
        StopMoves(client, QStringLiteral("the connection ends"));
    }
    m_stopTimer.stop();
    m_dispatchTimer.stop();
    m_turn = 0;
    m_connected = false;
}
