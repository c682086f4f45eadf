#include "shell/ShareHost.h"

#include "mount/MountLayer.h"

#include "link/MountLink.h"
#include "link/ReplyForms.h"
#include "share/VirtualPort.h"
#include "mount/ConnectionSession.h"
#include "mount/MotionOwner.h"

#include <QHostAddress>
#include <QSettings>

namespace {

const QString kShare = QStringLiteral("Share/");
ShareHost* g_instance = nullptr;

} // namespace

ShareConfig ReadShareConfig()
{
    QSettings store;
    ShareConfig config;
    config.enabled = store.value(kShare + QStringLiteral("Enabled"), false).toBool();
    bool ok = false;
    const int ports = store.value(kShare + QStringLiteral("Ports"), config.ports).toInt(&ok);
    if (ok && ports >= 0 && ports <= ShareServer::kMaxPorts)
        config.ports = ports;
    config.tcp = store.value(kShare + QStringLiteral("Tcp"), false).toBool();
    const QString address = store.value(kShare + QStringLiteral("TcpAddress"), config.tcpAddress).toString();
    if (!QHostAddress(address).isNull())
        config.tcpAddress = address;
    const int port = store.value(kShare + QStringLiteral("TcpPort"), config.tcpPort).toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        config.tcpPort = port;
    for (int i = 0; i < ShareServer::kMaxPorts; ++i)
        config.portDialects[static_cast<size_t>(i)] =
            DialectFromName(store.value(kShare + QStringLiteral("Dialect%1").arg(i + 1)).toString())
                .value_or(ClientDialect::Mount);
    config.tcpDialect =
        DialectFromName(store.value(kShare + QStringLiteral("TcpDialect")).toString()).value_or(ClientDialect::Mount);
    return config;
}

void WriteShareConfig(const ShareConfig& config)
{
    QSettings store;
    store.setValue(kShare + QStringLiteral("Enabled"), config.enabled);
    store.setValue(kShare + QStringLiteral("Ports"), config.ports);
    store.setValue(kShare + QStringLiteral("Tcp"), config.tcp);
    store.setValue(kShare + QStringLiteral("TcpAddress"), config.tcpAddress);
    store.setValue(kShare + QStringLiteral("TcpPort"), config.tcpPort);
    for (int i = 0; i < ShareServer::kMaxPorts; ++i)
        store.setValue(kShare + QStringLiteral("Dialect%1").arg(i + 1),
                       DialectName(config.portDialects[static_cast<size_t>(i)]));
    store.setValue(kShare + QStringLiteral("TcpDialect"), DialectName(config.tcpDialect));
    store.sync();
}

bool ParseTcpEndpoint(const QString& text, QString* address, int* port)
{
    QString host;
    QString number = text;
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    // The last colon splits address from port, so "[::1]:4030" gives "[::1]" and 4030, and the
    // brackets are then stripped. A bare "4030" has no colon and leaves *address as the caller set
    // it.
    if (colon >= 0) {
        host = text.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        number = text.mid(colon + 1);
        if (QHostAddress(host).isNull())
            return false;
    }
    bool ok = false;
    const int value = number.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return false;
    if (!host.isEmpty())
        *address = host;
    *port = value;
    return true;
}

bool ApplyDialectOption(const QString& text, ShareConfig* config)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    const QString which = text.left(equals);
    const std::optional<ClientDialect> dialect = DialectFromName(text.mid(equals + 1));
    if (!dialect)
        return false;
    if (which.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
        config->tcpDialect = *dialect;
        return true;
    }
    bool ok = false;
    const int port = which.toInt(&ok);
    if (!ok || port < 1 || port > ShareServer::kMaxPorts)
        return false;
    config->portDialects[static_cast<size_t>(port - 1)] = *dialect;
    return true;
}

ShareHost::ShareHost(MountLink& link, ConnectionSession& session, MountLayer& mount, QObject* parent)
    : QObject(parent), m_server(link), m_session(session)
{
    g_instance = this;
    // A client's moves and rate changes are one more motion of the mount:
    // not under guiding (its pulses would run at the client's speed), a
    // park (it parks where the mount holds still) or a backlash test, and
    // stopped when the program starts one of those or a go-to.
    m_server.SetMotionClaim(
        [&mount](const QString& who, const QByteArray& command, ShareServer::ClientStop stop) {
            // A timed guide pulse (an INDI client's) runs at the guide speed
            // written with it: a rate change now would speed up the rest of it.
            const GuidePulses& pulses = mount.Pulses();
            if (ReplyFormOf(command).kind == CommandClass::RateChange
                && (pulses.RunningOnAxisOf(QByteArrayLiteral(":Mn#")) || pulses.RunningOnAxisOf(QByteArrayLiteral(":Me#"))))
                return QStringLiteral("Guide Pulse in Progress");
            const MotionOwner::Start start =
                mount.Motions().Begin(Motion::Client, who, [stop = std::move(stop)](const QString&) { stop(); });
            if (!start.started)
                return QStringLiteral("%1 (%2)").arg(MotionOwner::RunningText(start.running), start.runningWho);
            if (command == ":PO#")
                mount.Park().ForgetParked(who); // the client unparks the mount
            return QString();
        },
        [&mount](const QString& who) { mount.Motions().End(Motion::Client, who); });
    m_server.SetStopObserver([&mount](const QString& who) { mount.Motions().MountStopped(who); });
    m_session.Attach(this);
    m_server.SetConnected(m_session.IsConnected());
    connect(&m_server, &ShareServer::ClientsChanged, this, &ShareHost::Changed);
}

ShareHost* ShareHost::Instance()
{
    return g_instance;
}

ShareHost::~ShareHost()
{
    // A host made later may have taken the pointer over, and then it must stay.
    if (g_instance == this)
        g_instance = nullptr;
    m_session.Detach(this);
    if (m_server.IsConnected())
        m_server.ConnectionGoing(); // a client's move does not outlive the sharing
    m_server.CloseAll();
}

bool ShareHost::Apply(const ShareConfig& config)
{
    m_lastError.clear();
    const bool portsChanged = config.enabled != m_config.enabled || config.ports != m_config.ports
                              || static_cast<int>(m_server.PortPaths().size()) != (config.enabled ? config.ports : 0);
    const bool tcpWanted = config.enabled && config.tcp;
    const bool tcpChanged = tcpWanted != m_server.IsTcpOpen() || config.tcpAddress != m_config.tcpAddress
                            || config.tcpPort != m_config.tcpPort;
    m_config = config;
    // Clients that come from now on get them.
    for (int i = 0; i < ShareServer::kMaxPorts; ++i)
        m_server.SetPortDialect(i + 1, config.portDialects[static_cast<size_t>(i)]);
    m_server.SetTcpDialect(config.tcpDialect);
    bool ok = true;
    if (portsChanged) {
        m_server.ClosePorts();
        if (config.enabled && config.ports > 0) {
            QString error;
            const QString folder = ShareLinkFolder(&error);
            if (folder.isEmpty() || !m_server.OpenPorts(config.ports, folder, &error)) {
                m_lastError = error;
                ok = false;
            }
        }
    }
    if (tcpChanged) {
        m_server.CloseTcp();
        if (tcpWanted) {
            QString error;
            if (!m_server.OpenTcp(QHostAddress(config.tcpAddress), static_cast<quint16>(config.tcpPort), &error)) {
                m_lastError = m_lastError.isEmpty() ? error : m_lastError + QLatin1Char('\n') + error;
                ok = false;
            }
        }
    }
    emit Changed();
    return ok;
}
