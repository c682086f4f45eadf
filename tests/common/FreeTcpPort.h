#pragma once
// A loopback TCP port nobody listens on at the moment of asking, for a suite
// that starts a server of the program's on it.

#include <QHostAddress>
#include <QTcpServer>

inline quint16 FreeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
