/*
 * Does nothing on this platform: construction, Written and destruction have no effect.
 */
#include "platform/WriteBehind.h"

namespace platform {

struct WriteBehind::Syncer {};

WriteBehind::WriteBehind(const FilePath&) {}

WriteBehind::~WriteBehind() = default;

void WriteBehind::Written(std::uint64_t) {}

}  // namespace platform
