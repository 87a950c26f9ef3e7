#pragma once

#include <cstddef>
#include <string>

#include "platform/FileSystem.h"

// A folder of its own below kKeptFolderName for what an install moves aside
// (the user's files, the client's, package files someone changed): the
// first free number, made when first needed, never removed while it holds
// anything.
class KeptFolder {
public:
    explicit KeptFolder(platform::FilePath root) : root_(std::move(root)) {}

    // Makes the folders that the file relative goes into.
    bool MakeFoldersFor(const platform::FilePath& relative);
    // Moves the file at relative in, under its own name, or with a number
    // added where that is taken already.
    bool MoveAside(const platform::FilePath& relative);
    // Takes the folder away again while nothing was moved in.
    void RemoveIfUnused();

    // Relative to the install directory; empty until made.
    const platform::FilePath& folder() const { return folder_; }
    std::size_t moved() const { return moved_; }

private:
    bool Make();

    platform::FilePath root_;
    platform::FilePath folder_;
    std::size_t moved_ = 0;
};

// The folder that kept names (relative to installDir) as the log names it: a
// path in the ANSI code page.
std::string KeptFolderPath(const std::string& installDir, const platform::FilePath& kept);
