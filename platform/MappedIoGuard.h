#pragma once

namespace platform {

// Runs work(context), which touches mapped files, and tells whether it came
// to its end. An I/O error behind a mapping (a profile on a share that went
// away, a bad sector, a file cut short by another process) surfaces as a
// fault at the access that would end the process; within work it ends work
// instead, right where it was, with nothing unwound. So work calls C code
// only (a decoder, a digest), which owns nothing that needs a destructor,
// and whatever state it leaves is thrown away. Guards do not nest.
bool RunGuardingMappedIo(void (*work)(void* context), void* context);

}  // namespace platform
