#pragma once

namespace platform {

// How far EnterBackgroundMode got.
enum class BackgroundMode {
    // The lowest CPU and I/O priority.
    CpuAndIo,
    // The lowest CPU priority; the system lowered no I/O priority.
    CpuOnly,
    // The system refused both.
    Unchanged,
};

// Puts the whole process (every thread of it, the hashing and name-lookup
// ones too) at the lowest CPU and I/O priority the system has: Windows's
// PROCESS_MODE_BACKGROUND_BEGIN, else the idle priority class; on Linux the
// highest nice value and the idle I/O class. For work the user is not
// waiting for, once the process shows nothing.
BackgroundMode EnterBackgroundMode();

}  // namespace platform
