#include "platform/BackgroundMode.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// From the kernel's ioprio.h, which the C library does not wrap.
constexpr int kIoPrioWhoProcess = 1;
constexpr int kIoPrioClassIdle = 3;
constexpr int kIoPrioClassShift = 13;

}  // namespace

bool EnterBackgroundMode() {
    const bool niced = ::setpriority(PRIO_PROCESS, 0, 19) == 0;
#ifdef SYS_ioprio_set
    const bool idleIo =
        ::syscall(SYS_ioprio_set, kIoPrioWhoProcess, 0, kIoPrioClassIdle << kIoPrioClassShift) == 0;
#else
    const bool idleIo = true;
#endif
    return niced && idleIo;
}

}  // namespace platform
