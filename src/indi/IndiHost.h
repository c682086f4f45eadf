#pragma once
// The INDI endpoint as the application runs it: its settings ("Indi"
// section), the server with the telescope device over the program's
// mount, and the warning when it listens beyond loopback.
//
// User-interface thread only.

#include "indi/IndiConfig.h"
#include "indi/IndiServer.h"

#include <QObject>
#include <QString>

#include <memory>

class CommandLog;
class PageHost;
class MountTelescope;
namespace indi {
class TelescopeDevice;
}

class IndiHost : public QObject {
    Q_OBJECT
public:
    explicit IndiHost(PageHost& sheet, QObject* parent = nullptr);
    ~IndiHost() override;
    // The one of this process (the application's); null when none.
    static IndiHost* Instance();

    // Opens, reopens or closes the endpoint as config says; false with
    // LastError when it could not listen.
    bool Apply(const IndiConfig& config);
    const IndiConfig& Config() const { return m_config; }
    const QString& LastError() const { return m_lastError; }
    indi::Server& Server() { return m_server; }
    MountTelescope& Operations() { return *m_operations; }

signals:
    void Changed();

private:
    indi::Server m_server;
    std::unique_ptr<MountTelescope> m_operations;
    std::unique_ptr<indi::TelescopeDevice> m_device;
    IndiConfig m_config;
    QString m_lastError;
    CommandLog* m_log = nullptr;
};
