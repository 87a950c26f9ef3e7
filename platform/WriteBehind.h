#pragma once

#include <cstdint>
#include <memory>

#include "platform/FileSystem.h"

namespace platform {

// Lets the disk catch up while many files are still being written below a
// folder, so that MakeDurable afterwards finds little left to do. On POSIX,
// once enough bytes are reported, a thread of its own syncs the folder's file
// system while the writers go on; Windows flushes each file as it is
// written, and there this does nothing. Only time depends on it.
class WriteBehind {
public:
    explicit WriteBehind(const FilePath& folder);
    // Waits for a sync under way.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Reports bytes written below the folder; any thread may call it.
    void Written(std::uint64_t bytes);

private:
    struct Syncer;
    std::unique_ptr<Syncer> syncer_;
};

}  // namespace platform
