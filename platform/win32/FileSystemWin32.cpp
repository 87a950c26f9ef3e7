/*
 * Carries out file and directory changes through the Windows API, and answers questions about
 * paths. Most changes first ask file_faults::Pass, which can make them fail, then go through
 * helpers that retry while a file is held and, for deleting and replacing, clear a read-only bit.
 * Paths are wide inside; the functions that take std::string expect ANSI text unless they say
 * UTF-8.
 */
#include "platform/FileSystem.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

#include "platform/FileFaults.h"
#include "platform/OutputFile.h"
#include "platform/win32/TransientRetry.h"

namespace platform {

namespace {

FilePath ToPath(const std::string& text, UINT codePage) {
    // The length is passed explicitly, so no NUL is counted. Empty or unconvertible text gives
    // length 0 and thus an empty path.
    const int length =
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              length);
    }
    return FilePath(wide);
}

// A package may have made the file read-only; the updater replaces and
// removes the files it installed whatever their attributes. True when the
// bit was set and is cleared now.
bool ClearReadOnly(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // False for a file that wasn't read-only, so OverReadOnly doesn't repeat a change that nothing
    // has made likelier to succeed.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Runs change, and once more after clearing the read-only bit of target when
// that bit is what refused it.
template <typename Change>
bool OverReadOnly(const std::wstring& target, Change change) {
    if (change()) {
        return true;
    }
    // The order matters: the error must be read before ClearReadOnly makes calls that can
    // overwrite it.
    return ::GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(target) && change();
}

// The changes themselves, each tried again while a scanner holds its file.
bool DeleteOne(const FilePath& path) {
    const std::wstring name = win32::SystemPath(path);
    // The retries run inside, so the read-only bit is touched once they have ended in a refusal.
    return OverReadOnly(name, [&] {
        return win32::RetryTransient(path, [&] { return ::DeleteFileW(name.c_str()) != FALSE; });
    });
}

bool RemoveOneDirectory(const FilePath& path) {
    const std::wstring name = win32::SystemPath(path);
    return win32::RetryTransient(path, [&] { return ::RemoveDirectoryW(name.c_str()) != FALSE; });
}

// Written through, so that a rename is on the disk when the call returns.
bool Rename(const FilePath& from, const FilePath& to, DWORD flags) {
    const std::wstring source = win32::SystemPath(from);
    const std::wstring target = win32::SystemPath(to);
    return win32::RetryTransient(
        from,
        [&] {
            // MOVEFILE_COPY_ALLOWED isn't passed, so moving a file to another volume fails rather
            // than turning into a copy.
            return ::MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH) !=
                   FALSE;
        },
        &to);
}

}  // namespace

std::string GetRoamingAppDataDirectory() {
    // Zeroed, so that there is a terminated string to return whatever the call writes.
    char path[MAX_PATH + 1] = {};
    ::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateOneDirectory(const std::string& path) {
    // Fails when the directory exists already, unlike MakeDirectory.
    return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool DeleteFileAt(const std::string& path) {
    return DeleteOne(PathFromAnsi(path));
}

FilePath PathFromAnsi(const std::string& text) {
    return ToPath(text, CP_ACP);
}

FilePath PathFromUtf8(const std::string& text) {
    return ToPath(text, CP_UTF8);
}

std::string PathToUtf8(const FilePath& path) {
    const std::wstring& wide = path.native();
    // As in ToPath, the explicit length leaves out the NUL, and a failed conversion gives an empty
    // string.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              length, nullptr, nullptr);
    }
    return text;
}

FilePath::string_type FoldedName(const FilePath::string_type& name) {
    std::wstring folded = name;
    // LCMapStringEx refuses a length of 0, so an empty name is returned as it is. Upper-casing
    // keeps the number of units, which lets the result fit a buffer of the same size. The
    // invariant locale makes the outcome independent of the user's language.
    if (!folded.empty()) {
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                        static_cast<int>(name.size()), folded.data(),
                        static_cast<int>(folded.size()), nullptr, nullptr, 0);
    }
    return folded;
}

bool MakeDirectory(const FilePath& path) {
    if (!file_faults::Pass()) {
        return false;
    }
    const std::wstring name = win32::SystemPath(path);
    // A directory that is already there counts as success, a file of that name doesn't.
    return ::CreateDirectoryW(name.c_str(), nullptr) != FALSE ||
           (::GetLastError() == ERROR_ALREADY_EXISTS && IsDirectoryPath(path));
}

