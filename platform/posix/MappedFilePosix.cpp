#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedFile::~MappedFile() {
    Unmap();
}

bool MappedFile::Map(const FilePath& path) {
    Unmap();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    file_ = descriptor;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return false;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ == 0) {
        return true;
    }
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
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
    if (file_ >= 0) {
        ::close(static_cast<int>(file_));
        file_ = -1;
    }
    size_ = 0;
}

}  // namespace platform
