// Reads the version resource straight out of a PE file, so that native tests
// and tools see a real .exe as Windows's version API does. Every offset comes
// from the file and is checked against its size: the input may be hostile.
#include "platform/VersionResource.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/CodePage.h"

namespace platform {

namespace {

// The id of RT_VERSION, matched at the top level of the resource tree.
constexpr std::uint16_t kResourceTypeVersion = 16;
// The resource table's place among the data directories, counted from 0.
constexpr std::size_t kResourceDirectoryIndex = 2;

// A view that owns nothing: the data must outlive it. Numbers are read little-endian, and a read
// past the end gives 0 or an empty slice, so callers can read first and check afterwards.
class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    bool Has(std::size_t offset, std::size_t length) const {
        // Subtracting keeps the test from overflowing, as offset + length could. With 10 bytes,
        // offset 8 and length 4 fail because 4 > 2.
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    std::uint16_t U16(std::size_t offset) const {
        // The low byte comes first: 0B 02 reads as 0x020B.
        return Has(offset, 2) ? static_cast<std::uint16_t>(Byte(offset) | Byte(offset + 1) << 8)
                              : 0;
    }
    std::uint32_t U32(std::size_t offset) const {
        return Has(offset, 4) ? static_cast<std::uint32_t>(U16(offset)) |
                                    static_cast<std::uint32_t>(U16(offset + 2)) << 16
                              : 0;
    }
    std::string_view Slice(std::size_t offset, std::size_t length) const {
        return Has(offset, length) ? data_.substr(offset, length) : std::string_view();
    }
    std::size_t size() const { return data_.size(); }

private:
    // The cast keeps bytes from 0x80 up from turning negative. There is no range check here; U16
    // makes it beforehand.
    unsigned Byte(std::size_t offset) const { return static_cast<unsigned char>(data_[offset]); }
    std::string_view data_;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

std::optional<std::size_t> FileOffsetOf(std::uint32_t rva, const std::vector<Section>& sections) {
    for (const Section& s : sections) {
        // An address below the section must be ruled out first, or the unsigned subtraction would
        // wrap. The raw size is the bound because bytes beyond it are not in the file.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
            // With virtualAddress 0x3000 and rawOffset 0x1200, rva 0x3010 gives 0x1210. The result
            // may still lie past the end of the file, so readers must check it.
            return std::size_t{s.rawOffset} + (rva - s.virtualAddress);
        }
    }
    return std::nullopt;
}

// The subdirectory or data entry under the directory at directoryOffset
// (relative to the resource section): the entry with this id, or the first
// entry when id is 0.
std::optional<std::uint32_t> ResourceEntry(const Bytes& file, std::size_t resourceBase,
                                           std::uint32_t directoryOffset, std::uint16_t id) {
    const std::size_t directory = resourceBase + directoryOffset;
    // Two counts, for named entries and for entries with ids; both kinds follow the 16-byte header
    // in one array.
    const std::size_t count = std::size_t{file.U16(directory + 12)} + file.U16(directory + 14);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + 16 + 8 * i;
        // A count larger than the file can hold ends the search here.
        if (!file.Has(entry, 8)) {
            break;
        }
        const std::uint32_t name = file.U32(entry);
        // The high bit marks an entry named by a string, which can't match a numeric id.
        if (id == 0 || (!(name & 0x80000000u) && name == id)) {
            // The high bit, which marks a subdirectory, is still set in this value; the caller
            // masks it off.
            return file.U32(entry + 4);
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> FindVersionResource(const Bytes& file) {
    if (file.Slice(0, 2) != "MZ") {
        return std::nullopt;
    }
    const std::size_t pe = file.U32(0x3C);
    // The explicit length keeps the two NULs, at which a plain literal would end.
    if (file.Slice(pe, 4) != std::string_view("PE\0\0", 4)) {
        return std::nullopt;
    }
    const std::size_t coff = pe + 4;
    const std::size_t optional = coff + 20;
    const std::uint16_t magic = file.U16(optional);
    // PE32+ has wider fields in its optional header, which puts the data directories 16 bytes
    // further on than in PE32.
    const bool pe32Plus = magic == 0x20B;
    if (!pe32Plus && magic != 0x10B) {
        return std::nullopt;
    }
    // The number of data directories must exceed 2 for the one at index 2 to exist.
    if (file.U32(optional + (pe32Plus ? 108 : 92)) <= kResourceDirectoryIndex) {
        return std::nullopt;
    }
    const std::uint32_t resourceRva =
        file.U32(optional + (pe32Plus ? 112 : 96) + 8 * kResourceDirectoryIndex);

    std::vector<Section> sections;
    // The optional header's size is read from the file, since it varies; the section table follows
    // directly.
    const std::size_t sectionTable = optional + file.U16(coff + 16);
    for (std::size_t i = 0; i < file.U16(coff + 2); ++i) {
        const std::size_t s = sectionTable + 40 * i;
        if (!file.Has(s, 40)) {
            return std::nullopt;
        }
        // The header stores the virtual size at 8, ahead of the address at 12, while Section takes
        // the address first.
        sections.push_back({file.U32(s + 12), file.U32(s + 8), file.U32(s + 16), file.U32(s + 20)});
    }
    const auto resourceBase = FileOffsetOf(resourceRva, sections);
    if (!resourceBase || resourceRva == 0) {
        return std::nullopt;
    }
    // Type, then name, then language: the version type, then the first of each.
    std::uint32_t offset = 0;
    // The fixed three steps also bound the walk when directory entries point back at each other.
    for (const std::uint16_t id : {kResourceTypeVersion, std::uint16_t{0}, std::uint16_t{0}}) {
        const auto next = ResourceEntry(file, *resourceBase, offset, id);
        if (!next) {
            return std::nullopt;
        }
        // Without the high bit this is an offset from the start of the resource section, at every
        // level.
        offset = *next & 0x7FFFFFFFu;
    }
    const std::size_t dataEntry = *resourceBase + offset;
    // Unlike the offsets above, the data entry holds an address in the loaded image, so it goes
    // through the section table again.
    const auto data = FileOffsetOf(file.U32(dataEntry), sections);
    // Reading the entry ahead of its own range check is harmless, as Bytes gives 0 for what is
    // missing.
    if (!file.Has(dataEntry, 16) || !data || !file.Has(*data, file.U32(dataEntry + 4))) {
        return std::nullopt;
    }
    return file.Slice(*data, file.U32(dataEntry + 4));
}

std::size_t AlignTo4(std::size_t offset) {
    // Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
    return (offset + 3) & ~std::size_t{3};
}

// A UTF-16 text from offset up to its NUL or to end, as UTF-8.
std::string Utf16ToUtf8(const Bytes& block, std::size_t offset, std::size_t end) {
    std::string text;
    for (; offset + 2 <= end; offset += 2) {
        std::uint32_t unit = block.U16(offset);
        if (unit == 0) {
            break;
        }
        if (unit >= 0xD800 && unit < 0xDC00 && offset + 4 <= end) {
            const std::uint32_t low = block.U16(offset + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // A surrogate pair forms one character: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step below skips the low half.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                offset += 2;
            }
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = 0xFFFD;
        }
        // One to four bytes by size of the character: 0xE9 takes two, 0xC3 and 0xA9.
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            text += static_cast<char>(0xE0 | unit >> 12);
            text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | unit >> 18);
            text += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

// One node of the version-info tree: length, value length, type, key, value
// and children, each part aligned to 4 bytes.
struct Node {
    // Positions are offsets into the whole block, not into the node; those of value and children
    // are capped at end.
    std::size_t begin;
    std::size_t end;
    std::string key;
    std::size_t value;
    std::size_t valueEnd;
    std::size_t children;
};

std::optional<Node> ReadNode(const Bytes& block, std::size_t begin, std::size_t limit) {
    const std::size_t length = block.U16(begin);
    // A length under 6 can't cover the three header fields. Refusing it, zero included, also
    // ensures that a walk over siblings moves forward.
    if (length < 6 || begin + length > limit) {
        return std::nullopt;
    }
    Node node{begin, begin + length, Utf16ToUtf8(block, begin + 6, begin + length), 0, 0, 0};
    std::size_t keyEnd = begin + 6;
    while (keyEnd + 2 <= node.end && block.U16(keyEnd) != 0) {
        keyEnd += 2;
    }
    // For a node at 0 with the key VS_VERSION_INFO, the key ends at 36, its NUL at 38, and the
    // value starts at 40.
    node.value = std::min(AlignTo4(keyEnd + 2), node.end);
    const std::size_t valueLength = block.U16(begin + 2);
    const bool isText = block.U16(begin + 4) == 1;
    // Text values give their length in UTF-16 units, binary ones in bytes.
    node.valueEnd = std::min(node.value + valueLength * (isText ? 2 : 1), node.end);
    node.children = std::min(AlignTo4(node.valueEnd), node.end);
    return node;
}

}  // namespace

// Walks the tree one key per path segment, as in \StringFileInfo\040904B0\ProductVersion, and
// returns the value of the last node as text. A missing segment gives nullopt.
std::optional<std::string> QueryVersionString(const std::string& path,
                                              const std::string& subBlock) {
    // Opened at the end, so that tellg gives the size.
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) {
        return std::nullopt;
    }
    // Only a PE image is read whole; an ELF program, say, stops at its start.
    const auto size = static_cast<std::size_t>(stream.tellg());
    std::string image(2, '\0');
    stream.seekg(0);
    if (size < 2 || !stream.read(image.data(), 2) || image != "MZ") {
        return std::nullopt;
    }
    image.resize(size);
    stream.read(image.data() + 2, static_cast<std::streamsize>(size - 2));
    // The resource is a view into image, which therefore has to live until the value is converted.
    const auto resource = FindVersionResource(Bytes(image));
    if (!resource) {
        return std::nullopt;
    }
    const Bytes block(*resource);
    auto node = ReadNode(block, 0, block.size());
    std::string_view rest = subBlock;
    while (node && !rest.empty()) {
        const auto first = rest.find_first_not_of('\\');
        // A path that is empty or has nothing but backslashes left stays at the current node, at
        // first the root.
        if (first == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(first);
        const std::string_view segment = rest.substr(0, rest.find('\\'));
        rest.remove_prefix(segment.size());

        std::optional<Node> match;
        for (std::size_t child = node->children; child < node->end;) {
            const auto candidate = ReadNode(block, child, node->end);
            if (!candidate) {
                break;
            }
            if (EqualsIgnoringAsciiCase(candidate->key, segment)) {
                match = candidate;
                break;
            }
            // The next sibling starts on a multiple of 4; the aligned offset may pass the parent's
            // end, which ends the loop.
            child = AlignTo4(candidate->end);
        }
        // Without a match this empties node, which ends the outer loop too.
        node = match;
    }
    if (!node) {
        return std::nullopt;
    }
    return ConvertCodePage(Utf16ToUtf8(block, node->value, node->valueEnd), CodePage::Utf8,
                           CodePage::Ansi);
}

}  // namespace platform
