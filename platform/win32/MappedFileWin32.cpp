/*
 * Maps a whole file read-only into memory. Map starts from a clean state through Unmap, then
 * builds file, mapping and view in turn, and Unmap takes them down in reverse.
 */
#include "platform/MappedFile.h"

#include <windows.h>

namespace platform {

MappedFile::~MappedFile() {
    Unmap();
}

bool MappedFile::Map(const FilePath& path) {
    Unmap();
    if (!file_.Open(path)) {
        return false;
    }
    size_ = static_cast<std::size_t>(file_.Size());
    // Windows refuses to map an empty file, so this succeeds with data_ null.
    if (size_ == 0) {
        return true;
    }
    const HANDLE mapping = ::CreateFileMappingW(reinterpret_cast<HANDLE>(file_.NativeHandle()),
                                                nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        size_ = 0;
        return false;
    }
    // Stored before the view is tried, so that Unmap closes it if that fails.
    mapping_ = reinterpret_cast<std::intptr_t>(mapping);
    data_ = static_cast<const std::uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (data_ == nullptr) {
        size_ = 0;
        return false;
    }
    return true;
}

void MappedFile::Unmap() {
    if (data_ != nullptr) {
        ::UnmapViewOfFile(data_);
        data_ = nullptr;
    }
    if (mapping_ != 0) {
        ::CloseHandle(reinterpret_cast<HANDLE>(mapping_));
        mapping_ = 0;
    }
    file_.Close();
    size_ = 0;
}

}  // namespace platform
