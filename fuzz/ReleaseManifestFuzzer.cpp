// A release manifest, as any service, mirror or cache may hand it over:
// whatever reads names only files of the release, and reads back the same
// once written. The signature is checked first, over the bytes as given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "wire/ReleaseManifest.h"
#include "wire/SignedText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::Text(data, size);
    std::string problem;
    // No key verifies a fuzzed signature: the envelope is read all the same.
    if (OpenReleaseManifest(text, {std::string(32, '\x01')}, problem)) {
        std::abort();
    }
    const auto manifest = ParseReleaseManifest(text, problem);
    if (!manifest) {
        return 0;
    }
    for (const auto* lists : {&manifest->offers, &manifest->deltas}) {
        for (const auto& [version, names] : *lists) {
            for (const std::string& name : names) {
                if (manifest->Find(name) == nullptr) {
                    std::abort();
                }
            }
        }
    }
    const auto again = ParseReleaseManifest(SerializeReleaseManifest(*manifest), problem);
    if (!again || *again != *manifest) {
        std::abort();
    }
    return 0;
}
