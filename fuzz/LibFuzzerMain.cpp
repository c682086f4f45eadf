// libFuzzer entry for one target, chosen at build time by its name.

#include "Targets.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const FuzzTarget* g_target = nullptr;
// MARROWTIDE_FUZZ_TOLERATE: a finding whose text contains it is counted and
// reported at exit instead of stopping the run, so a fault already known
// (and being mended) does not hide everything else.
const char* g_tolerated = nullptr;
long g_toleratedCount = 0;

void ReportTolerated()
{
    if (g_tolerated)
        std::fprintf(stderr, "TOLERATED \"%s\": %ld inputs\n", g_tolerated, g_toleratedCount);
}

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
    g_tolerated = std::getenv("MARROWTIDE_FUZZ_TOLERATE");
    if (g_tolerated && !*g_tolerated)
        g_tolerated = nullptr;
    std::atexit(ReportTolerated);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Findings findings;
    g_target->run(data, size, findings);
    if (!findings.Empty() && g_tolerated) {
        bool allTolerated = true;
        for (const std::string& message : findings.Messages())
            allTolerated = allTolerated && message.find(g_tolerated) != std::string::npos;
        if (allTolerated) {
            ++g_toleratedCount;
            return 0;
        }
    }
    if (!findings.Empty()) {
        std::fprintf(stderr, "FINDING in %s:\n%s", g_target->name, findings.Joined().c_str());
        std::abort();
    }
    return 0;
}
