#pragma once

#include <string>

// Unpacks the ZIP package at archivePath over targetDir: every entry under
// its stored name made relative, archives nested one level unpacked from
// memory, and an "autoupdate.exe" at the top of an archive written as
// "autoupdatecpy.exe". True when the archive opens, whatever becomes of its
// single entries.
bool InstallPackage(const std::string& archivePath, const std::string& targetDir);

// A stored name made relative so that nothing lands outside the target: a
// leading drive prefix and leading separators are dropped, and so is
// everything up to and including the last ".." component. "/" and "\" both
// separate; the result uses "/".
std::string MakeEntryNameRelative(const std::string& storedName);
