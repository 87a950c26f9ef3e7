#include "platform/OutputFile.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool IsReadOnlyFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool OutputFile::Create(const std::string& path, Mode mode) {
    Close();
    DWORD share = 0;
    if (mode == Mode::ReplaceShared) {
        ::DeleteFileA(path.c_str());
        share = FILE_SHARE_WRITE;
    } else if (IsReadOnlyFile(path)) {
        // Windows refuses this anyway; Wine lets an administrator (root) through.
        return false;
    }
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return IsOpen();
}

std::size_t OutputFile::Write(const void* data, std::size_t size) {
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data, static_cast<DWORD>(size), &written, nullptr)) {
        return 0;
    }
    return written;
}

void OutputFile::SetDosTime(std::uint32_t dosDateTime) {
    FILETIME local;
    FILETIME utc;
    if (::DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16),
                                static_cast<WORD>(dosDateTime & 0xFFFF), &local) &&
        ::LocalFileTimeToFileTime(&local, &utc)) {
        ::SetFileTime(AsHandle(handle_), &utc, &utc, &utc);
    }
}

void OutputFile::Close() {
    if (IsOpen()) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kInvalid;
    }
}

void SetDosAttributes(const std::string& path, std::uint32_t attributes) {
    const DWORD kept = attributes & (kDosReadOnly | kDosHidden | kDosSystem | kDosArchive);
    if (kept != 0) {
        ::SetFileAttributesA(path.c_str(), kept);
    }
}

}  // namespace platform
