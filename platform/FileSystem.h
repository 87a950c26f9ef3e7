#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The current user's roaming application-data folder (CSIDL_APPDATA on
// Windows, the XDG data folder on POSIX); empty when it cannot be had.
std::string GetRoamingAppDataDirectory();

// Narrow paths in the ANSI code page, as the run record holds them.
bool DirectoryExists(const std::string& path);
// Creates one directory level with default security; false when it fails.
bool CreateOneDirectory(const std::string& path);
// Deletes a file; false when it fails.
bool DeleteFileAt(const std::string& path);

// A path as the system takes it: UTF-16 on Windows, bytes on POSIX. The
// installation works on these, so that names a package marks as UTF-8 keep
// their real characters on every code page.
using FilePath = std::filesystem::path;

// From a narrow text in the ANSI code page, or in UTF-8.
FilePath PathFromAnsi(const std::string& text);
FilePath PathFromUtf8(const std::string& text);
std::string PathToUtf8(const FilePath& path);

// A name as Windows compares names in a folder, ignoring case: two names
// whose folded forms are equal are one file there. On Windows the invariant
// upper case of every letter; on POSIX that of the ASCII letters.
FilePath::string_type FoldedName(const FilePath::string_type& name);

// The operations below change files. Each first passes the file-operation
// check of platform/FileFaults.h and fails when it says so.

// Creates one directory level; true when it exists afterwards.
bool MakeDirectory(const FilePath& path);
// Renames from to to, which must not exist (same volume).
bool MoveFileTo(const FilePath& from, const FilePath& to);
// Renames from over to in one step: a reader sees the old file or the new
// one. A read-only to is replaced too.
bool ReplaceFileWith(const FilePath& from, const FilePath& to);
// Copies from to to, which must not exist, and flushes the copy.
bool CopyFileTo(const FilePath& from, const FilePath& to);
// Removes a file, a read-only one too.
bool RemoveFile(const FilePath& path);
// Removes an empty directory (not named RemoveDirectory: windows.h makes
// that a macro).
bool RemoveEmptyDirectory(const FilePath& path);
// Removes path and everything below it; true when nothing is left.
bool RemoveTree(const FilePath& path);
// The same for the updater's own leftovers: what refuses access for good
// (a replaced DLL another process has loaded) is left for a later run at
// once, never waited for; a scanner's moment is.
bool RemoveLeftover(const FilePath& path);
// Hands a file written by other means (the private-profile writer) to the
// disk; on POSIX MakeDurable does it.
bool FlushFile(const FilePath& path);
// Makes what was written and renamed below path survive a power loss: on
// POSIX one sync of its file system; on Windows every file and rename is
// flushed as it is made.
bool MakeDurable(const FilePath& path);

// Reading, never made to fail.
bool PathExists(const FilePath& path);
bool IsDirectoryPath(const FilePath& path);
// MS-DOS attributes of an existing file (on POSIX: read-only when no write
// bit is set); nullopt when it does not exist.
std::optional<std::uint32_t> GetDosAttributes(const FilePath& path);
// Bytes free for the user on path's volume; nullopt when unknown.
std::optional<std::uint64_t> FreeSpace(const FilePath& path);

// On Windows a change that a scanner or indexer holds up (a sharing or lock
// violation, access denied on a file that is not read-only) is tried again,
// from a budget of about thirty seconds for the whole run. What failed for
// good since the last call, on any thread: which file, why (held, locked,
// access denied, read-only) and which processes hold it, "; "-separated;
// empty when nothing did, and on POSIX.
std::string TakeHeldFileReport();

// Hears of a change that has waited a second for a file that something
// holds, on the thread that waits (any thread); never on POSIX. Set before
// an install begins, to say so on the window's line; null for none.
using HeldFileNotice = void (*)(void* context, const FilePath& path);
void SetHeldFileNotice(HeldFileNotice notice, void* context);

}  // namespace platform
