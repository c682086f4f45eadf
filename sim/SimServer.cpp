#include "SimServer.h"

#include "Sexagesimal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerS = 1000000000;

MountConfig ConfigFrom(const SimOptions& options)
{
    MountConfig config;
    config.uninitialized = options.uninitialized;
    config.forcedPierSideEast = options.pierSideEast;
    config.reverseDecOnEastSide = options.reverseDecOnEastSide;
    const auto now = std::chrono::system_clock::now();
    config.utcNow = std::chrono::duration<double>(now.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The mount counts the offset the other way: UTC = local time + offset.
    config.gmtOffsetMinutes = static_cast<int>(-local.tm_gmtoff / 60);
    if (options.longitudeWestArcsec)
        config.longitudeWest = *options.longitudeWestArcsec;
    if (options.latitudeArcsec)
        config.latitude = *options.latitudeArcsec;
    config.slewSpeedFactor = options.speed;
    config.collideAfterHours = options.collideAfterHours;
    return config;
}

// Converts the options to whole nanoseconds, the unit of MonotonicNs: a latency of 2.5 ms becomes
// 2500000. Empty optionals stay unset in the plan.
FaultPlan PlanFrom(const SimOptions& options, std::int64_t startNs)
{
    FaultPlan plan;
    plan.startNs = startNs;
    plan.latencyNs = static_cast<std::int64_t>(options.latencyMs * kNsPerMs);
    if (options.silentAfterS)
        plan.silentAfterNs = static_cast<std::int64_t>(*options.silentAfterS * kNsPerS);
    if (options.silentForS)
        plan.silentForNs = static_cast<std::int64_t>(*options.silentForS * kNsPerS);
    plan.garbage = options.garbage;
    plan.split = options.split;
    plan.splitGapNs = static_cast<std::int64_t>(options.splitGapMs * kNsPerMs);
    plan.seed = options.seed;
    return plan;
}

const char* TrackingName(TrackingRate rate)
{
    switch (rate) {
    case TrackingRate::Sidereal: return "sidereal";
    case TrackingRate::Solar: return "solar";
    case TrackingRate::Lunar: return "lunar";
    case TrackingRate::Zero: return "zero";
    }
    return "?";
}

} // namespace

SimServer::SimServer(const SimOptions& options)
    : m_options(options),
      m_startNs(MonotonicNs()),
      m_model(ConfigFrom(options)),
      m_handler(m_model, options.firmware),
      m_scheduler(PlanFrom(options, m_startNs)),
      m_line(options.baud)
{
}

// On false the reason has already been printed, and Run returns without calling Finish, so no
// summary appears.
bool SimServer::Start()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    // Blocking the signals above keeps their default action from ending the process; they stay
    // pending and make this descriptor readable, which wakes poll. Without the mask the signalfd
    // would not get them and the summary would be lost.
    m_signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    // A write to a pipe whose reader has gone now fails with an error instead of killing the
    // process, so Finish can still remove the link.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!m_device.Open(error)) {
        std::fprintf(stderr, "marrowtide-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return false;
    }
    if (!m_options.linkPath.empty() && !m_device.MakeLink(m_options.linkPath, error)) {
        std::fprintf(stderr, "marrowtide-sim: %s\n", error.c_str());
        return false;
    }
    if (!m_options.recordPath.empty() && !m_recorder.Open(m_options.recordPath)) {
        std::fprintf(stderr, "marrowtide-sim: cannot open %s for recording\n", m_options.recordPath.c_str());
        return false;
    }
    // After the signal mask is set, so the spinners inherit it.
    if (m_options.keepAwake)
        m_awake = std::make_unique<AwakeProcessors>();
    // Stamped with m_startNs rather than the current time, so the recording shows the zero point
    // of the model and of the fault times.
    m_recorder.Line(m_startNs, "START", m_device.SlavePath());
    // Printed only after the link and the recording are in place, so a script waiting for this
    // line can open the device at once. The flush is needed because stdout to a pipe is
    // block-buffered.
    std::printf("marrowtide-sim: serving %s\n", m_device.SlavePath().c_str());
    std::fflush(stdout);
    return true;
}

