#include "platform/BackgroundMode.h"

#include <windows.h>

namespace platform {

// Wine, and Windows before Vista, have no background mode; the idle class
// lowers the CPU priority at least.
BackgroundMode EnterBackgroundMode() {
    const HANDLE self = ::GetCurrentProcess();
    if (::SetPriorityClass(self, PROCESS_MODE_BACKGROUND_BEGIN)) {
        return BackgroundMode::CpuAndIo;
    }
    return ::SetPriorityClass(self, IDLE_PRIORITY_CLASS) ? BackgroundMode::CpuOnly
                                                         : BackgroundMode::Unchanged;
}

}  // namespace platform
