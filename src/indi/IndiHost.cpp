#include "indi/IndiHost.h"

#include "indi/MountTelescope.h"
#include "indi/TelescopeDevice.h"
#include "link/CommandLog.h"
#include "shell/PageHost.h"


namespace {
IndiHost* g_instance = nullptr;
} // namespace

IndiHost::IndiHost(PageHost& sheet, QObject* parent)
    : QObject(parent), m_operations(std::make_unique<MountTelescope>(sheet))
{
    g_instance = this;
    m_device = std::make_unique<indi::TelescopeDevice>(m_server, *m_operations);
    m_log = &sheet.Log();
    CommandLog* log = m_log;
    m_server.SetLogSink([log](const QString& line) {
        log->LogError(line);
        qInfo("%s", qPrintable(line));
    });
    connect(&m_server, &indi::Server::ClientsChanged, this, &IndiHost::Changed);
}

IndiHost::~IndiHost()
{
    if (g_instance == this)
        g_instance = nullptr;
    m_server.Close(); // a client's held move ends with it
    m_device.reset();
    m_operations.reset();
}

IndiHost* IndiHost::Instance()
{
    return g_instance;
}

bool IndiHost::Apply(const IndiConfig& config)
{
    m_lastError.clear();
    m_server.SetMaxClients(config.maxClients);
    const bool changed = config.enabled != m_server.IsListening() || config.address != m_config.address
                         || config.port != m_config.port;
    m_config = config;
    if (changed) {
        m_server.Close();
        if (config.enabled) {
            const QHostAddress address =
                config.address == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(config.address);
            if (!m_server.Listen(address, static_cast<quint16>(config.port), &m_lastError)) {
                m_log->LogError(m_lastError);
                emit Changed();
                return false;
            }
            const QString warning = IndiNetworkWarning(config.address, config.port);
            if (!warning.isEmpty()) {
                m_log->LogError(QStringLiteral("INDI: warning: ") + warning);
                qWarning("%s", qPrintable(warning));
            }
        }
    }
    emit Changed();
    return true;
}
