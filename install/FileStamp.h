#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

// What a package put at a place, to tell later whether the file there is
// still that one: its size and a digest that the package gives for free,
// the entry's CRC-32 or a patch result's SHA-256. Not a defence against an
// attacker: it tells a file a package brought from one that someone changed.
struct FileStamp {
    std::uint64_t size = 0;
    std::string digest;  // "crc32:" and 8 hex digits, or "sha256:" and 64

    static FileStamp Crc32(std::uint64_t size, std::uint32_t crc);
    static FileStamp Sha256(std::uint64_t size, const std::string& hex);

    // "size:digest", one word; nullopt when text is not one.
    std::string ToText() const;
    static std::optional<FileStamp> FromText(const std::string& text);

    bool operator==(const FileStamp&) const = default;
};

// Whether the file at path has exactly stamp's size and digest; false for
// a missing or unreadable file, and for a digest of an unknown kind.
bool FileMatchesStamp(const platform::FilePath& path, const FileStamp& stamp);
