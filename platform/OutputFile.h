#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file written from the start, owned by this object and closed with it.
// On Windows the handle comes from CreateFileA (GENERIC_WRITE,
// FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL).
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Deletes path (failure ignored) and creates it anew; closes any file
    // that was open before. False when it cannot be created.
    bool Create(const std::string& path);

    // Writes size bytes in one call; the number of bytes written, 0 when the
    // write failed.
    std::size_t Write(const void* data, std::size_t size);

    void Close();
    bool IsOpen() const { return handle_ != kInvalid; }

  private:
    static constexpr std::intptr_t kInvalid = -1;
    // A HANDLE on Windows, a file descriptor on POSIX; -1 is the invalid
    // value of both.
    std::intptr_t handle_ = kInvalid;
};

}  // namespace platform
