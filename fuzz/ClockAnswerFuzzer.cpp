// The clock answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "serviceclient/ClockQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The copy supplies the terminating NUL that c_str() promises and the raw input need not have.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::int64_t ts = 0;
    ParseTimeAnswer(text.c_str(), &ts);
    return 0;
}
