#include "indi/IndiConfig.h"

#include <QHostAddress>
#include <QSettings>

namespace {
const QString kIndi = QStringLiteral("Indi/");

bool IsLoopback(const QString& address)
{
    const QHostAddress host(address);
    return address == QLatin1String("localhost") || (!host.isNull() && host.isLoopback());
}
} // namespace

IndiConfig ReadIndiConfig()
{
    QSettings store;
    IndiConfig config;
    config.enabled = store.value(kIndi + QStringLiteral("Enabled"), false).toBool();
    const QString address = store.value(kIndi + QStringLiteral("Address"), config.address).toString();
    if (!QHostAddress(address).isNull() || address == QLatin1String("localhost"))
        config.address = address;
    bool ok = false;
    const int port = store.value(kIndi + QStringLiteral("Port"), config.port).toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        config.port = port;
    const int clients = store.value(kIndi + QStringLiteral("MaxClients"), config.maxClients).toInt(&ok);
    if (ok && clients >= 1 && clients <= 64)
        config.maxClients = clients;
    config.allowSiteAndTime = store.value(kIndi + QStringLiteral("AllowSiteAndTime"), false).toBool();
    return config;
}

void WriteIndiConfig(const IndiConfig& config)
{
    QSettings store;
    store.setValue(kIndi + QStringLiteral("Enabled"), config.enabled);
    store.setValue(kIndi + QStringLiteral("Address"), config.address);
    store.setValue(kIndi + QStringLiteral("Port"), config.port);
    store.setValue(kIndi + QStringLiteral("MaxClients"), config.maxClients);
    store.setValue(kIndi + QStringLiteral("AllowSiteAndTime"), config.allowSiteAndTime);
}

QString IndiNetworkWarning(const QString& address, int port)
{
    if (IsLoopback(address))
        return {};
    return QStringLiteral("INDI on %1:%2: anyone on that network can move the mount.").arg(address).arg(port);
}

