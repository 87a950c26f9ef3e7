#include "platform/MappedFile.h"

#include <windows.h>

namespace platform {

MappedFile::~MappedFile() {
    Unmap();
}

bool MappedFile::Map(const FilePath& path) {
    Unmap();
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        return false;
    }
    size_ = static_cast<std::size_t>(size.QuadPart);
    if (size_ == 0) {
        return true;
    }
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        size_ = 0;
        return false;
    }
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
    if (file_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(file_));
        file_ = -1;
    }
    size_ = 0;
}

}  // namespace platform
