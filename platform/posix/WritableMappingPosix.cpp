#include "platform/WritableMapping.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>

namespace platform {

WritableMapping::~WritableMapping() {
    Unmap();
}

// The blocks are allocated first: a write to a mapped page that the disk
// has no room for would end the process, not fail a call.
bool WritableMapping::Map(OutputFile& file, std::uint64_t size) {
    Unmap();
    if (size == 0) {
        return true;
    }
    const int descriptor = static_cast<int>(file.NativeHandle());
    if (size > SIZE_MAX || size > static_cast<std::uint64_t>(INT64_MAX) ||
        ::posix_fallocate(descriptor, 0, static_cast<off_t>(size)) != 0) {
        return false;
    }
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                        descriptor, 0);
    if (view == MAP_FAILED) {
        return false;
    }
    data_ = static_cast<std::uint8_t*>(view);
    size_ = static_cast<std::size_t>(size);
    return true;
}

// The pages are the file's own already; the sync of the tree writes them.
bool WritableMapping::Unmap() {
    const bool unmapped = data_ == nullptr || ::munmap(data_, size_) == 0;
    data_ = nullptr;
    size_ = 0;
    return unmapped;
}

}  // namespace platform
