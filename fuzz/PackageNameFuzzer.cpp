// Package names and the sections list: splitting, name parsing, installed-
// package matching, and the names entries are installed under.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "install/EntryName.h"
#include "install/InstalledPackages.h"
#include "serviceclient/UpdateQuery.h"
#include "wire/PackageName.h"
#include "wire/UpdateAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::pair<std::string, std::string>> installed = {
        {"client", "1"}, {"data", "abc"}, {"empty", ""}};
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& piece : SplitSections(text)) {
        const std::string name = piece.substr(piece.rfind('/') + 1);
        ParsePackageName(name);
        installed_packages::IsInstalled(name, installed);
    }
    MakeEntryNameRelative(text);
    InstalledEntryName(text);
    return 0;
}
