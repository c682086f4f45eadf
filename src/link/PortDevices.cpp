#include "link/PortDevices.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include <array>

namespace {

QMutex g_overrideMutex;
std::array<QString, kMaxPortNumber + 1> g_overrides;

QString SettingKey(int port)
{
    return QStringLiteral("Comm/Device%1").arg(port);
}

} // namespace

QString DeviceForPort(int port)
{
    if (port < 1 || port > kMaxPortNumber)
        return {};
    {
        QMutexLocker lock(&g_overrideMutex);
        if (!g_overrides[port].isEmpty())
            return g_overrides[port];
    }
    const QString stored = QSettings().value(SettingKey(port)).toString();
    return stored.isEmpty() ? QStringLiteral("/dev/ttyUSB%1").arg(port - 1) : stored;
}

void StoreDeviceForPort(int port, const QString& device)
{
    if (port < 1 || port > kMaxPortNumber)
        return;
    QSettings().setValue(SettingKey(port), device);
}

void SetDeviceOverride(int port, const QString& device)
{
    if (port < 1 || port > kMaxPortNumber)
        return;
    QMutexLocker lock(&g_overrideMutex);
    g_overrides[port] = device;
}

bool HasDeviceOverride(int port)
{
    if (port < 1 || port > kMaxPortNumber)
        return false;
    QMutexLocker lock(&g_overrideMutex);
    return !g_overrides[port].isEmpty();
}

bool ApplyDeviceOption(const QString& option)
{
    const int eq = option.indexOf(QLatin1Char('='));
    if (eq <= 0 || eq == option.size() - 1)
        return false;
    bool ok = false;
    const int port = option.left(eq).toInt(&ok);
    if (!ok || port < 1 || port > kMaxPortNumber)
        return false;
    SetDeviceOverride(port, option.mid(eq + 1));
    return true;
}

QStringList SerialDevicesPresent()
{
    QStringList devices;
    QStringList covered;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& entry : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        devices << entry.absoluteFilePath();
        covered << entry.canonicalFilePath();
    }
    const QDir dev(QStringLiteral("/dev"));
    const QStringList patterns{QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")};
    for (const QFileInfo& entry : dev.entryInfoList(patterns, QDir::System, QDir::Name)) {
        if (!covered.contains(entry.absoluteFilePath()))
            devices << entry.absoluteFilePath();
    }
    return devices;
}
