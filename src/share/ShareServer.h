#pragma once
// Serves the mount's command set to other programs: virtual ports (one
// client each) and a TCP port (several clients). Only commands of the set
// in a shape the mount accepts pass (JudgeClientLine); the rest are refused
// before the queue and logged with their bytes escaped. Every client's
// command goes through the engine's one queue and its reply goes back to
// that client alone, framed by the command's reply form (replies that
// arrive together belong to nobody for sure and are passed to none). Stop
// commands (the focuser's ":FQ#" too) are written at once, ahead of the
// queue. A client that goes while a move it started (the mount's or the
// focuser's) is in effect gets that move stopped.
//
// Fair use of the one line: the clients' commands wait here, at most
// kMaxWaiting each, and only one client command with a reply is handed to
// the engine's queue at a time (the clients take turns), so the program's
// own polls, stops and the user's commands wait for at most one client
// command. A client whose commands go unanswered is slowed
// (kSlowAfterTimeouts in a row: kSlowHoldMs between its commands), then
// dropped (kDropAfterTimeouts in a row) with a log line.
//
// Each endpoint has a dialect (ClientDialect): "Mount", or "LX200" for
// generic programs. Only the user's own processes may use the TCP port on
// loopback: a connection from another user's socket is refused and logged.
//
// While not connected to the mount nothing a client sends is written or
// kept: it gets no reply and the log says "not sent".
//
// User-interface thread only.

#include "link/ReplyForms.h"
#include "share/ClientCommand.h"
#include "share/ClientLine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class CommandEngine;
class MountReplyEvent;
class QTcpServer;
class QTcpSocket;
class VirtualPort;

class ShareServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPorts = 4;
    static constexpr int kDefaultPorts = 2;
    static constexpr int kMaxWaiting = 4;      // commands a client may have waiting
    static constexpr int kMaxTcpClients = 8;
    static constexpr int kSlowAfterTimeouts = 2;
    static constexpr int kSlowHoldMs = 1000;
    static constexpr int kDropAfterTimeouts = 5;
    // A client command handed to the engine is over by its reply or its
    // time-out long before this; past it the turn passes on all the same.
    static constexpr int kTurnLimitMs = 5000;
    // A client's stops reach the line at most this often: repeats sooner
    // are written together once the spacing has passed, so that a flood of
    // stops cannot fill the line ahead of everyone else's commands.
    static constexpr int kStopSpacingMs = 100;
    static constexpr int kRefusalsToldPerWindow = 200;
    static constexpr int kRefusalWindowMs = 60000;

    explicit ShareServer(CommandEngine& engine, QObject* parent = nullptr);
    ~ShareServer() override;

    // Virtual ports: count 0..kMaxPorts, links "port1".. in folder. False
    // (with what failed in *error) when a port could not be made; the ones
    // made stay.
    bool OpenPorts(int count, const QString& folder, QString* error);
    void ClosePorts();
    QStringList PortPaths() const;
    // TCP: listens on address:port (port 0: any free one). Another address
    // than loopback is logged as a warning.
    bool OpenTcp(const QHostAddress& address, quint16 port, QString* error);
    void CloseTcp();
    bool IsTcpOpen() const;
    quint16 TcpPort() const;
    QHostAddress TcpAddress() const;
    // Stops every endpoint and forgets every client (their moves stopped).
    void CloseAll();
    // The dialect of virtual port n (1..kMaxPorts) and of the TCP port;
    // clients that come later get it.
    void SetPortDialect(int port, ClientDialect dialect);
    void SetTcpDialect(ClientDialect dialect) { m_tcpDialect = dialect; }
    ClientDialect PortDialect(int port) const;
    ClientDialect TcpDialect() const { return m_tcpDialect; }

    // The mount connection came up / is about to go (the port is still
    // open: moves clients started are stopped now).
    void SetConnected(bool connected);
    void ConnectionGoing();
    bool IsConnected() const { return m_connected; }

    // Commands of this client waiting, here and in the engine's queue.
    int WaitingCount(uint32_t id) const;
    int ClientCount() const { return static_cast<int>(m_clients.size()); }
    QStringList ClientNames() const;

    // Log lines of this server also go here (besides the command log);
    // tests and the headless run read them.
    void SetNoticeHandler(std::function<void(const QString&)> handler) { m_notice = std::move(handler); }

    // What the program itself is doing with the mount. A client's command
    // that starts motion of the mount (a move, ":MS#", ":KA#", ":PO#"; not
    // the focuser's) or changes one of its rates (guide, centering, slew,
    // tracking, offset) is claimed first: claim(who, command, stop) gives
    // an empty text when it may pass, else why not (what runs, and whose).
    // A refused command reaches nothing; the client gets what the mount
    // answers to a refused command of its form ("1...#" for ":MS#"), or
    // nothing where the form has no reply. stop ends the client's claimed
    // work from outside (a park, a go-to or guiding starting): its stops
    // are written at once, its waiting moves and rate changes dropped. The
    // claim lasts until the client has stopped its moves and nothing it
    // claimed waits, or until it goes; then release(who).
    // The stop observer is told after a client's stop was written, with the
    // client's name: whatever waited for the mount to arrive somewhere (a
    // park) must know.
    using ClientStop = std::function<void()>;
    using MotionClaim = std::function<QString(const QString& who, const QByteArray& command, ClientStop stop)>;
    void SetMotionClaim(MotionClaim claim, std::function<void(const QString&)> release)
    {
        m_motionClaim = std::move(claim);
        m_motionRelease = std::move(release);
    }
    void SetStopObserver(std::function<void(const QString&)> observer) { m_stopObserver = std::move(observer); }
    // Whether a client command is claimed before it passes.
    static bool IsClaimedCommand(const QByteArray& command);

    // Entry points of the endpoints, public for tests: a client came, wrote
    // bytes, went.
    // drop: how the endpoint ends the client's connection when it is
    // dropped (none: its bytes are ignored until it goes).
    uint32_t AddClient(const QByteArray& name, std::function<bool(const QByteArray&)> send,
                       ClientDialect dialect = ClientDialect::Mount, std::function<void()> drop = {});
    void ClientBytes(uint32_t id, const QByteArray& bytes);
    void RemoveClient(uint32_t id);

