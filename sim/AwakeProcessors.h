#pragma once
// Keeps every processor out of its idle state while it lives: one busy thread
// per processor at SCHED_IDLE, the lowest scheduling class, so that any other
// thread that wakes takes the processor at once.
//
// Why: a processor that has halted in its idle state takes time to come back
// when a wake-up is sent to it, and under a hypervisor that can be
// milliseconds (the host has to schedule the virtual processor again). The
// pseudo-terminal hands every byte to a kernel worker and then to the reader,
// so two such wake-ups stand between a write and its arrival here. With the
// processors kept busy the recorded arrival times show the writer's timing,
// not the machine's sleep.

#include <atomic>
#include <thread>
#include <vector>

namespace sim {

class AwakeProcessors {
public:
    // Starts one thread per processor the process may run on.
    AwakeProcessors();
    ~AwakeProcessors();
    AwakeProcessors(const AwakeProcessors&) = delete;
    AwakeProcessors& operator=(const AwakeProcessors&) = delete;

    std::size_t ThreadCount() const { return m_threads.size(); }

private:
    void Spin();

    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace sim
