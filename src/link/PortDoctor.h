#pragma once
// Why a serial device cannot be used, in words a user can act on: the
// device is gone (and which ones exist now), the user lacks the group that
// owns it (or has it only after logging in again), another process holds it
// (named from /proc, with how to stop the services known to grab
// USB-serial adapters), or it opened but the mount never answered.
//
// What the doctor knows of the system comes through PortSystemView, so
// every case can be tried with a made-up system; SystemPortView is the real
// one (stat, access, the group database, /proc). No widgets, no threads.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A device node as stat() sees it, links followed.
struct DeviceFacts {
    bool isCharDevice = false;
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;   // permission bits
    QString resolved;    // the path with links resolved
};

class PortSystemView {
public:
    virtual ~PortSystemView() = default;
    // Nothing when the path (or the device a link points to) does not exist.
    virtual std::optional<DeviceFacts> Stat(const QString& path) const = 0;
    // This process may open the path for reading and writing.
    virtual bool CanReadWrite(const QString& path) const = 0;
    virtual QString UserName() const = 0;
    virtual QString GroupName(unsigned gid) const = 0;
    // The groups this login session carries now.
    virtual std::vector<unsigned> SessionGroups() const = 0;
    // The groups the group database grants the user now (a new session
    // would carry them).
    virtual std::vector<unsigned> GrantedGroups() const = 0;
    virtual std::vector<int> ProcessIds() const = 0;
    virtual int OwnProcessId() const = 0;
    // What the process has open (targets of /proc/<pid>/fd/*); nothing when
    // they cannot be read (another user's process).
    virtual std::optional<QStringList> OpenFiles(int pid) const = 0;
    virtual QString ProcessName(int pid) const = 0;
    // The numbers N of the pseudo-terminals (/dev/pts/N) whose master side
    // the process has open: the "tty-index" /proc gives for each /dev/ptmx
    // it holds. Nothing when that cannot be read (an older system).
    virtual std::optional<std::vector<int>> PseudoTerminalMasters(int pid) const = 0;
    // The serial devices present now.
    virtual QStringList SerialDevices() const = 0;
};

// The running system.
class SystemPortView : public PortSystemView {
public:
    std::optional<DeviceFacts> Stat(const QString& path) const override;
    bool CanReadWrite(const QString& path) const override;
    QString UserName() const override;
    QString GroupName(unsigned gid) const override;
    std::vector<unsigned> SessionGroups() const override;
    std::vector<unsigned> GrantedGroups() const override;
    std::vector<int> ProcessIds() const override;
    int OwnProcessId() const override;
    std::optional<QStringList> OpenFiles(int pid) const override;
    QString ProcessName(int pid) const override;
    std::optional<std::vector<int>> PseudoTerminalMasters(int pid) const override;
    QStringList SerialDevices() const override;
};

struct PortHolder {
    int pid = 0;
    QString name;
    // Another process that holds the master side of the device, a
    // pseudo-terminal, and its own side too: the device's other end (a
    // virtual mount, socat), which keeps that side open by design and does
    // not keep this program out. A program holding masters of other
    // pseudo-terminals only (a terminal, screen, tmux) is no other end.
    bool ptyProvider = false;
    friend bool operator==(const PortHolder&, const PortHolder&) = default;
};

struct PortDiagnosis {
    enum class Cause { None, Gone, NotSerial, Permission, Busy, Silent, Other };
    Cause cause = Cause::None;
    // Several lines: what is wrong, then what to do. Empty for None.
    QString text;
};

class PortDoctor {
public:
    explicit PortDoctor(const PortSystemView& view) : m_view(view) {}

    // Why device cannot be opened. openError: the errno of a failed open,
    // or 0 to judge from the system alone (then None when nothing is wrong).
    PortDiagnosis Examine(const QString& device, int openError = 0) const;
    // What to tell the user after a failed open: the first line of the
    // system's message (the device, the step, the reason), then the
    // diagnosis; the message as it came when the cause is not known.
    QString OpenFailureText(const QString& device, int openError, const QString& systemMessage) const;
    // The device of an open connection went away (a read or write failed
    // with an error that means so); systemMessage: the failure as the
    // system put it. Asks nothing of the system, so any thread may call it.
    static QString DeviceWentAway(const QString& device, const QString& systemMessage);
    // The port opened but the mount did not answer the start-up queries.
    PortDiagnosis Silent(const QString& device) const;

    // The processes that have the device open (own process included);
    // unreadable gets the processes that could not be looked at (their
    // names can still be read).
    std::vector<PortHolder> Holders(const QString& device, std::vector<PortHolder>* unreadable = nullptr) const;

    // How to stop a service known to take serial devices ("brltty",
    // "ModemManager", "gpsd"); empty for any other name.
    static QString ServiceAdvice(const QString& processName);

private:
    PortDiagnosis Gone(const QString& device) const;
    PortDiagnosis Permission(const QString& device, const DeviceFacts& facts) const;
    PortDiagnosis Busy(const QString& device, const DeviceFacts& facts, int openError) const;
    QString HolderLines(const std::vector<PortHolder>& holders, bool excludeOwn) const;
    static QString ProviderLines(const QString& device, const std::vector<PortHolder>& holders);

    const PortSystemView& m_view;
};
