/*
 * Carries out the updater's file operations with POSIX calls and std::filesystem. The operations
 * that change or flush a FilePath ask file_faults::Pass before touching the disk, and a refusal
 * counts as a failure of the operation; the plain queries do not ask. Syncing is split up:
 * CopyFileTo syncs its own copy, FlushFile syncs nothing, and MakeDurable syncs the whole file
 * system at the end.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/FileFaults.h"
#include "platform/OutputFile.h"

namespace platform {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

std::string GetRoamingAppDataDirectory() {
    // A relative XDG_DATA_HOME is passed over, and HOME decides instead.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return data;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.local/share";
    }
    return {};
}

bool DirectoryExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateOneDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool DeleteFileAt(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

// Names are bytes here: the ANSI code page is the locale's, and UTF-8 names
// are written as they are.
FilePath PathFromAnsi(const std::string& text) {
    return FilePath(text);
}

FilePath PathFromUtf8(const std::string& text) {
    return FilePath(text);
}

std::string PathToUtf8(const FilePath& path) {
    return path.native();
}

// Only the bytes a to z change, so multi-byte UTF-8 characters, whose bytes all lie above 0x7F,
// stay whole.
FilePath::string_type FoldedName(const FilePath::string_type& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return folded;
}

bool MakeDirectory(const FilePath& path) {
    if (!file_faults::Pass()) {
        return false;
    }
    // An existing directory, or a link to one, counts as success; a plain file of that name does
    // not. Missing parents are not created.
    return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectoryPath(path));
}

bool MoveFileTo(const FilePath& from, const FilePath& to) {
    if (!file_faults::Pass()) {
        return false;
    }
    // The flag makes the check and the rename one step. An existing target gives EEXIST, which
    // skips the fallback below and returns false.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // A file system without the flag: the updater is the install directory's
    // only writer while it holds the run's claim, so nothing comes between
    // the check and the rename.
    return errno == EINVAL && !PathExists(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool ReplaceFileWith(const FilePath& from, const FilePath& to) {
    // Unlike MoveFileTo, this replaces an existing target, in one step.
    return file_faults::Pass() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFileTo(const FilePath& from, const FilePath& to) {
    if (!file_faults::Pass()) {
        return false;
    }
    std::error_code error;
    // Without copy options an existing target is an error, so nothing is overwritten.
    if (!std::filesystem::copy_file(from, to, error) || error) {
        return false;
    }
    // fsync writes out the file's data whichever descriptor asks for it, so reopening the copy for
    // reading is enough.
    const int descriptor = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = descriptor >= 0 && (!file_faults::FlushesOn() || ::fsync(descriptor) == 0);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return flushed;
}

bool RemoveFile(const FilePath& path) {
    return file_faults::Pass() && ::unlink(path.c_str()) == 0;
}

bool RemoveEmptyDirectory(const FilePath& path) {
    return file_faults::Pass() && ::rmdir(path.c_str()) == 0;
}

bool RemoveTree(const FilePath& path) {
    if (!file_faults::Pass()) {
        return false;
    }
    std::error_code error;
    // Read-only files go too: the tree is the updater's own work.
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Set before increment steps into the entry: emptying a directory needs write permission
        // on the directory itself.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, error);
        // The loop condition tests the same variable, so one refused entry would otherwise end the
        // walk.
        error.clear();
    }
    // remove_all sets error anew, so a failed walk does not decide the result. A path that was
    // already missing gives true.
    std::filesystem::remove_all(path, error);
    return !error && !PathExists(path);
}

bool FlushFile(const FilePath& path) {
    // Only checks that the file is there; MakeDurable does the syncing for all files at once.
    return file_faults::Pass() && PathExists(path);
}

bool MakeDurable(const FilePath& path) {
    if (!file_faults::Pass()) {
        return false;
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    // syncfs covers the whole file system that holds path, so one call serves everything written
    // below a folder on it.
    const bool synced = !file_faults::FlushesOn() || ::syncfs(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

bool PathExists(const FilePath& path) {
    struct stat status {};
    // lstat does not follow links, so a dangling link counts as existing; IsDirectoryPath follows
    // them.
    return ::lstat(path.c_str(), &status) == 0;
}

bool IsDirectoryPath(const FilePath& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::uint32_t> GetDosAttributes(const FilePath& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    std::uint32_t attributes = 0;
    if (S_ISDIR(status.st_mode)) {
        attributes |= kDosDirectory;
    } else if ((status.st_mode & kWriteBits) == 0) {
        // Read-only means that nobody has a write bit: 0444 is, 0464 is not. Directories are not
        // reported as read-only.
        attributes |= kDosReadOnly;
    }
    return attributes;
}

std::optional<std::uint64_t> FreeSpace(const FilePath& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out the blocks reserved for root. The cast comes first so that the product
    // is computed in 64 bits.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::string TakeHeldFileReport() {
    return {};
}

void SetHeldFileNotice(HeldFileNotice, void*) {}

bool RemoveLeftover(const FilePath& path) {
    return RemoveTree(path);
}

}  // namespace platform
