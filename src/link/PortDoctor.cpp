#include "link/PortDoctor.h"

#include "link/PortDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- the real system

std::optional<DeviceFacts> SystemPortView::Stat(const QString& path) const
{
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0)
        return std::nullopt;
    DeviceFacts facts;
    facts.isCharDevice = S_ISCHR(info.st_mode);
    facts.uid = info.st_uid;
    facts.gid = info.st_gid;
    facts.mode = info.st_mode & 07777;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    facts.resolved = canonical.isEmpty() ? path : canonical;
    return facts;
}

bool SystemPortView::CanReadWrite(const QString& path) const
{
    return ::access(path.toLocal8Bit().constData(), R_OK | W_OK) == 0;
}

QString SystemPortView::UserName() const
{
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::getuid());
}

QString SystemPortView::GroupName(unsigned gid) const
{
    if (const group* entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

std::vector<unsigned> SystemPortView::SessionGroups() const
{
    std::vector<unsigned> groups{static_cast<unsigned>(::getegid())};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        const int got = ::getgroups(count, list.data());
        for (int i = 0; i < got; ++i)
            groups.push_back(list[static_cast<size_t>(i)]);
    }
    return groups;
}

std::vector<unsigned> SystemPortView::GrantedGroups() const
{
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry)
        return SessionGroups();
    const std::string name = entry->pw_name;
    const gid_t primary = entry->pw_gid;
    int count = 64;
    std::vector<gid_t> list(static_cast<size_t>(count));
    if (::getgrouplist(name.c_str(), primary, list.data(), &count) < 0) {
        list.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), primary, list.data(), &count) < 0)
            return SessionGroups();
    }
    return std::vector<unsigned>(list.begin(), list.begin() + count);
}

std::vector<int> SystemPortView::ProcessIds() const
{
    std::vector<int> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

int SystemPortView::OwnProcessId() const
{
    return static_cast<int>(::getpid());
}

std::optional<QStringList> SystemPortView::OpenFiles(int pid) const
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        if (errno == ENOENT)
            return QStringList{}; // ended meanwhile
        return std::nullopt;
    }
    QStringList targets;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const QByteArray link = folder + '/' + entry->d_name;
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0)
            targets << QString::fromLocal8Bit(target, static_cast<int>(length));
    }
    ::closedir(dir);
    return targets;
}

QString SystemPortView::ProcessName(int pid) const
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

std::optional<std::vector<int>> SystemPortView::PseudoTerminalMasters(int pid) const
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    DIR* dir = ::opendir((folder + "/fd").constData());
    if (!dir)
        return std::nullopt;
    std::vector<int> masters;
    bool known = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const ssize_t length = ::readlink((folder + "/fd/" + entry->d_name).constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const QByteArray path(target, static_cast<int>(length));
        if (path != "/dev/ptmx" && path != "/dev/pts/ptmx")
            continue;
        QFile info(QString::fromLatin1(folder + "/fdinfo/" + entry->d_name));
        int index = -1;
        if (info.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : info.readAll().split('\n')) {
                if (line.startsWith("tty-index:")) {
                    bool ok = false;
                    index = line.mid(10).trimmed().toInt(&ok);
                    if (!ok)
                        index = -1;
                }
            }
        }
        if (index < 0)
            known = false;
        else
            masters.push_back(index);
    }
    ::closedir(dir);
    if (!known)
        return std::nullopt;
    return masters;
}

QStringList SystemPortView::SerialDevices() const
{
    return SerialDevicesPresent();
}

// ---------------------------------------------------------------- the doctor

