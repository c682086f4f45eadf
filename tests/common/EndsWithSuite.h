#pragma once
// A program a suite starts ends with the suite, also when the suite is
// killed or crashes: the kernel sends it SIGTERM when the suite's process
// goes. Call before QProcess::start, from the thread that lives as long as
// the suite (the main thread).

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

inline void EndWithThisSuite(QProcess& process)
{
    const pid_t suite = ::getpid();
    process.setChildProcessModifier([suite] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != suite) // the suite went before the line above
            ::_exit(1);
    });
}
