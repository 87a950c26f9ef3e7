#include "platform/BackgroundMode.h"

#include <windows.h>

namespace platform {

bool EnterBackgroundMode() {
    return ::SetPriorityClass(::GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN) != FALSE;
}

}  // namespace platform
