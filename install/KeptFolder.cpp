#include "install/KeptFolder.h"

#include <algorithm>

#include "encoding/TextEncoding.h"
#include "install/EntryName.h"
#include "install/InstallDirectory.h"
#include "platform/Path.h"

using install_directory::MakeFoldersBelow;
using platform::FilePath;

bool KeptFolder::MakeFoldersFor(const FilePath& relative) {
    return Make() && MakeFoldersBelow(root_ / folder_, relative.parent_path());
}

bool KeptFolder::MoveAside(const FilePath& relative) {
    if (!MakeFoldersFor(relative)) {
        return false;
    }
    FilePath to = root_ / folder_ / relative;
    for (int number = 1; platform::PathExists(to); ++number) {
        // Each try starts again from the plain name, so a taken a.txt leads to a.txt.1 and then
        // a.txt.2, not a.txt.1.2.
        to = root_ / folder_ / relative;
        to += "." + std::to_string(number);
    }
    if (!platform::MoveFileTo(root_ / relative, to)) {
        return false;
    }
    ++moved_;
    return true;
}

void KeptFolder::RemoveIfUnused() {
    if (moved_ == 0 && !folder_.empty()) {
        install_directory::RemoveEmptyFolders(root_, folder_);
        platform::RemoveEmptyDirectory(root_ / kKeptFolderName);
        // With the name cleared, a later move makes a folder afresh.
        folder_.clear();
    }
}

bool KeptFolder::Make() {
    if (!folder_.empty()) {
        return true;
    }
    if (!platform::MakeDirectory(root_ / kKeptFolderName)) {
        return false;
    }
    FilePath candidate;
    // The empty candidate forces the first pass; with 1 and 2 taken, the loop ends at 3.
    for (int number = 1; candidate.empty() || platform::PathExists(root_ / candidate); ++number) {
        // "/" as the journal writes it, on every system.
        candidate =
            platform::PathFromUtf8(std::string(kKeptFolderName) + "/" + std::to_string(number));
    }
    if (!platform::MakeDirectory(root_ / candidate)) {
        return false;
    }
    folder_ = candidate;
    return true;
}

std::string KeptFolderPath(const std::string& installDir, const FilePath& kept) {
    std::string relative = platform::PathToUtf8(kept);
    std::replace(relative.begin(), relative.end(), '/', platform::kPathSeparator);
    return installDir + platform::kPathSeparator + Utf8ToAnsi(relative);
}
