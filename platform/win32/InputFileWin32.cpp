/*
 * Reads a file at given offsets through a Windows handle, kept as an integer with -1 for none. The
 * size is taken once at opening, and a failed open leaves the object closed with size 0.
 */
#include "platform/InputFile.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/TransientRetry.h"

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

// ReadFile takes a 32-bit length.
constexpr std::size_t kMaxReadBytes = 1u << 30;

}  // namespace

InputFile::~InputFile() {
    Close();
}

bool InputFile::Open(const FilePath& path, Sharing sharing) {
    Close();
    // Without FILE_SHARE_WRITE the open fails while someone has the file open for writing, and new
    // writers are refused until Close.
    const DWORD share =
        sharing == Sharing::ReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE file = ::CreateFileW(win32::SystemPath(path).c_str(), GENERIC_READ, share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        Close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    // The handle is synchronous, so this merely carries the offset: 0x123456789 becomes OffsetHigh
    // 1 and Offset 0x23456789.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    // A request above 1 GiB is cut to that, so a short count does not mean the end of the file. An
    // offset at the end gives 0, as an error does.
    if (!::ReadFile(AsHandle(file_), buffer, static_cast<DWORD>(std::min(size, kMaxReadBytes)),
                    &count, &at)) {
        return 0;
    }
    return count;
}

void InputFile::Close() {
    if (file_ != -1) {
        ::CloseHandle(AsHandle(file_));
        file_ = -1;
    }
    size_ = 0;
}

}  // namespace platform
