// libFuzzer entry for one target, chosen at build time by its name.

#include "Targets.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const FuzzTarget* g_target = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (const FuzzTarget& target : kFuzzTargets)
        if (std::strcmp(target.name, MARROWTIDE_FUZZ_TARGET) == 0)
            g_target = &target;
    if (!g_target)
        std::abort();
    // Posted events (replies, log lines) need an application object; this
    // one lives as long as the process.
    static int appArgc = 1;
    new QCoreApplication(appArgc, *argv);
    (void)argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Findings findings;
    g_target->run(data, size, findings);
    if (!findings.Empty()) {
        std::fprintf(stderr, "FINDING in %s:\n%s", g_target->name, findings.Joined().c_str());
        std::abort();
    }
    return 0;
}
