#include "AwakeProcessors.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace sim {

AwakeProcessors::AwakeProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int count = 1;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        count = CPU_COUNT(&allowed);
    m_threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { Spin(); });
}

AwakeProcessors::~AwakeProcessors()
{
    m_stop.store(true, std::memory_order_relaxed);
    for (std::thread& thread : m_threads)
        thread.join();
}

void AwakeProcessors::Spin()
{
    // On Linux this applies to the calling thread only. If the class is
    // refused the thread still spins, at normal priority, which would take
    // time from real work: then give up instead.
    sched_param param{};
    if (::sched_setscheduler(0, SCHED_IDLE, &param) != 0)
        return;
    while (!m_stop.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
}

} // namespace sim