bool MoveFileTo(const FilePath& from, const FilePath& to) {
    // With no flags the move fails if the target exists; ReplaceFileWith is the one that
    // overwrites.
    return file_faults::Pass() && Rename(from, to, 0);
}

bool ReplaceFileWith(const FilePath& from, const FilePath& to) {
    // The target's read-only bit is the one to clear, since that is what refuses the replacement.
    return file_faults::Pass() && OverReadOnly(win32::SystemPath(to), [&] {
               return Rename(from, to, MOVEFILE_REPLACE_EXISTING);
           });
}

bool CopyFileTo(const FilePath& from, const FilePath& to) {
    if (!file_faults::Pass()) {
        return false;
    }
    const std::wstring source = win32::SystemPath(from);
    const std::wstring target = win32::SystemPath(to);
    // TRUE makes the copy fail if the target exists. Success also needs the flush, so a false
    // result can leave the copied file behind.
    return win32::RetryTransient(
               from, [&] { return ::CopyFileW(source.c_str(), target.c_str(), TRUE) != FALSE; }) &&
           FlushFile(to);
}

bool RemoveLeftover(const FilePath& path) {
    // Must stay a named local: it has to last until RemoveTree has returned.
    const win32::CleanUpScope scope;
    return RemoveTree(path);
}

bool FlushFile(const FilePath& path) {
    if (!file_faults::Pass()) {
        return false;
    }
    const std::wstring name = win32::SystemPath(path);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!win32::RetryTransient(path, [&] {
            // FlushFileBuffers needs a handle with write access, though nothing is written here.
            file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            return file != INVALID_HANDLE_VALUE;
        })) {
        return false;
    }
    // With flushes turned off, having opened the file is enough for success.
    const bool flushed = !file_faults::FlushesOn() || ::FlushFileBuffers(file) != FALSE;
    ::CloseHandle(file);
    return flushed;
}

bool RemoveFile(const FilePath& path) {
    return file_faults::Pass() && DeleteOne(path);
}

bool RemoveEmptyDirectory(const FilePath& path) {
    return file_faults::Pass() && RemoveOneDirectory(path);
}

// The deepest first; read-only files go too: the tree is the updater's own
// work.
bool RemoveTree(const FilePath& path) {
    // Asked once for the whole tree; the helpers used below don't ask again.
    if (!file_faults::Pass()) {
        return false;
    }
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(FilePath(win32::SystemPath(path)),
                                                                 error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // The listing is finished before anything is deleted, so the iterator doesn't walk a tree
        // that changes under it. An error ends the listing, and what was found so far is still
        // removed.
        entries.push_back(*it);
    }
    // The iterator gives a directory ahead of its contents, so going backwards empties it first:
    // a, a\b, a\b\c.txt are removed as c.txt, b, a.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        std::error_code ignored;
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            RemoveOneDirectory(entry->path());
        } else {
            DeleteOne(entry->path());
        }
    }
    // The root isn't among the entries, and path may also be a single file.
    if (IsDirectoryPath(path)) {
        RemoveOneDirectory(path);
    } else if (PathExists(path)) {
        DeleteOne(path);
    }
    // Single failures above are ignored, as what counts is whether path is gone. A path that never
    // existed is therefore a success.
    return !PathExists(path);
}

bool MakeDurable(const FilePath&) {
    // Nothing is left to sync for the changes made here: renames are written through, and
    // CopyFileTo flushes its copy.
    return file_faults::Pass();
}

bool PathExists(const FilePath& path) {
    // True for files and directories alike; any failure to read the attributes counts as absent.
    return ::GetFileAttributesW(win32::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectoryPath(const FilePath& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::uint32_t> GetDosAttributes(const FilePath& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    // Keeps the classic bits such as read-only, hidden and archive, and drops the newer ones:
    // 0x420, an archive file with a reparse point, gives 0x20.
    return static_cast<std::uint32_t>(attributes & 0xFF);
}

std::optional<std::uint64_t> FreeSpace(const FilePath& path) {
    ULARGE_INTEGER available{};
    // This is the space available to the calling user, which a quota can make smaller than the
    // disk's free space.
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return available.QuadPart;
}

std::string TakeHeldFileReport() {
    return win32::TakeHeldFileReport();
}

}  // namespace platform
