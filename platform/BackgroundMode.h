#pragma once

namespace platform {

// Puts the whole process (every thread of it, the hashing and name-lookup
// ones too) at the lowest CPU and I/O priority the system has: Windows's
// PROCESS_MODE_BACKGROUND_BEGIN, on Linux the highest nice value and the
// idle I/O class. For work the user is not waiting for, once the process
// shows nothing. False when the system refused.
bool EnterBackgroundMode();

}  // namespace platform
