/*
 * Builds ZIP archives and gzip texts in memory, including archives with deliberate faults. MakeZip
 * first turns each entry into a Prepared, which holds the bytes to store and the CRC, size and
 * flags to declare. It then writes all local headers with their data, and after them the central
 * directory and the end record. The order matters, because WriteLocal notes the offset that
 * WriteCentral puts into the directory. Faults are applied in Prepare and, for the directory size,
 * in the end record, so the writing functions just write the values they are given.
 */
#include "support/ZipBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace testing_support {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kDescriptor = 0x08074b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// Marks a 32-bit size field whose real value stands in the ZIP64 extra field.
constexpr std::uint32_t kSizeInExtra = 0xFFFFFFFF;
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kHostUnix = 3;
constexpr std::uint32_t kUnixRegularFile = 0100644;
// Data of five bytes has bytes 2, 3 and 4 inverted; data of two bytes or fewer stays intact.
constexpr std::size_t kCorruptionStart = 2;

class Writer {
public:
    void U16(std::uint32_t value) { Little(value, 2); }
    void U32(std::uint64_t value) { Little(value, 4); }
    void U64(std::uint64_t value) { Little(value, 8); }
    void Bytes(const std::string& bytes) { out_ += bytes; }
    std::size_t size() const { return out_.size(); }
    std::string& bytes() { return out_; }

private:
    // Writes the lowest count bytes, least significant first, as ZIP requires: U16(0x0314) gives
    // 14 03. Higher bits are dropped without an error.
    void Little(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i) {
            out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    std::string out_;
};

std::string RawDeflate(const std::string& content) {
    z_stream stream{};
    // Negative window bits make zlib leave out its header and checksum; a ZIP entry holds the bare
    // deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst case, so a single deflate call with Z_FINISH can complete.
    // Anything but Z_STREAM_END is therefore an error.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// entry points into the caller's vector, which must outlive this object. size is the declared
// uncompressed size, while the compressed size is always data.size(). offset is valid only after
// WriteLocal.
struct Prepared {
    const ZipEntry* entry;
    std::string data;
    std::uint32_t crc;
    std::uint64_t size;
    std::uint16_t flags;
    std::uint64_t offset = 0;
};

Prepared Prepare(const ZipEntry& entry) {
    Prepared p{&entry, entry.method == kDeflated ? RawDeflate(entry.content) : entry.content, 0,
               entry.declaredSize.value_or(entry.content.size()), 0};
    // Taken from the content, not from the stored data, so an entry with corruptData still
    // declares the CRC of the intact content.
    p.crc = entry.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size()))));
    if (entry.corruptData) {
        for (std::size_t i = kCorruptionStart; i < p.data.size(); ++i) {
            p.data[i] = static_cast<char>(~p.data[i]);
        }
    }
    p.flags = static_cast<std::uint16_t>((entry.encrypted ? kFlagEncrypted : 0) |
                                         (entry.dataDescriptor ? kFlagDescriptor : 0) |
                                         (entry.utf8Name ? kFlagUtf8 : 0));
    return p;
}

std::uint16_t VersionNeeded(const ZipEntry& entry) {
    // The format version times ten: 4.5 brought ZIP64, 2.0 deflate.
    return entry.zip64 ? 45 : 20;
}

std::string Zip64Extra(const Prepared& p) {
    Writer extra;
    extra.U16(kZip64ExtraId);
    // The length of the two 8-byte sizes that follow. The uncompressed one comes first here, the
    // reverse of the order in the headers.
    extra.U16(16);
    extra.U64(p.size);
    extra.U64(p.data.size());
    return extra.bytes();
}