namespace {

QString ModeText(unsigned mode)
{
    QString text = QStringLiteral("c");
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

bool Contains(const std::vector<unsigned>& list, unsigned value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

QString PortDoctor::ServiceAdvice(const QString& processName)
{
    if (processName == QLatin1String("brltty"))
        return QStringLiteral(
            "brltty (a Braille display driver) takes USB-serial adapters it mistakes for Braille displays. "
            "Unless you use a Braille display: sudo systemctl stop brltty; sudo systemctl mask brltty "
            "(or remove the brltty package), then unplug the adapter and plug it in again.");
    if (processName == QLatin1String("ModemManager"))
        return QStringLiteral(
            "ModemManager probes new serial devices for modems. "
            "To stop it: sudo systemctl stop ModemManager (and sudo systemctl disable ModemManager "
            "to keep it stopped).");
    if (processName == QLatin1String("gpsd"))
        return QStringLiteral(
            "gpsd reads serial devices it takes for GPS receivers. "
            "To stop it: sudo systemctl stop gpsd.socket gpsd (and disable both to keep them stopped).");
    return {};
}

std::vector<PortHolder> PortDoctor::Holders(const QString& device, std::vector<PortHolder>* unreadable) const
{
    std::vector<PortHolder> holders;
    std::vector<PortHolder> unseen;
    QStringList names{device};
    if (const auto facts = m_view.Stat(device); facts && !facts->resolved.isEmpty())
        names << facts->resolved;
    // A pseudo-terminal's number, N of /dev/pts/N; -1 for any other device.
    int pseudoTerminal = -1;
    for (const QString& name : names) {
        static const QRegularExpression pts(QStringLiteral("^/dev/pts/(\\d+)$"));
        if (const auto match = pts.match(name); match.hasMatch())
            pseudoTerminal = match.captured(1).toInt();
    }
    for (const int pid : m_view.ProcessIds()) {
        const auto files = m_view.OpenFiles(pid);
        if (!files) {
            if (unreadable)
                unseen.push_back({pid, m_view.ProcessName(pid)});
            continue;
        }
        const bool holds = std::any_of(files->begin(), files->end(),
                                       [&](const QString& file) { return names.contains(file); });
        if (!holds)
            continue;
        // The other end holds this pseudo-terminal's own master; where the
        // system does not say which masters a process holds, any master counts.
        bool provider = false;
        if (pseudoTerminal >= 0 && pid != m_view.OwnProcessId()
            && (files->contains(QStringLiteral("/dev/ptmx")) || files->contains(QStringLiteral("/dev/pts/ptmx")))) {
            const auto masters = m_view.PseudoTerminalMasters(pid);
            provider = !masters || std::find(masters->begin(), masters->end(), pseudoTerminal) != masters->end();
        }
        holders.push_back({pid, m_view.ProcessName(pid), provider});
    }
    if (unreadable)
        *unreadable = std::move(unseen);
    return holders;
}

QString PortDoctor::HolderLines(const std::vector<PortHolder>& holders, bool excludeOwn) const
{
    QString text;
    for (const PortHolder& holder : holders) {
        if (holder.ptyProvider || (excludeOwn && holder.pid == m_view.OwnProcessId()))
            continue;
        const QString name = holder.name.isEmpty() ? QStringLiteral("(unnamed)") : holder.name;
        if (holder.pid == m_view.OwnProcessId()) {
            text += QStringLiteral("\n- %1 (process %2): this program itself.").arg(name).arg(holder.pid);
            continue;
        }
        text += QStringLiteral("\n- %1 (process %2)").arg(name).arg(holder.pid);
        const QString advice = ServiceAdvice(holder.name);
        text += advice.isEmpty()
                    ? QStringLiteral(": close it, or end it with: kill %1").arg(holder.pid)
                    : QStringLiteral(": ") + advice;
    }
    return text;
}

QString PortDoctor::ProviderLines(const QString& device, const std::vector<PortHolder>& holders)
{
    QString text;
    for (const PortHolder& holder : holders) {
        if (!holder.ptyProvider)
            continue;
        text += QStringLiteral("\n%1 is a pseudo-terminal; its other end is %2 (process %3), which keeps "
                               "the device open by design: that program answers for the mount.")
                    .arg(device, holder.name.isEmpty() ? QStringLiteral("(unnamed)") : holder.name)
                    .arg(holder.pid);
    }
    return text;
}

PortDiagnosis PortDoctor::Examine(const QString& device, int openError) const
{
    const auto facts = m_view.Stat(device);
    if (!facts || openError == ENOENT || openError == ENODEV || openError == ENXIO)
        return Gone(device);
    if (!facts->isCharDevice || openError == ENOTTY)
        return {PortDiagnosis::Cause::NotSerial,
                QStringLiteral("%1 is not a serial device.\n"
                               "Choose the mount's serial device on the Connect page.")
                    .arg(device)};
    if (openError == EACCES || openError == EPERM || (openError == 0 && !m_view.CanReadWrite(device)))
        return Permission(device, *facts);
    if (openError == EBUSY || openError == EWOULDBLOCK)
        return Busy(device, *facts, openError);
    if (openError == 0) {
        const auto holders = Holders(device);
        const bool others = std::any_of(holders.begin(), holders.end(), [&](const PortHolder& h) {
            return h.pid != m_view.OwnProcessId() && !h.ptyProvider;
        });
        if (others)
            return Busy(device, *facts, 0);
        return {};
    }
    return {PortDiagnosis::Cause::Other,
            QStringLiteral("%1 could not be opened: %2.").arg(device, QString::fromLocal8Bit(std::strerror(openError)))};
}

QString PortDoctor::OpenFailureText(const QString& device, int openError, const QString& systemMessage) const
{
    if (device.isEmpty())
        return systemMessage;
    const PortDiagnosis diagnosis = Examine(device, openError);
    if (diagnosis.cause == PortDiagnosis::Cause::None || diagnosis.cause == PortDiagnosis::Cause::Other)
        return systemMessage;
    return systemMessage.section(QLatin1Char('\n'), 0, 0) + QStringLiteral("\n\n") + diagnosis.text;
}

QString PortDoctor::DeviceWentAway(const QString& device, const QString& systemMessage)
{
    return QStringLiteral("The mount's device %1 went away: it was unplugged or powered off, or its USB-serial "
                          "adapter reset (%2).\n"
                          "Marrowtide has disconnected. Commands can no longer reach the mount: if it was moving, "
                          "it may still be.\n"
                          "Check the cable, the adapter and the mount's power, then connect again on the Connect page.")
        .arg(device, systemMessage);
}

PortDiagnosis PortDoctor::Gone(const QString& device) const
{
    QString text = QStringLiteral("%1 does not exist (any more).").arg(device);
    if (device.startsWith(QLatin1String("/dev/serial/by-id/")))
        text += QStringLiteral("\nA name under /dev/serial/by-id belongs to one adapter and is there only while "
                               "that adapter is plugged in.");
    text += QStringLiteral("\nCheck that the USB-serial adapter is plugged in (try another USB socket or cable), "
                           "then choose the device again on the Connect page.");
    const QStringList present = m_view.SerialDevices();
    if (present.isEmpty())
        text += QStringLiteral("\nNo serial devices are present now.");
    else
        text += QStringLiteral("\nSerial devices present now:\n  ") + present.join(QStringLiteral("\n  "));
    return {PortDiagnosis::Cause::Gone, text};
}

PortDiagnosis PortDoctor::Permission(const QString& device, const DeviceFacts& facts) const
{
    const QString user = m_view.UserName();
    const QString group = m_view.GroupName(facts.gid);
    QString text = QStringLiteral("You may not use %1: it belongs to the group \"%2\" (%3).")
                       .arg(device, group, ModeText(facts.mode));
    if ((facts.mode & 0060) != 0060) {
        text += QStringLiteral("\nIts permissions let no group read and write it. A udev rule can fix that, "
                               "for example a file /etc/udev/rules.d/70-mount-serial.rules with the line\n"
                               "  SUBSYSTEM==\"tty\", KERNEL==\"%1\", GROUP=\"dialout\", MODE=\"0660\"\n"
                               "then unplug the adapter and plug it in again.")
                    .arg(QFileInfo(facts.resolved).fileName());
        return {PortDiagnosis::Cause::Permission, text};
    }
    if (Contains(m_view.GrantedGroups(), facts.gid) && !Contains(m_view.SessionGroups(), facts.gid)) {
        text += QStringLiteral("\nYour user \"%1\" has been added to \"%2\", but this login session began "
                               "before that and does not carry the group yet.\n"
                               "Log out and log in again (or restart the computer); nothing else is needed.")
                    .arg(user, group);
    } else {
        text += QStringLiteral("\nYour user \"%1\" is not in the group \"%2\". Run:\n"
                               "  sudo usermod -aG %2 %1\n"
                               "then log out and log in again.")
                    .arg(user, group);
    }
    return {PortDiagnosis::Cause::Permission, text};
}

PortDiagnosis PortDoctor::Busy(const QString& device, const DeviceFacts& facts, int openError) const
{
    Q_UNUSED(facts);
    Q_UNUSED(openError);
    std::vector<PortHolder> unreadable;
    const auto holders = Holders(device, &unreadable);
    const int own = m_view.OwnProcessId();
    // The program providing a pseudo-terminal is not what keeps others out.
    std::vector<PortHolder> users;
    std::copy_if(holders.begin(), holders.end(), std::back_inserter(users),
                 [](const PortHolder& h) { return !h.ptyProvider; });
    const bool onlyOwn = !users.empty() && std::all_of(users.begin(), users.end(),
                                                       [own](const PortHolder& h) { return h.pid == own; });
    if (onlyOwn)
        return {PortDiagnosis::Cause::Busy,
                QStringLiteral("%1 is already open in this program (process %2): another connection or check "
                               "holds it.\nDisconnect that one first, or choose another device.")
                    .arg(device)
                    .arg(own)};
    QString text = QStringLiteral("%1 is in use by another program.").arg(device);
    const QString lines = HolderLines(holders, false);
    if (!lines.isEmpty()) {
        text += QStringLiteral("\nIt is held by:") + lines;
    } else if (!unreadable.empty()) {
        // The services that grab serial adapters run as another user, so
        // what they hold cannot be seen; their names can.
        QString services;
        for (const PortHolder& process : unreadable) {
            const QString advice = ServiceAdvice(process.name);
            if (!advice.isEmpty())
                services += QStringLiteral("\n- %1 (process %2): %3").arg(process.name).arg(process.pid).arg(advice);
        }
        if (!services.isEmpty())
            text += QStringLiteral("\nThe holder is a process of another user. These services, known to take "
                                   "serial devices, are running:") + services;
        else
            text += QStringLiteral("\nThe holder is a process of another user.");
        text += QStringLiteral("\nTo see which process holds it: sudo fuser -v %1").arg(device);
    }
    text += ProviderLines(device, holders);
    return {PortDiagnosis::Cause::Busy, text};
}

PortDiagnosis PortDoctor::Silent(const QString& device) const
{
    QString text = QStringLiteral("%1 opened, but the mount did not answer.\nCheck:\n"
                                  "- the mount's power (the controller's lamp is on);\n"
                                  "- the cable: plugged in at both ends, into the controller's RS-232 port;\n"
                                  "- that this is the adapter the mount is on (unplug it: the device should go);\n"
                                  "- that no other program talks to the mount on this line.")
                       .arg(device);
    const auto holders = Holders(device);
    const QString lines = HolderLines(holders, true);
    if (!lines.isEmpty())
        text += QStringLiteral("\nOther programs have the device open:") + lines;
    text += ProviderLines(device, holders);
    return {PortDiagnosis::Cause::Silent, text};
}
