#pragma once
// Real-time priority for one thread, asked for the way desktop programs do:
// directly when the process may (privileged, or within its RLIMIT_RTPRIO),
// else through RealtimeKit on the system bus (org.freedesktop.RealtimeKit1,
// within the priority and CPU-time limits it publishes). And the memory a
// timing thread touches, locked where the system allows it.
//
// No widgets; any thread. The RealtimeKit request blocks for at most
// kRealtimeKitTimeoutMs, so it is made from a thread that has nothing else
// to do meanwhile.

#include <string>
#include <sys/types.h>

struct RealTimeStatus {
    enum class Outcome { NotAsked, Granted, Refused };
    enum class Way { None, Direct, ResourceLimit, RealtimeKit };
    Outcome outcome = Outcome::NotAsked;
    Way way = Way::None;
    int priority = 0;
    bool memoryLocked = false;
    // What the user is told, in plain words: how it was granted, or what its
    // lack costs and how to grant it. Empty when not asked.
    std::string text;
};

constexpr int kRealtimeKitTimeoutMs = 1000;

// Tries SCHED_FIFO at priority for the thread (pthread handle) itself, then
// within RLIMIT_RTPRIO. Granted or refused (way Direct or ResourceLimit).
RealTimeStatus MakeRealTimeDirectly(unsigned long thread, int priority);
// Asks RealtimeKit to make thread tid of this process real-time at up to
// priority; sets RLIMIT_RTTIME within the service's limit first. why gets
// the reason of a refusal.
bool MakeRealTimeWithRealtimeKit(pid_t tid, int priority, int* granted, std::string* why);
// The text of a refusal; reasons: what each way answered.
std::string RealTimeRefusedText(const std::string& reasons);
std::string RealTimeGrantedText(RealTimeStatus::Way way, int priority);
// Locks bytes of the calling thread's stack below its current depth (faulting
// them in first) and the object at [begin, begin + size). True when both
// were locked.
bool LockTimingMemory(const void* begin, std::size_t size, std::size_t stackBytes);
