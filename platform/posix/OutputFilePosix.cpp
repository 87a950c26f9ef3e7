#include "platform/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool OutputFile::Create(const std::string& path) {
    Close();
    ::unlink(path.c_str());
    handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return IsOpen();
}

std::size_t OutputFile::Write(const void* data, std::size_t size) {
    ssize_t written;
    do {
        written = ::write(static_cast<int>(handle_), data, size);
    } while (written < 0 && errno == EINTR);
    return written < 0 ? 0 : static_cast<std::size_t>(written);
}

void OutputFile::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle_));
        handle_ = kInvalid;
    }
}

}  // namespace platform
