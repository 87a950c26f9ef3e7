#pragma once

#include <optional>
#include <vector>

#include "platform/FileSystem.h"

// How an install transaction and its undo look at the install directory
// and shape it: names as keys, what stands at a place, folders made, walked
// and taken away.
namespace install_directory {

using Name = platform::FilePath::string_type;

// The key a relative name is known by: "/"-separated, folded as Windows
// compares names.
Name KeyOf(const platform::FilePath& relative);

// What stands at a target: nothing, a file (replaced whatever its
// attributes: a read-only or hidden file that an earlier package brought is
// renamed into the backup like any other), or a folder.
enum class Target { Missing, File, Folder };
Target Inspect(const platform::FilePath& target);

// Makes the folder relative below base, and the ones above it.
bool MakeFoldersBelow(const platform::FilePath& base, const platform::FilePath& relative);

// What a folder holds, relative to root: its files, and its folders with
// itself deepest first.
struct FolderContents {
    std::vector<platform::FilePath> files;
    std::vector<platform::FilePath> folders;
};
// nullopt when it cannot be read whole.
std::optional<FolderContents> ReadFolder(const platform::FilePath& root,
                                         const platform::FilePath& relative);

// Takes away the empty folders below relative, and relative itself when
// that leaves it empty; what still holds a file stays.
void RemoveEmptyFolders(const platform::FilePath& root, const platform::FilePath& relative);

}  // namespace install_directory
