#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

// A ZIP archive read with minizip, from a file or from memory, walked entry
// by entry in archive order (never looked up by name, which is quadratic on
// large archives). Entries are read whole and checked: what comes out has
// the declared size and CRC, or the read fails.
class ZipReader {
public:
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

    // Streams the current entry into a new file at path, with the entry's
    // time (its attributes are the caller's business); false when the file
    // cannot be created or written, or the data is damaged, shorter or
    // longer than declared, or not stored or deflated. The file is handed to
    // the disk before it is closed.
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
    bool OpenCurrent(const Entry& entry);
    // Reads the open entry chunk by chunk into sink; true when every declared
    // byte came, no more, and the CRC matched.
    template <typename Sink>
    bool ReadWhole(const Entry& entry, Sink sink);

    void* handle_;  // unzFile, closed by the destructor
    std::unique_ptr<Stream> stream_;
    std::string password_;
    std::vector<char> chunk_;  // what an entry is read through, kept for the next
};
