#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

// Windows refuses to open a read-only file for writing, even to an
// administrator; the missing write bits stand for that attribute here.
bool IsReadOnlyFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool OutputFile::Create(const std::string& path, Mode mode) {
    Close();
    if (mode == Mode::ReplaceShared) {
        ::unlink(path.c_str());
    } else if (IsReadOnlyFile(path)) {
        return false;
    }
    // Any file may be run on Windows; an unpacked client must be runnable here too.
    const mode_t permissions = mode == Mode::ReplaceExclusive ? 0755 : 0644;
    handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
    return IsOpen();
}

std::size_t OutputFile::Write(const void* data, std::size_t size) {
    ssize_t written;
    do {
        written = ::write(static_cast<int>(handle_), data, size);
    } while (written < 0 && errno == EINTR);
    return written < 0 ? 0 : static_cast<std::size_t>(written);
}

void OutputFile::SetDosTime(std::uint32_t dosDateTime) {
    std::tm local{};
    local.tm_year = static_cast<int>((dosDateTime >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dosDateTime >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dosDateTime >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dosDateTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dosDateTime >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(dosDateTime & 0x1F) * 2;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return;
    }
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::futimens(static_cast<int>(handle_), times);
}

void OutputFile::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle_));
        handle_ = kInvalid;
    }
}

void SetDosAttributes(const std::string& path, std::uint32_t attributes) {
    struct stat status {};
    if ((attributes & kDosReadOnly) && ::stat(path.c_str(), &status) == 0) {
        ::chmod(path.c_str(), status.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
}

}  // namespace platform