int SimServer::Run()
{
    if (!Start())
        return 1;
    const std::optional<std::int64_t> dropAt = m_options.dropAfterS
        ? std::optional<std::int64_t>(m_startNs + static_cast<std::int64_t>(*m_options.dropAfterS * kNsPerS))
        : std::nullopt;

    // Told to stop, the mount still takes in what is already on the line
    // (for at most a second), as a real one would before it is switched off.
    std::optional<std::int64_t> stopAt;
    for (;;) {
        const std::int64_t now = MonotonicNs();
        if (stopAt && (m_line.InboundEmpty() || now >= *stopAt)) {
            Finish("stopped");
            return 0;
        }
        if (dropAt && now >= *dropAt) {
            m_recorder.Line(now, "DROP");
            m_device.RemoveLink();
            m_device.Close();
            m_dropped = true;
            Finish("device dropped");
            return 0;
        }
        // Sleep until the next byte reaches either end of the line, the next
        // reply piece is due, or the drop time, whichever first.
        std::optional<std::int64_t> wake;
        auto earliest = [&wake](std::optional<std::int64_t> t) {
            if (t && (!wake || *t < *wake))
                wake = t;
        };
        earliest(m_line.NextArrival());
        if (!m_outputPaused) {
            earliest(m_scheduler.NextDue());
            earliest(m_line.NextDelivery());
        }
        earliest(dropAt);
        earliest(stopAt);
        timespec timeout{};
        if (wake) {
            const std::int64_t wait = std::clamp<std::int64_t>(*wake - now, 0, 3600 * kNsPerS);
            timeout.tv_sec = static_cast<time_t>(wait / kNsPerS);
            timeout.tv_nsec = static_cast<long>(wait % kNsPerS);
        }

        pollfd fds[3] = {
            {m_device.MasterFd(), static_cast<short>(POLLIN | (m_pending.empty() || m_outputPaused ? 0 : POLLOUT)), 0},
            {m_device.NotifyFd(), POLLIN, 0},
            {m_signalFd, POLLIN, 0},
        };
        if (::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            std::perror("marrowtide-sim: poll");
            Finish("error");
            return 1;
        }
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            if (!stopAt)
                stopAt = MonotonicNs() + kNsPerS;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            std::fprintf(stderr, "marrowtide-sim: the pseudo-terminal failed\n");
            Finish("device error");
            return 1;
        }
        // Client notifications first, so a reopened device starts clean.
        if (fds[1].revents & POLLIN)
            HandleClientEvents();
        if (fds[0].revents & POLLIN)
            ReadClient();
        DeliverArrived(MonotonicNs());
        WriteDue();
    }
}

void SimServer::HandleClientEvents()
{
    const PtyDevice::ClientEvents events = m_device.ReadClientEvents();
    const std::int64_t now = MonotonicNs();
    for (int i = 0; i < events.opened; ++i) {
        m_recorder.Line(now, "OPEN");
        ++m_connections;
    }
    if (m_clients <= 0 && events.opened > 0)
        ++m_session;
    m_clients += events.opened - events.closed;
    if (m_clients <= 0 && events.closed > 0) {
        m_clients = 0;
        // What the client wrote before it closed is on the line and still
        // reaches the mount (a stop must not be lost); nobody is left to read
        // the replies, and the next client starts afresh.
        ReadClient();
        m_scheduler.Clear();
        m_line.ClearOutput();
        m_pending.clear();
        m_sentOfPiece.clear();
        m_outputPaused = false;
        m_device.ResetForNextClient();
        if (m_options.verbose)
            std::fprintf(stderr, "marrowtide-sim: client closed the device\n");
    } else if (events.opened > 0 && m_options.verbose) {
        std::fprintf(stderr, "marrowtide-sim: client opened the device\n");
    }
    // Recorded once the device is ready for the next client.
    for (int i = 0; i < events.closed; ++i)
        m_recorder.Line(now, "CLOSE");
}

void SimServer::ReadClient()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_device.MasterFd(), buffer, sizeof buffer);
        const std::int64_t now = MonotonicNs();
        if (n <= 0)
            return;
        m_bytesReceived += n;
        m_line.Receive(now, std::string_view(buffer, static_cast<std::size_t>(n)), m_session);
        DeliverArrived(now);
        WriteDue();
    }
}

void SimServer::DeliverArrived(std::int64_t nowNs)
{
    std::vector<std::string> commands;
    while (const std::optional<SerialLine::Arrival> arrival = m_line.TakeArrival(nowNs)) {
        // One RX line for each read of the device, when its first byte arrives.
        if (arrival->firstOfRead)
            m_recorder.Line(arrival->atNs, "RX", arrival->read);
        if (arrival->connection != m_framerSession) {
            m_framer.Reset(); // a new client's bytes never finish an old client's command
            m_framerSession = arrival->connection;
        }
        commands.clear();
        if (const char flow = m_framer.Feed(&arrival->byte, 1, commands)) {
            const bool pause = flow == CommandFramer::kXoff;
            if (m_outputPaused && !pause)
                m_line.HoldOutputUntil(arrival->atNs);
            m_outputPaused = pause;
        }
        for (const std::string& command : commands)
            Answer(*arrival, command);
    }
}

void SimServer::Answer(const SerialLine::Arrival& arrival, const std::string& command)
{
    // The mount acts when the command's last byte has arrived.
    m_model.AdvanceTo(ModelTime(arrival.atNs));
    ++m_commands;
    m_recorder.Line(arrival.atNs, "CMD", command);
    const std::string reply = m_handler.Handle(command);
    if (!m_handler.LastWasKnown())
        ++m_unknownCommands;
    // A client that has closed the device hears no replies.
    const bool listening = m_clients > 0 && arrival.connection == m_session;
    const bool sent = listening && m_scheduler.Add(arrival.atNs, reply);
    if (!reply.empty() && listening)
        ++(sent ? m_replies : m_repliesSwallowed);
    if (m_options.verbose) {
        std::fprintf(stderr, "%10.3f  %-22s %s%s\n", ModelTime(arrival.atNs), EscapeBytes(command).c_str(),
                     reply.empty() ? "" : "-> ", sent ? EscapeBytes(reply).c_str() : "(silent)");
    }
}

