// update.ini and autoupdate.ini as files: the private-profile reader and
// writer, and the record's reading.
#include "FuzzInput.h"
#include "install/InstalledPackages.h"
#include "platform/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteSandboxFile("profile.ini", fuzzing::Text(data, size));
    const auto names = platform::ReadProfileSectionNames(path, 512);
    for (const auto& name : names) {
        // The names come from the input itself, so lookups run with whatever odd section names the
        // reader accepted.
        platform::ReadProfileValue(path, name, "MD5", "", 256);
    }
    platform::ReadProfileValue(path, "main", "adk", "", 260);
    ReadInstalledPackages(path);
    // Writes into a section the file already has, or a new one if none was listed; the listing
    // after it reads the rewritten file.
    platform::WriteProfileValue(path, names.empty() ? "pkg" : names.front(), "MD5", "new");
    platform::ReadProfileSectionNames(path, 512);
    return 0;
}
