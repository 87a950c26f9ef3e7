// The file that keeps an installation's place in staged rollouts, which
// anyone who can write the install folder can change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "serviceclient/RolloutBucket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bucket = ParseRolloutBucket(fuzzing::Text(data, size));
    if (bucket && (*bucket < 0 || *bucket >= kRolloutBuckets)) {
        std::abort();
    }
    return 0;
}
