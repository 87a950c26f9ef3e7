#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// 2025-04-14 12:00:00 as an MS-DOS date and time.
inline constexpr std::uint32_t kNoon = 0x5A8E6000;

// One entry of a test archive. The defaults give what most writers produce:
// a deflated entry with its sizes and CRC in both headers.
struct ZipEntry {
    std::string name = {};
    std::string content = {};
    // MS-DOS attributes as Windows stores them (0x01 read-only).
    std::uint32_t dosAttributes = 0;

    // The variants and faults of other writers:
    // 0 stored, 8 deflated; any other method stores the content as it is
    // under that method's number (12 bzip2, for instance).
    std::uint16_t method = 8;
    // General-purpose flag bit 11: the name is UTF-8.
    bool utf8Name = false;
    // "Made by" Unix (Info-ZIP on Linux): no flag, yet UTF-8 names, and a
    // Unix mode (0644) in place of DOS attributes.
    bool madeOnUnix = false;
    // Flag bit 0, with the data left as it is.
    bool encrypted = false;
    // Sizes in ZIP64 extra fields, 0xFFFFFFFF in both headers (Go, Java, .NET).
    bool zip64 = false;
    // CRC and sizes in a data descriptor after the data, zero in the local header.
    bool dataDescriptor = false;
    // A CRC other than the content's.
    std::optional<std::uint32_t> crc = std::nullopt;
    // Every compressed byte after the first few inverted.
    bool corruptData = false;
    // Declared uncompressed size, when it is to differ from the content's.
    std::optional<std::uint64_t> declaredSize = std::nullopt;
    // The modification time, MS-DOS date and time in local time.
    std::uint32_t dosDateTime = kNoon;
};

// What surrounds the entries.
struct ZipLayout {
    std::string prefix = {};    // bytes before the archive (a self-extractor's stub)
    std::string trailing = {};  // bytes after the end record
    // The end record's central-directory size is off by this much.
    std::int64_t centralSizeError = 0;
};

// The bytes of a ZIP archive, built in memory.
std::string MakeZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {});

// text in gzip form, as a server sends it with Content-Encoding: gzip.
std::string Gzip(const std::string& text);

}  // namespace testing_support
