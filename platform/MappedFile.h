#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"
#include "platform/InputFile.h"

namespace platform {

// A whole file mapped read-only into memory: its bytes without a copy, read
// from the disk as they are touched. Others may go on reading it.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False when the file cannot be opened or mapped; an empty file maps to
    // no bytes.
    bool Map(const FilePath& path);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void Unmap();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    InputFile file_;
    [[maybe_unused]] std::intptr_t mapping_ = 0;  // Windows' mapping object
};

}  // namespace platform
