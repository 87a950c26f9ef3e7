#pragma once

#include <cstdint>
#include <string_view>

namespace update_service {

// What a request's Range header asks of a body of a known size. A header
// that is not one range of bytes, well-formed, gets the whole body (as
// HTTP allows); a range that starts past the end cannot be served.
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // of a part, at least 1
};

ByteRange ReadByteRange(std::string_view header, std::uint64_t size);

}  // namespace update_service
