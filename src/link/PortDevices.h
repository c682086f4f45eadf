#pragma once
// Which serial device a port number 1..10 opens: a per-run override given on
// the command line ("--device N=PATH"), else the setting "Comm"/"Device<n>",
// else /dev/ttyUSB<n-1>. Port 0 stands for no device.

#include <QString>
#include <QStringList>

constexpr int kMaxPortNumber = 10;

QString DeviceForPort(int port);
// Stores the device for a port in the settings ("Comm"/"Device<n>").
void StoreDeviceForPort(int port, const QString& device);
// Per-run override; an empty path removes it.
void SetDeviceOverride(int port, const QString& device);
bool HasDeviceOverride(int port);
// Parses "N=PATH"; false (and nothing set) when malformed.
bool ApplyDeviceOption(const QString& option);
// The serial devices present, by their stable names under /dev/serial/by-id
// where those exist, then the ttyUSB/ttyACM/ttyS devices not covered by them.
QStringList SerialDevicesPresent();
