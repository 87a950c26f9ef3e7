#include "server/http/ByteRange.h"

#include <gtest/gtest.h>

namespace {

using update_service::ByteRange;
using Kind = ByteRange::Kind;

TEST(ByteRangeTest, OneRangeIsServedAndAnythingElseGetsTheWholeBody) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    const struct {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t offset;
        std::uint64_t length;
    } cases[] = {
        {"bytes=0-", 1000, Kind::Part, 0, 1000},
        {"bytes=500-", 1000, Kind::Part, 500, 500},
        {"bytes=100-199", 1000, Kind::Part, 100, 100},
        {"bytes=999-999", 1000, Kind::Part, 999, 1},
        {"bytes=900-5000", 1000, Kind::Part, 900, 100},  // the end is clipped
        {"BYTES=1-1", 1000, Kind::Part, 1, 1},           // the unit in any case
        {"bytes=-100", 1000, Kind::Part, 900, 100},      // the last bytes
        {"bytes=-5000", 1000, Kind::Part, 0, 1000},
        {"bytes=0-", kMax, Kind::Part, 0, kMax},
        {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=5000-6000", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=-1", 0, Kind::Unsatisfiable, 0, 0},
        // Not one well-formed range of bytes: the whole body.
        {"bytes=0-1,5-9", 1000, Kind::Whole, 0, 0},
        {"bytes=200-100", 1000, Kind::Whole, 0, 0},
        {"bytes=-", 1000, Kind::Whole, 0, 0},
        {"bytes=", 1000, Kind::Whole, 0, 0},
        {"bytes=1", 1000, Kind::Whole, 0, 0},
        {"bytes= 1-2", 1000, Kind::Whole, 0, 0},
        {"bytes=+1-2", 1000, Kind::Whole, 0, 0},
        {"bytes=1-2-3", 1000, Kind::Whole, 0, 0},
        {"bytes=99999999999999999999-", 1000, Kind::Whole, 0, 0},  // past 64 bits
        {"items=0-1", 1000, Kind::Whole, 0, 0},
        {"", 1000, Kind::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        const ByteRange range = update_service::ReadByteRange(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        EXPECT_EQ(range.offset, c.offset) << c.header;
        EXPECT_EQ(range.length, c.length) << c.header;
    }
}

}  // namespace
