// A package's manifest: whatever it reads names only files that may be
// removed or patched, each once, and reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "install/EntryName.h"
#include "install/PackageManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto manifest = ParsePackageManifest(text, 1000);
    if (!manifest) {
        return 0;
    }
    std::set<std::string> seen;
    for (const std::string& name : manifest->removals) {
        if (!RemovedEntryName(name) || !seen.insert(name).second) {
            std::abort();
        }
    }
    for (const FilePatch& patch : manifest->patches) {
        if (InstalledEntryName(patch.name) != patch.name) {
            std::abort();
        }
    }
    if (!manifest->patches.empty() && manifest->fullPackage.empty()) {
        std::abort();
    }
    const auto again = ParsePackageManifest(SerializePackageManifest(*manifest), 1000);
    if (!again || *again != *manifest) {
        std::abort();
    }
    return 0;
}
