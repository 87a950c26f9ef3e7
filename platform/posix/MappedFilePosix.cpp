/*
 * Maps a whole file read-only. The file stays open in file_ beside the view, and Unmap ends both.
 */
#include "platform/MappedFile.h"

#include <sys/mman.h>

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
    // mmap refuses a length of 0, so an empty file counts as mapped, with data_ left null.
    if (size_ == 0) {
        return true;
    }
    void* view =
        ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, static_cast<int>(file_.NativeHandle()), 0);
    if (view == MAP_FAILED) {
        size_ = 0;
        return false;
    }
    data_ = static_cast<const std::uint8_t*>(view);
    return true;
}

void MappedFile::Unmap() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = nullptr;
    }
    file_.Close();
    size_ = 0;
}

}  // namespace platform
