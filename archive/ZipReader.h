#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A ZIP archive read with minizip, from a file or from memory, walked entry
// by entry in archive order (never looked up by name, which is quadratic on
// large archives).
class ZipReader {
public:
    struct Entry {
        std::string name;  // as stored, "/" or "\" separated
        std::uint64_t uncompressedSize = 0;
        bool isDirectory = false;
        std::uint32_t dosAttributes = 0;  // read-only, hidden, system, archive
        std::uint32_t dosDateTime = 0;
        bool encrypted = false;
    };

    // nullptr for a missing, unreadable or malformed archive.
    static std::unique_ptr<ZipReader> OpenFile(const std::string& path);
    // The buffer must outlive the reader.
    static std::unique_ptr<ZipReader> OpenMemory(const char* data, std::size_t size);

    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Moves to the first or the next entry and reads it into entry; false at
    // the end or when the archive is damaged there.
    bool First(Entry& entry);
    bool Next(Entry& entry);

    // Streams the current entry into the file at path (replaced, exclusive,
    // a read-only file refused) with the entry's time and attributes; false
    // when it cannot be created or written, or the data is damaged.
    bool ExtractTo(const Entry& entry, const std::string& path);
    // The whole current entry, inflated, in a buffer of its declared size;
    // nullptr when that much memory cannot be had or the entry cannot be read.
    std::unique_ptr<char[]> ExtractToBuffer(const Entry& entry);

    // Encrypted entries are opened with this password (none by default).
    void SetPassword(std::string password) { password_ = std::move(password); }

private:
    struct Memory;
    explicit ZipReader(void* handle, std::unique_ptr<Memory> memory);
    bool ReadCurrent(Entry& entry);
    bool OpenCurrent(const Entry& entry);

    void* handle_;  // unzFile, closed by the destructor
    std::unique_ptr<Memory> memory_;
    std::string password_;
};
