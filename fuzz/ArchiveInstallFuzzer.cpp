// A package, nested archives included, installed into a fresh folder: it is
// installed whole or not at all, and nothing is written outside the folder.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "FuzzInput.h"
#include "install/PackageInstaller.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;

// The sandbox holds the package and the install folder, nothing else.
void CheckNothingOutside(const fs::path& sandbox, const fs::path& archive, const fs::path& target) {
    for (const auto& entry : fs::directory_iterator(sandbox)) {
        if (entry.path() != archive && entry.path() != target) {
            std::cerr << "written outside the install folder: " << entry.path() << "\n";
            std::abort();
        }
    }
    if (fs::exists(target / "autoupdate.work")) {
        std::cerr << "the work folder was left behind\n";
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& sandbox = fuzzing::Sandbox();
    const fs::path archive = fuzzing::WriteSandboxFile("temp.zip", fuzzing::Text(data, size));
    const fs::path target = sandbox / "install";
    platform::RemoveTree(target);
    fs::create_directories(target);
    InstallPackage(archive.string(), target.string());
    CheckNothingOutside(sandbox, archive, target);
    return 0;
}
