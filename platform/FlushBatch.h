#pragma once

#include <memory>

#include "platform/OutputFile.h"

namespace platform {

// Files just written whose data must be on the disk before any of them is
// renamed into place. Windows hands each file to the disk on its own
// (FlushFileBuffers), which on a real disk waits a millisecond or more: the
// batch does that on threads of its own while the writers go on, many
// flushes at once, which the disk takes about as fast as one. On POSIX the
// file is closed at once: MakeDurable syncs the whole file system later.
class FlushBatch {
public:
    FlushBatch();
    // Finishes the batch.
    ~FlushBatch();
    FlushBatch(const FlushBatch&) = delete;
    FlushBatch& operator=(const FlushBatch&) = delete;

    // Takes a file whose writing is done; any thread may call it. It may
    // wait while many files are still to be flushed, so that only a bounded
    // number are open at once.
    void Add(OutputFile file);
    // Waits until every file added is flushed and closed; true when every
    // flush succeeded. Nothing may be added afterwards.
    bool Finish();

private:
    struct Flusher;
    std::unique_ptr<Flusher> flusher_;
};

}  // namespace platform
