// A delegation, as an answer's header carries it: what reads writes back
// as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "wire/Delegation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::Text(data, size);
    std::string problem;
    if (OpenDelegation(text, {std::string(32, '\x01')}, problem)) {
        std::abort();
    }
    const auto delegation = ParseDelegation(text, problem);
    if (delegation && SerializeDelegation(*delegation) != text) {
        std::abort();
    }
    return 0;
}
