/*
 * Lowers the caller's CPU priority, then its disk priority, and reports how far it got.
 */
#include "platform/BackgroundMode.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kLowestNice = 19;
// From the kernel's ioprio.h, which the C library does not wrap.
constexpr int kIoPrioWhoProcess = 1;
constexpr int kIoPrioClassIdle = 3;
constexpr int kIoPrioClassShift = 13;

bool EnterIdleIo() {
#ifdef SYS_ioprio_set
    // 3 << 13 is 0x6000: the class sits above 13 bits of level, left 0.
    return ::syscall(SYS_ioprio_set, kIoPrioWhoProcess, 0, kIoPrioClassIdle << kIoPrioClassShift) ==
           0;
#else
    return false;
#endif
}

}  // namespace

BackgroundMode EnterBackgroundMode() {
    // On Linux, 0 means the calling thread; threads it starts later inherit both settings.
    if (::setpriority(PRIO_PROCESS, 0, kLowestNice) != 0) {
        return BackgroundMode::Unchanged;
    }
    return EnterIdleIo() ? BackgroundMode::CpuAndIo : BackgroundMode::CpuOnly;
}

}  // namespace platform
