/*
 * Creates and writes files through the descriptor in handle_, and carries a DOS date and the
 * read-only attribute over to them. Create, Write, Restart and Flush ask file_faults::Pass() first
 * and fail when it says no; the date and attribute setters do not ask it and report nothing.
 * Create closes what was open before, so one object can write several files in turn.
 */
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "platform/FileFaults.h"

namespace platform {

namespace {

// An MS-DOS date and time, in local time, as seconds since 1970; -1 when it
// has none.
std::time_t DosTimeToSeconds(std::uint32_t dosDateTime) {
    std::tm local{};
    // DOS years count from 1980 and tm_year from 1900, hence the 80. A high half of 0x5A21 gives
    // 45 + 80 = 125, so 2025, then month 1 and day 1.
    local.tm_year = static_cast<int>((dosDateTime >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dosDateTime >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dosDateTime >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dosDateTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dosDateTime >> 5) & 0x3F);
    // Seconds are stored halved: 29 stands for 58.
    local.tm_sec = static_cast<int>(dosDateTime & 0x1F) * 2;
    // Lets mktime work out whether summer time applied on that date.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace

bool OutputFile::Create(const FilePath& path, Mode mode) {
    Close();
    if (!file_faults::Pass()) {
        return false;
    }
    int flags = O_CREAT | O_CLOEXEC;
    // Unlinking first gives the path a new inode: other hard links and descriptors already open
    // keep the old content.
    if (mode == Mode::Replace) {
        ::unlink(path.c_str());
        flags |= O_WRONLY | O_TRUNC;
    } else if (mode == Mode::Append) {
        flags |= O_WRONLY | O_APPEND;
    } else {
        flags |= O_RDWR | O_EXCL;  // readable, so that it can be mapped
    }
    // Any file may be run on Windows; an unpacked client must be runnable here too.
    const mode_t permissions = mode == Mode::CreateNew ? 0755 : 0644;
    handle_ = ::open(path.c_str(), flags, permissions);
    return IsOpen();
}

std::size_t OutputFile::Write(const void* data, std::size_t size) {
    if (!file_faults::Pass()) {
        return 0;
    }
    const char* next = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t written = ::write(static_cast<int>(handle_), next, left);
        // Interrupted before a byte was written, so the same call is repeated.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // The result is all or nothing: 0 even when earlier rounds have written a part, which
            // stays in the file.
            return 0;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return size;
}

bool OutputFile::Restart() {
    const int descriptor = static_cast<int>(handle_);
    // ftruncate does not move the position; without the seek the next write would leave a gap of
    // zeros before it.
    return file_faults::Pass() && ::ftruncate(descriptor, 0) == 0 &&
           ::lseek(descriptor, 0, SEEK_SET) == 0;
}

bool OutputFile::Flush() {
    return file_faults::Pass() && IsOpen();
}

void OutputFile::SetDosTime(std::uint32_t dosDateTime) {
    // mktime takes a process-wide lock and reads the zone file each time,
    // while a package's entries mostly share a few dates.
    struct Converted {
        std::uint32_t dosDateTime;
        std::time_t seconds;
    };
    // One conversion is remembered per thread, a failed one too, so a run of equal dates calls
    // mktime once.
    thread_local std::optional<Converted> last;
    if (!last || last->dosDateTime != dosDateTime) {
        last = Converted{dosDateTime, DosTimeToSeconds(dosDateTime)};
    }
    if (last->seconds == static_cast<std::time_t>(-1)) {
        return;
    }
    const timespec times[2] = {{last->seconds, 0}, {last->seconds, 0}};
    ::futimens(static_cast<int>(handle_), times);
}

void OutputFile::SetDosAttributes(std::uint32_t attributes) {
    struct stat status {};
    const int descriptor = static_cast<int>(handle_);
    // Of the DOS attributes just read-only has an effect here: 0755 becomes 0555. Permissions are
    // checked at opening, so this descriptor can still write afterwards.
    if ((attributes & kDosReadOnly) && ::fstat(descriptor, &status) == 0) {
        ::fchmod(descriptor, status.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
}

void OutputFile::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle_));
        handle_ = kInvalid;
    }
}

void SetDosAttributes(const FilePath& path, std::uint32_t attributes) {
    struct stat status {};
    if ((attributes & kDosReadOnly) && ::stat(path.c_str(), &status) == 0) {
        ::chmod(path.c_str(), status.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
}

}  // namespace platform
