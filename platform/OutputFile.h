#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/FileSystem.h"

namespace platform {

// A file written from the start, owned by this object and closed with it.
// Creating, writing and flushing pass the file-operation check first.
class OutputFile {
public:
    enum class Mode {
        // Delete what is there and create the file anew; while it is open
        // others may read it but not write it, so that what was checked is
        // what is read afterwards.
        Replace,
        // A new file, which must not exist yet; nobody else may write it
        // while it is open. It may be mapped (WritableMapping).
        CreateNew,
        // The file as it is, created when missing; writes go on at its end.
        // As with Replace, others may read it but not write it meanwhile.
        Append,
    };

    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, kInvalid);
        }
        return *this;
    }

    // Closes any file that was open before. False when it cannot be created.
    bool Create(const FilePath& path, Mode mode);
    // path in the ANSI code page.
    bool Create(const std::string& path, Mode mode) { return Create(PathFromAnsi(path), mode); }

    // Writes size bytes; the number of bytes written, 0 when the write failed.
    std::size_t Write(const void* data, std::size_t size);
    // Empties the file; the next write goes to its start.
    bool Restart();
    // Hands what was written to the disk (Windows); on POSIX MakeDurable
    // covers a whole tree at once, so this does nothing there.
    bool Flush();

    // Sets the modification time from an MS-DOS date and time (local time),
    // as a ZIP entry stores it.
    void SetDosTime(std::uint32_t dosDateTime);
    // Applies MS-DOS attributes as SetDosAttributes does; the file stays
    // writable through this object.
    void SetDosAttributes(std::uint32_t attributes);

    void Close();
    bool IsOpen() const { return handle_ != kInvalid; }
    // The HANDLE or descriptor, for calls that take the open file.
    std::intptr_t NativeHandle() const { return handle_; }

private:
    static constexpr std::intptr_t kInvalid = -1;
    // A HANDLE on Windows, a file descriptor on POSIX; -1 is the invalid
    // value of both.
    std::intptr_t handle_ = kInvalid;
};

// MS-DOS file attributes as ZIP entries made on Windows store them.
inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosHidden = 0x02;
inline constexpr std::uint32_t kDosSystem = 0x04;
inline constexpr std::uint32_t kDosDirectory = 0x10;
inline constexpr std::uint32_t kDosArchive = 0x20;

// Applies the read-only, hidden, system and archive bits to the file at
// path (on POSIX only read-only has a meaning: the write bits are removed).
void SetDosAttributes(const FilePath& path, std::uint32_t attributes);

}  // namespace platform
