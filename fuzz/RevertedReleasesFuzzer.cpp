// The record of the releases put back after a failed first start, which
// anyone who can write the install folder can change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "install/RevertedReleases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& release : reverted_releases::Parse(fuzzing::Text(data, size))) {
        if (release.version.empty() || release.version.find_first_of(" \n") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
