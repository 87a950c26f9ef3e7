#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FileSystem.h"

namespace platform {

// A file opened for reading at any offset: each read is one call into the
// system, with no position to move first.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    enum class Sharing {
        // Others may go on reading and writing it.
        ReadWrite,
        // While it is open nobody may write it (on Windows), so that what
        // was checked is what is read afterwards.
        ReadOnly,
    };
    // False when the file cannot be opened or its size read.
    bool Open(const FilePath& path, Sharing sharing = Sharing::ReadWrite);
    // Reads up to size bytes at offset; the number read, 0 at the end or on
    // a failure.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    std::uint64_t Size() const { return size_; }
    // The descriptor or HANDLE, for calls that take the open file.
    std::intptr_t NativeHandle() const { return file_; }
    void Close();

private:
    std::intptr_t file_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace platform
