#include "guiding/RealTimeRequest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <algorithm>
#include <alloca.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

bool SetFifo(pthread_t thread, int priority)
{
    sched_param param{};
    param.sched_priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

// A property of RealtimeKit, or an invalid QVariant (why says what failed).
QVariant Property(QDBusConnection& bus, const char* name, std::string* why)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kService << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, kRealtimeKitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *why = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                   ? "RealtimeKit is not installed or not running"
                   : "RealtimeKit: " + reply.errorMessage().toStdString();
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

} // namespace

RealTimeStatus MakeRealTimeDirectly(unsigned long thread, int priority)
{
    RealTimeStatus status;
    const auto handle = static_cast<pthread_t>(thread);
    if (SetFifo(handle, priority)) {
        status.outcome = RealTimeStatus::Outcome::Granted;
        status.way = RealTimeStatus::Way::Direct;
        status.priority = priority;
        return status;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        const int allowed = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(priority)));
        if (SetFifo(handle, allowed)) {
            status.outcome = RealTimeStatus::Outcome::Granted;
            status.way = RealTimeStatus::Way::ResourceLimit;
            status.priority = allowed;
            return status;
        }
    }
    status.outcome = RealTimeStatus::Outcome::Refused;
    return status;
}

bool MakeRealTimeWithRealtimeKit(pid_t tid, int priority, int* granted, std::string* why)
{
    // Qt's bus connections need the application object.
    if (!QCoreApplication::instance()) {
        *why = "RealtimeKit was not asked (no application object)";
        return false;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        *why = "the system bus is not running, so RealtimeKit cannot be asked";
        return false;
    }
    const QVariant maxPriority = Property(bus, "MaxRealtimePriority", why);
    if (!maxPriority.isValid())
        return false;
    const QVariant maxRtTime = Property(bus, "RTTimeUSecMax", why);
    if (!maxRtTime.isValid())
        return false;
    // RealtimeKit serves only processes whose real-time threads cannot hog
    // a processor: RLIMIT_RTTIME at or below what it publishes. The pulse
    // timer sleeps between callbacks, so the limit never bites.
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    const auto most = static_cast<rlim_t>(maxRtTime.toLongLong());
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > most || limit.rlim_cur > most) {
        limit.rlim_cur = std::min(limit.rlim_cur, most);
        limit.rlim_max = std::min(limit.rlim_max, most);
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
            *why = std::string("RLIMIT_RTTIME could not be lowered for RealtimeKit: ") + std::strerror(errno);
            return false;
        }
    }
    const int asked = std::max(1, std::min(priority, maxPriority.toInt()));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("MakeThreadRealtimeWithPID"));
    call << QVariant::fromValue(static_cast<qulonglong>(getpid())) << QVariant::fromValue(static_cast<qulonglong>(tid))
         << QVariant::fromValue(static_cast<uint>(asked));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kRealtimeKitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = "RealtimeKit refused: " + reply.errorMessage().toStdString();
        return false;
    }
    *granted = asked;
    return true;
}

std::string RealTimeRefusedText(const std::string& reasons)
{
    return "Pulse guiding runs without real-time priority, so when the computer is busy a guide pulse may start "
           "or end a few milliseconds late. To grant it, run Marrowtide in your desktop session with RealtimeKit "
           "installed (package rtkit), or allow your user real-time priority: a file in /etc/security/limits.d/ "
           "with the line \"@realtime - rtprio 20\" and your user in the group realtime (or your user name in "
           "place of @realtime), then log in again. (" + reasons + ")";
}

std::string RealTimeGrantedText(RealTimeStatus::Way way, int priority)
{
    const char* how = way == RealTimeStatus::Way::RealtimeKit     ? "through RealtimeKit"
                      : way == RealTimeStatus::Way::ResourceLimit ? "within your real-time limit (RLIMIT_RTPRIO)"
                                                                  : "directly";
    return "Pulse guiding runs at real-time priority " + std::to_string(priority) + ", granted " + how + ".";
}

bool LockTimingMemory(const void* begin, std::size_t size, std::size_t stackBytes)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Fault the stack in below this frame, then lock it: a callback never
    // waits for a page of its own stack.
    auto* stack = static_cast<volatile char*>(alloca(stackBytes));
    for (std::size_t i = 0; i < stackBytes; i += static_cast<std::size_t>(page))
        stack[i] = 0;
    const auto low = reinterpret_cast<std::uintptr_t>(stack) & ~static_cast<std::uintptr_t>(page - 1);
    const bool stackLocked = mlock(reinterpret_cast<const void*>(low), stackBytes + static_cast<std::size_t>(page)) == 0;
    const bool objectLocked = mlock(begin, size) == 0;
    return stackLocked && objectLocked;
}
