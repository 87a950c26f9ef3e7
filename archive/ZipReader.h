#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

struct libdeflate_decompressor;

namespace platform {
class OutputFile;
}

// A ZIP archive read with minizip, from a file or from memory, walked entry
// by entry in archive order (never looked up by name, which is quadratic on
// large archives). Entries are read whole and checked: what comes out has
// the declared size and CRC, or the read fails. minizip finds an entry's
// data; the reader inflates it itself: an entry up to kWholeEntryLimit in
// one call of libdeflate, a larger one streamed through zlib, so that memory
// stays flat in the entry's size.
class ZipReader {
public:
    // An entry is read in one go when both its sizes are within this. Each
    // reader keeps up to twice this much for the entry in hand, and a
    // package is read by a few readers at once.
    static constexpr std::uint64_t kWholeEntryLimit = 1 << 20;

    // Where an entry's central-directory record lies, to come back to it.
    struct Position {
        std::uint64_t directoryOffset = 0;
        std::uint64_t number = 0;
    };

    struct Entry {
        std::string name;         // as stored, "/" or "\" separated
        bool utf8Name = false;    // flagged UTF-8; else in the writer's code page
        bool madeOnUnix = false;  // the "made by" host is Unix
        std::uint64_t uncompressedSize = 0;
        std::uint64_t compressedSize = 0;
        std::uint16_t method = 0;  // 0 stored, 8 deflated, anything else unsupported
        std::uint32_t crc = 0;
        bool isDirectory = false;
        std::uint32_t dosAttributes = 0;  // read-only, hidden, system, archive
        std::uint32_t dosDateTime = 0;
        bool encrypted = false;
        Position position;
    };

    // nullptr for a missing, unreadable or malformed archive.
    static std::unique_ptr<ZipReader> OpenFile(const std::string& path);
    // The buffer must outlive the reader.
    static std::unique_ptr<ZipReader> OpenMemory(const char* data, std::size_t size);

    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The most readers that were open at once since the last reset, in the
    // whole process: what a package of many nested archives costs.
    static std::size_t PeakOpenReaders();
    static void ResetPeakOpenReaders();

    // The number of entries the central directory declares.
    std::uint64_t DeclaredEntryCount() const;

    // Moves to the first or the next entry and reads it into entry; false at
    // the end or when the archive is damaged there.
    bool First(Entry& entry);
    bool Next(Entry& entry);
    // Every entry in archive order; nullopt when not every declared entry
    // can be read, or there are more than limit.
    std::optional<std::vector<Entry>> ReadDirectory(std::uint64_t limit);
    // Moves to the entry read before at position.
    bool GoTo(const Entry& entry);

    // Writes the current entry into file, which the caller created, and
    // gives it the entry's time (its attributes are the caller's business);
    // false when the file cannot be written, or the data is damaged, shorter
    // or longer than declared, or not stored or deflated.
    bool WriteTo(const Entry& entry, platform::OutputFile& file);
    // Hands the current entry's bytes to sink, chunk by chunk, checked like
    // WriteTo; a sink that returns false stops the reading, which fails.
    bool ReadChunks(const Entry& entry,
                    const std::function<bool(const char* data, std::size_t size)>& sink);
    // The same, into a new file at path, which is handed to the disk before
    // it is closed.
    bool ExtractTo(const Entry& entry, const platform::FilePath& path);
    // The whole current entry, inflated and checked like ExtractTo, in a
    // buffer of its declared size; nullptr when that much memory cannot be
    // had or the entry cannot be read.
    std::unique_ptr<char[]> ExtractToBuffer(const Entry& entry);

    // Encrypted entries are opened with this password (none by default).
    void SetPassword(std::string password) { password_ = std::move(password); }

    // Where the bytes come from; defined beside the reader.
    struct Stream;

private:
    static std::unique_ptr<ZipReader> Open(std::unique_ptr<Stream> stream);
    ZipReader(void* handle, std::unique_ptr<Stream> stream);
    bool ReadCurrent(Entry& entry);
    // Hands the current entry's bytes to sink, chunk by chunk; true when
    // every declared byte came, no more, and the CRC matched.
    template <typename Sink>
    bool Read(const Entry& entry, Sink sink);
    // Where the current entry's stored bytes start; nullopt when its local
    // header is damaged or its data runs past the archive's end.
    std::optional<std::uint64_t> DataOffset(const Entry& entry);
    template <typename Sink>
    bool ReadInOneGo(const Entry& entry, std::uint64_t offset, Sink sink);
    template <typename Sink>
    bool ReadStreamed(const Entry& entry, std::uint64_t offset, Sink sink);
    // Encrypted entries, which only minizip can decrypt.
    template <typename Sink>
    bool ReadDecrypted(const Entry& entry, Sink sink);

    struct DecompressorDeleter {
        void operator()(libdeflate_decompressor* decompressor) const;
    };

    void* handle_;  // unzFile, closed by the destructor
    std::unique_ptr<Stream> stream_;
    std::string password_;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor_;
    // What entries are read through, kept for the next.
    std::vector<char> input_;
    std::vector<char> output_;
};
