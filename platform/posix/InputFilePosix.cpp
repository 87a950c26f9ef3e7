/*
 * Reads a file at given offsets through a descriptor; the size is taken once at opening, and a
 * failed open leaves the object closed with size 0.
 */
#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

InputFile::~InputFile() {
    Close();
}

bool InputFile::Open(const FilePath& path, Sharing) {
    Close();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    file_ = descriptor;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        Close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    // pread takes the offset with the call and leaves the descriptor's position alone; an error
    // and the end of the file both give 0.
    const ssize_t count =
        ::pread(static_cast<int>(file_), buffer, size, static_cast<off_t>(offset));
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

void InputFile::Close() {
    if (file_ >= 0) {
        ::close(static_cast<int>(file_));
        file_ = -1;
    }
    size_ = 0;
}

}  // namespace platform
