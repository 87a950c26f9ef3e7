#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/OutputFile.h"

namespace platform {

// A new file's bytes, mapped for writing: for a writer that needs all it
// wrote before at hand (a patch that copies from its own output), without
// holding the file in the process's own memory.
class WritableMapping {
public:
    WritableMapping() = default;
    // Unmaps what is still mapped, without reporting.
    ~WritableMapping();
    WritableMapping(const WritableMapping&) = delete;
    WritableMapping& operator=(const WritableMapping&) = delete;

    // Makes file, which is open and empty, size bytes long, with its blocks
    // reserved on the disk where the system can, and maps them. False when
    // the disk or the address space has no room; size 0 maps nothing.
    bool Map(OutputFile& file, std::uint64_t size);
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Hands the written pages to the file (flushing the file itself is its
    // owner's business) and unmaps them; false when they could not be.
    bool Unmap();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    [[maybe_unused]] std::intptr_t mapping_ = 0;  // Windows' mapping object
};

}  // namespace platform