signals:
    void ClientsChanged();

private:
    struct Waiting {
        QByteArray command;
        QByteArray code;
        ReplyForm form = ReplyForm::None;
        // The generic dialect's precision when the command came: a ":U#"
        // after it changes only the replies of the commands after it.
        bool highPrecision = true;
        // Not for the mount: the answer to a refused line, which the client
        // gets after the replies of the commands it sent before that line.
        QByteArray refusal;
    };
    struct Client {
        QByteArray name;
        std::function<bool(const QByteArray&)> send;
        std::function<void()> drop;
        ClientLine line;
        ClientDialect dialect = ClientDialect::Mount;
        bool highPrecision = true; // the generic dialect's ":U#" toggles it
        QList<Waiting> waiting;    // not yet handed to the engine
        QByteArray askedCode;      // of its command in the engine, its reply form and precision
        ReplyForm askedForm = ReplyForm::None;
        bool askedHigh = true;
        int timeoutsInARow = 0;
        qint64 holdUntilMs = 0;
        bool dropped = false;
        bool toldFlowControl = false;
        uint8_t moves = 0; // directions started and not stopped since
        bool claimed = false; // holds a claim of the program's motion owner
        // Refusals are logged one by one, up to kRefusalsToldPerWindow in
        // kRefusalWindowMs; beyond that they are counted and the count is
        // logged when the window has passed, when a command passes or when
        // the client goes: a flood does not also flood the log.
        qint64 refusalWindowMs = -1;
        int refusalsTold = 0;
        int refusedUntold = 0;
        // When its last stop was written (-1: never), and the stops that came
        // sooner than kStopSpacingMs after it, still to be written.
        qint64 lastStopMs = -1;
        uint8_t deferredStops = 0;
    };
    void OnLine(uint32_t id, Client& client, const QByteArray& line);
    void OnCommand(uint32_t id, Client& client, const ClientVerdict& verdict, const QByteArray& line);
    void Refuse(Client& client, const QString& text, const QString& why);
    // Logs the count of refusals not told one by one.
    void TellUntold(Client& client);
    // Hands the next client command to the engine when it is a client's turn.
    void Dispatch();
    // Answers a refused line (nothing when refusal is empty) once the
    // client's earlier commands have been answered.
    void Answer(uint32_t id, Client& client, const QByteArray& refusal);
    // Answers the refusals at the head of each client's waiting commands
    // whose earlier commands have all been answered.
    void AnswerDueRefusals();
    // Whether a command of this client is in the engine (queued or asked).
    bool HasCommandInEngine(uint32_t id) const;
    void DropClient(uint32_t id, Client& client, const QString& why);
    bool IsTcpPeerAllowed(QTcpSocket& socket, const QByteArray& name);
    // Writes the stops of these bits now (":Q#" for all four directions);
    // returns what was written.
    QList<QByteArray> WriteStops(Client& client, uint8_t bits);
    void WriteDueStops();
    void OnReply(const MountReplyEvent& reply);
    void StopMoves(Client& client, const QString& why);
    // The program stops what the client claimed (its stop action).
    void StopClaimed(uint32_t id);
    // Ends the client's claim once nothing claimed is moving or waiting.
    void ReleaseIfIdle(uint32_t id, Client& client);
    void Release(Client& client);
    bool ClaimedWaiting(uint32_t id, const Client& client) const;
    void DispatchNext();
    void OnTcpConnection();
    void Notice(const QString& text);
    // A line about one client: it counts toward the client's share of the log.
    void NoticeFor(const Client& client, const QString& text);

    CommandEngine& m_engine;
    bool m_connected = false;
    uint32_t m_nextId = 1;
    std::map<uint32_t, Client> m_clients;
    std::function<void(const QString&)> m_notice;
    MotionClaim m_motionClaim;
    std::function<void(const QString&)> m_motionRelease;
    std::function<void(const QString&)> m_stopObserver;

    struct PortSlot;
    std::vector<std::unique_ptr<PortSlot>> m_ports;
    ClientDialect m_portDialects[kMaxPorts] = {};
    ClientDialect m_tcpDialect = ClientDialect::Mount;
    // The client whose command with a reply is in the engine (0: none),
    // since when; the client served last.
    uint32_t m_turn = 0;
    qint64 m_turnSinceMs = 0;
    uint32_t m_lastServed = 0;
    QTimer m_dispatchTimer; // runs while a client's command waits for its turn
    QTimer m_stopTimer; // runs while a client's stops wait for their spacing
    QElapsedTimer m_clock;
    QTcpServer* m_tcp = nullptr;
};
