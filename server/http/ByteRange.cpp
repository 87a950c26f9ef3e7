/*
 * Turns a Range header and a body size into the bytes to serve, by splitting the text at its first
 * dash and reading each side as a number. An unreadable side becomes nullopt, which the caller
 * tells apart from a side left empty.
 */
#include "server/http/ByteRange.h"

#include <optional>

#include "platform/AsciiCase.h"

namespace update_service {

namespace {

// Digits only, and no more than a 64-bit count holds.
std::optional<std::uint64_t> Count(std::string_view text) {
    // Nineteen digits stay below 2^64, so the loop cannot overflow; leading zeros count towards
    // the limit.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

ByteRange ReadByteRange(std::string_view header, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    const ByteRange whole;
    if (header.size() < kUnit.size() ||
        !platform::EqualsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit)) {
        return whole;
    }
    const std::string_view wanted = header.substr(kUnit.size());
    const auto dash = wanted.find('-');
    if (dash == std::string_view::npos || wanted.find(',') != std::string_view::npos) {
        return whole;  // several ranges are served as the whole body
    }
    const auto first = Count(wanted.substr(0, dash));
    const auto last = Count(wanted.substr(dash + 1));
    ByteRange range;
    range.kind = ByteRange::Kind::Part;
    if (!first) {
        // The last bytes: "-SUFFIX".
        if (dash != 0 || !last) {
            return whole;
        }
        if (*last == 0 || size == 0) {
            return {ByteRange::Kind::Unsatisfiable, 0, 0};
        }
        // A suffix longer than the body gets all of it: "-500" of 200 bytes gives offset 0, length
        // 200.
        range.length = std::min(*last, size);
        range.offset = size - range.length;
        return range;
    }
    // "500-" may leave its end out, but "5-x" and "9-5" count as malformed.
    if (dash + 1 != wanted.size() && (!last || *last < *first)) {
        return whole;
    }
    // This also catches an empty body, so size - 1 below cannot wrap.
    if (*first >= size) {
        return {ByteRange::Kind::Unsatisfiable, 0, 0};
    }
    range.offset = *first;
    // Both ends are inclusive: of 1000 bytes, "0-499" gives 500 and "900-" gives 999 - 900 + 1 =
    // 100.
    range.length = (last ? std::min(*last, size - 1) : size - 1) - *first + 1;
    return range;
}

}  // namespace update_service
