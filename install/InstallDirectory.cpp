/*
 * Looks up, creates, lists and removes folders for an install and its undo, keeping paths relative
 * to a root. RemoveEmptyFolders relies on the order in which ReadFolder lists folders; the other
 * functions stand alone.
 */
#include "install/InstallDirectory.h"

#include <algorithm>
#include <system_error>

#include "platform/OutputFile.h"

namespace install_directory {

using platform::FilePath;

Name KeyOf(const FilePath& relative) {
    // Separators are unified before folding, so "A\b" and "A/b" share one key.
    return platform::FoldedName(relative.generic_string<FilePath::value_type>());
}

Target Inspect(const FilePath& target) {
    const auto attributes = platform::GetDosAttributes(target);
    if (!attributes) {
        return Target::Missing;
    }
    return (*attributes & platform::kDosDirectory) != 0 ? Target::Folder : Target::File;
}

bool MakeFoldersBelow(const FilePath& base, const FilePath& relative) {
    FilePath folder = base;
    // Goes from the top down, because a folder can be made only once its parent exists.
    for (const FilePath& component : relative) {
        folder /= component;
        if (!platform::MakeDirectory(folder)) {
            return false;
        }
    }
    return true;
}

std::optional<FolderContents> ReadFolder(const FilePath& root, const FilePath& relative) {
    FolderContents contents;
    contents.folders.push_back(relative);
    std::error_code error;
    // The error is tested before the iterator is used, so a failed open or step ends the walk and
    // leads to nullopt below.
    for (auto it = std::filesystem::recursive_directory_iterator(root / relative, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const FilePath inside = it->path().lexically_relative(root);
        if (it->is_directory(error)) {
            contents.folders.push_back(inside);
        } else {
            contents.files.push_back(inside);
        }
    }
    if (error) {
        return std::nullopt;
    }
    // The walk meets a folder before its contents: a, a/b, a/b/c. Reversed, children precede
    // parents, so a parent emptied by their removal can go too.
    std::reverse(contents.folders.begin(), contents.folders.end());
    return contents;
}

void RemoveEmptyFolders(const FilePath& root, const FilePath& relative) {
    // If the tree cannot be listed whole, nothing is removed.
    if (const auto contents = ReadFolder(root, relative)) {
        for (const FilePath& folder : contents->folders) {
            platform::RemoveEmptyDirectory(root / folder);
        }
    }
}

}  // namespace install_directory
