// A package request's Range header, as the reference service reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "server/http/ByteRange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using update_service::ByteRange;
    // An empty body, a single byte, an ordinary size and the largest 64-bit value, next to which
    // sums would wrap.
    for (const std::uint64_t bodySize :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, ~std::uint64_t{0}}) {
        const ByteRange range = update_service::ReadByteRange(fuzzing::Text(data, size), bodySize);
        // Subtracting avoids an overflow in offset + length, and the offset test before it keeps
        // the subtraction from wrapping.
        if (range.kind == ByteRange::Kind::Part && (range.length == 0 || range.offset >= bodySize ||
                                                    range.length > bodySize - range.offset)) {
            std::abort();
        }
    }
    return 0;
}