void WriteLocal(Writer& out, Prepared& p) {
    const ZipEntry& e = *p.entry;
    // Must be read before the header's first byte is written. It counts from the start of the
    // archive proper, so layout.prefix does not shift it.
    p.offset = out.size();
    const std::string extra = e.zip64 ? Zip64Extra(p) : std::string();
    out.U32(kLocalHeader);
    out.U16(VersionNeeded(e));
    out.U16(p.flags);
    out.U16(e.method);
    out.U32(e.dosDateTime);
    // The general flag set in Prepare tells readers to look behind the data for these values. With
    // zip64 the sizes carry the marker instead of zero, and the extra field still has the real
    // ones.
    if (e.dataDescriptor) {
        out.U32(0);
        out.U32(e.zip64 ? kSizeInExtra : 0);
        out.U32(e.zip64 ? kSizeInExtra : 0);
    } else {
        out.U32(p.crc);
        out.U32(e.zip64 ? kSizeInExtra : p.data.size());
        out.U32(e.zip64 ? kSizeInExtra : p.size);
    }
    out.U16(e.name.size());
    out.U16(extra.size());
    out.Bytes(e.name);
    out.Bytes(extra);
    out.Bytes(p.data);
    if (e.dataDescriptor) {
        out.U32(kDescriptor);
        out.U32(p.crc);
        // The descriptor's sizes are 8 bytes wide for a ZIP64 entry and 4 otherwise; a reader
        // using the wrong width would miss the next header.
        if (e.zip64) {
            out.U64(p.data.size());
            out.U64(p.size);
        } else {
            out.U32(p.data.size());
            out.U32(p.size);
        }
    }
}

void WriteCentral(Writer& out, const Prepared& p) {
    const ZipEntry& e = *p.entry;
    const std::string extra = e.zip64 ? Zip64Extra(p) : std::string();
    out.U32(kCentralHeader);
    // Made on MS-DOS, so the attributes are DOS ones, or on Unix with a mode.
    out.U16(e.madeOnUnix ? (kHostUnix << 8) | 20 : 20);
    out.U16(VersionNeeded(e));
    out.U16(p.flags);
    out.U16(e.method);
    out.U32(e.dosDateTime);
    out.U32(p.crc);
    out.U32(e.zip64 ? kSizeInExtra : p.data.size());
    out.U32(e.zip64 ? kSizeInExtra : p.size);
    out.U16(e.name.size());
    out.U16(extra.size());
    out.U16(0);  // comment
    out.U16(0);  // disk
    out.U16(0);  // internal attributes
    // A Unix mode belongs in the upper 16 bits: 0100644 becomes 0x81A40000. DOS attributes use the
    // low byte.
    out.U32(e.madeOnUnix ? kUnixRegularFile << 16 : e.dosAttributes);
    out.U32(p.offset);
    out.Bytes(e.name);
    out.Bytes(extra);
}

}  // namespace

std::string Gzip(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer.
    constexpr int kGzipWindowBits = 15 + 16;
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string MakeZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout) {
    std::vector<Prepared> prepared;
    prepared.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        prepared.push_back(Prepare(entry));
    }
    Writer out;
    // Takes each element by reference, so that the offset stored by WriteLocal is still there for
    // the second loop.
    for (Prepared& p : prepared) {
        WriteLocal(out, p);
    }
    const std::size_t centralStart = out.size();
    for (const Prepared& p : prepared) {
        WriteCentral(out, p);
    }
    // Signed, so that a negative centralSizeError can shrink it: one plain entry "a.txt" takes 46
    // + 5 = 51 bytes, and an error of -1 declares 50.
    const auto centralSize = static_cast<std::int64_t>(out.size() - centralStart);
    out.U32(kEndRecord);
    out.U16(0);
    out.U16(0);
    // Entries on this disk and in total, equal because the archive has one disk. No entries give
    // just the 22-byte end record.
    out.U16(entries.size());
    out.U16(entries.size());
    out.U32(static_cast<std::uint32_t>(centralSize + layout.centralSizeError));
    out.U32(centralStart);
    out.U16(0);
    return layout.prefix + out.bytes() + layout.trailing;
}

}  // namespace testing_support
