#pragma once
// A system made up for the port doctor: devices, groups and processes as a
// test sets them.

#include "link/PortDoctor.h"

#include <map>
#include <utility>

// A system made up for one case.
class FakePortSystem : public PortSystemView {
public:
    std::map<QString, DeviceFacts> devices;
    bool canReadWrite = true;
    std::vector<unsigned> session{1000};
    std::vector<unsigned> granted{1000};
    std::map<unsigned, QString> groups{{1000, QStringLiteral("alice")}, {20, QStringLiteral("dialout")},
                                       {0, QStringLiteral("root")}};
    // pid -> (name, open files); nothing for a process that cannot be read.
    std::map<int, std::pair<QString, std::optional<QStringList>>> processes;
    QStringList present;
    // pid -> numbers of the pseudo-terminals whose masters it holds; a
    // process not listed: not known.
    std::map<int, std::vector<int>> masters;

    std::optional<DeviceFacts> Stat(const QString& path) const override
    {
        const auto it = devices.find(path);
        if (it == devices.end())
            return std::nullopt;
        return it->second;
    }
    bool CanReadWrite(const QString&) const override { return canReadWrite; }
    QString UserName() const override { return QStringLiteral("alice"); }
    QString GroupName(unsigned gid) const override
    {
        const auto it = groups.find(gid);
        return it == groups.end() ? QString::number(gid) : it->second;
    }
    std::vector<unsigned> SessionGroups() const override { return session; }
    std::vector<unsigned> GrantedGroups() const override { return granted; }
    std::vector<int> ProcessIds() const override
    {
        std::vector<int> pids;
        for (const auto& entry : processes)
            pids.push_back(entry.first);
        return pids;
    }
    int OwnProcessId() const override { return 777; }
    std::optional<QStringList> OpenFiles(int pid) const override { return processes.at(pid).second; }
    QString ProcessName(int pid) const override { return processes.at(pid).first; }
    std::optional<std::vector<int>> PseudoTerminalMasters(int pid) const override
    {
        const auto it = masters.find(pid);
        if (it == masters.end())
            return std::nullopt;
        return it->second;
    }
    QStringList SerialDevices() const override { return present; }
};
