/*
 * Maps a whole file for writing through a mapping object and a view of it. Map sets up both, and
 * Unmap takes down whichever exist, which also serves the destructor and a Map that fails halfway.
 */
#include "platform/WritableMapping.h"

#include <windows.h>

namespace platform {

WritableMapping::~WritableMapping() {
    Unmap();
}

// The mapping object itself makes the file size bytes long.
bool WritableMapping::Map(OutputFile& file, std::uint64_t size) {
    Unmap();
    // Windows refuses to map an empty file, so size 0 succeeds with no view.
    if (size == 0) {
        return true;
    }
    if (size > SIZE_MAX) {
        return false;
    }
    const HANDLE mapping = ::CreateFileMappingW(
        reinterpret_cast<HANDLE>(file.NativeHandle()), nullptr, PAGE_READWRITE,
        static_cast<DWORD>(size >> 32), static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) {
        return false;
    }
    mapping_ = reinterpret_cast<std::intptr_t>(mapping);
    data_ = static_cast<std::uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (data_ == nullptr) {
        Unmap();
        return false;
    }
    size_ = static_cast<std::size_t>(size);
    return true;
}

bool WritableMapping::Unmap() {
    bool flushed = true;
    if (data_ != nullptr) {
        flushed = ::FlushViewOfFile(data_, 0) != FALSE;
        // The unmap call stands before && so that it runs even when the flush has failed.
        flushed = ::UnmapViewOfFile(data_) != FALSE && flushed;
        data_ = nullptr;
    }
    if (mapping_ != 0) {
        ::CloseHandle(reinterpret_cast<HANDLE>(mapping_));
        mapping_ = 0;
    }
    size_ = 0;
    return flushed;
}

}  // namespace platform