void SimServer::WriteDue()
{
    while (!m_outputPaused) {
        const std::int64_t now = MonotonicNs();
        while (std::optional<ReplyScheduler::Piece> piece = m_scheduler.TakeDue(now))
            m_line.Send(piece->dueNs, std::move(piece->bytes));
        if (m_pending.empty()) {
            SerialLine::Delivery delivery = m_line.TakeDelivered(now);
            if (delivery.bytes.empty() && !delivery.endsPiece)
                return;
            m_pending.push_back({std::move(delivery.bytes), delivery.endsPiece});
        }
        Chunk& chunk = m_pending.front();
        if (!chunk.bytes.empty()) {
            const ssize_t n = ::write(m_device.MasterFd(), chunk.bytes.data(), chunk.bytes.size());
            if (n <= 0)
                return; // the client is not reading; poll waits for room
            m_sentOfPiece.append(chunk.bytes, 0, static_cast<std::size_t>(n));
            chunk.bytes.erase(0, static_cast<std::size_t>(n));
            if (!chunk.bytes.empty())
                return;
        }
        // One TX line for each piece of a reply, once all of it is written.
        if (chunk.endsPiece) {
            m_recorder.Line(MonotonicNs(), "TX", m_sentOfPiece);
            m_sentOfPiece.clear();
        }
        m_pending.pop_front();
    }
}

std::string SimServer::SummaryText() const
{
    const MotionSummary s = m_model.Summary();
    const AccessoryState& acc = m_handler.Accessories();
    std::string text;
    char line[160];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
        text += '\n';
    };
    add("elapsed_seconds=%.6f", m_model.Now());
    add("connections=%d", m_connections);
    add("bytes_received=%lld", m_bytesReceived);
    add("commands=%lld", m_commands);
    add("unknown_commands=%lld", m_unknownCommands);
    add("overlong_commands=%d", m_framer.OverlongCount());
    add("replies=%lld", m_replies);
    add("replies_swallowed=%lld", m_repliesSwallowed);
    struct AxisLine {
        const char* name;
        AxisTotals axis;
        double change;
    };
    for (const AxisLine& a : {AxisLine{"ra", s.ra, s.raChange}, AxisLine{"dec", s.dec, s.decChange}}) {
        const char* name = a.name;
        const AxisTotals& axis = a.axis;
        const double change = a.change;
        add("%s_guide_arcsec=%.3f", name, axis.guide);
        add("%s_guide_seconds=%.6f", name, axis.guideSeconds);
        add("%s_guide_moves=%d", name, axis.guideMoves);
        add("%s_offset_arcsec=%.3f", name, axis.offset);
        add("%s_center_arcsec=%.3f", name, axis.center);
        add("%s_slew_arcsec=%.3f", name, axis.slew);
        add("%s_tracking_arcsec=%.3f", name, axis.tracking);
        add("%s_motion_arcsec=%.3f", name, axis.guide + axis.offset + axis.center + axis.slew + axis.tracking);
        add("%s_sync_arcsec=%.3f", name, axis.sync);
        add("%s_change_arcsec=%.3f", name, change);
    }
    add("gotos=%d", s.gotos);
    add("syncs=%d", s.syncs);
    add("parks=%d", s.parks);
    add("unparks=%d", s.unparks);
    add("parked=%d", m_model.Parked() ? 1 : 0);
    add("pier_side=%s", m_model.MechanicalSideEast() ? "east" : "west");
    add("jammed=%d", m_model.Jammed() ? 1 : 0);
    add("tracking=%s", m_model.Parked() ? "off" : TrackingName(m_model.TrackingMode()));
    add("ra=%s", FormatHoursFromArcsec(m_model.RightAscension()).c_str());
    add("dec=%s", FormatSignedDegrees(m_model.Declination()).c_str());
    add("pem=%s", acc.pem.c_str());
    add("reticle=%d", acc.reticleLevel);
    add("focuser_moves=%d", acc.focuserMoves);
    add("ra_backlash_arcsec=%d", acc.raBacklash);
    add("dec_backlash_arcsec=%d", acc.decBacklash);
    add("dropped=%d", m_dropped ? 1 : 0);
    return text;
}

void SimServer::Finish(const char* why)
{
    m_awake.reset();
    const std::int64_t now = MonotonicNs();
    if (m_device.IsOpen())
        ReadClient(); // what arrived before the stop still counts
    DeliverArrived(now);
    m_model.AdvanceTo(ModelTime(now));
    m_recorder.Line(now, "STOP", why);
    const std::string summary = SummaryText();
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);
    if (!m_options.summaryPath.empty()) {
        if (std::FILE* file = std::fopen(m_options.summaryPath.c_str(), "w")) {
            std::fputs(summary.c_str(), file);
            std::fclose(file);
        } else {
            std::fprintf(stderr, "marrowtide-sim: cannot write %s\n", m_options.summaryPath.c_str());
        }
    }
    m_device.RemoveLink();
    m_device.Close();
}

} // namespace sim
