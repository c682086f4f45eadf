#pragma once
// The serving loop of the virtual mount: waits on the pseudo-terminal, the
// client notifications and the stop signals with poll(), puts every byte it
// reads on the serial line (which says when it reaches the mount), frames
// and answers the commands when their last byte arrives, writes the replies
// byte by byte as the line carries them (when the fault plan says, and the
// client's XON/XOFF allows), and prints the motion summary at the end.
// Single-threaded (apart from the idle spinners of --keep-awake); SIGINT,
// SIGTERM and SIGHUP arrive through a signalfd.

#include "AwakeProcessors.h"
#include "CommandFramer.h"
#include "CommandHandler.h"
#include "MountModel.h"
#include "PtyDevice.h"
#include "Recorder.h"
#include "ReplyScheduler.h"
#include "SerialLine.h"
#include "SimOptions.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace sim {

class SimServer {
public:
    explicit SimServer(const SimOptions& options);
    // Serves until stopped; returns the process exit code.
    int Run();

private:
    bool Start();
    void ReadClient();
    // Hands the bytes that have reached the mount by nowNs to the framer and
    // answers the commands they complete.
    void DeliverArrived(std::int64_t nowNs);
    void Answer(const SerialLine::Arrival& arrival, const std::string& command);
    void HandleClientEvents();
    void WriteDue();
    void Finish(const char* why);
    double ModelTime(std::int64_t ns) const { return static_cast<double>(ns - m_startNs) / 1e9; }
    std::string SummaryText() const;

    SimOptions m_options;
    std::int64_t m_startNs;
    MountModel m_model;
    CommandHandler m_handler;
    CommandFramer m_framer;
    ReplyScheduler m_scheduler;
    PtyDevice m_device;
    Recorder m_recorder;
    std::unique_ptr<AwakeProcessors> m_awake; // --keep-awake
    int m_signalFd = -1;
    SerialLine m_line;
    struct Chunk {
        std::string bytes;
        bool endsPiece = false;
    };
    std::deque<Chunk> m_pending; // bytes that crossed the line, not yet taken by the device
    std::string m_sentOfPiece;   // bytes of the current reply piece written so far
    int m_session = 0;           // counts the times the device went from no client to one
    int m_framerSession = 0;     // the session whose bytes the framer holds
    bool m_outputPaused = false; // the client sent XOFF and no XON since
    int m_clients = 0;
    int m_connections = 0;
    long long m_bytesReceived = 0;
    long long m_commands = 0;
    long long m_unknownCommands = 0;
    long long m_replies = 0;
    long long m_repliesSwallowed = 0;
    bool m_dropped = false;
};

} // namespace sim
