#include "archive/ZipReader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/OutputFile.h"

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kMaxNameLength = 0xFFFF;  // the format's 16-bit length field
constexpr std::size_t kShortNameLength = 511;
constexpr int kHostUnix = 3;
constexpr std::uint32_t kUnixWriteBits = 0222;
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

}  // namespace

// minizip's I/O over a memory buffer: the "file name" handed to unzOpen2_64
// is this record.
struct ZipReader::Memory {
    const char* data;
    std::size_t size;
    std::size_t position = 0;

    static voidpf Open(voidpf, const void* name, int) { return const_cast<void*>(name); }
    static uLong Read(voidpf, voidpf stream, void* buffer, uLong length) {
        auto* self = static_cast<Memory*>(stream);
        const std::size_t count = std::min<std::size_t>(length, self->size - self->position);
        std::memcpy(buffer, self->data + self->position, count);
        self->position += count;
        return static_cast<uLong>(count);
    }
    static uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T Tell(voidpf, voidpf stream) { return static_cast<Memory*>(stream)->position; }
    static long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* self = static_cast<Memory*>(stream);
        ZPOS64_T base = 0;
        switch (origin) {
            case ZLIB_FILEFUNC_SEEK_SET:
                base = 0;
                break;
            case ZLIB_FILEFUNC_SEEK_CUR:
                base = self->position;
                break;
            case ZLIB_FILEFUNC_SEEK_END:
                base = self->size;
                break;
            default:
                return -1;
        }
        if (offset > self->size - base) {
            return -1;
        }
        self->position = static_cast<std::size_t>(base + offset);
        return 0;
    }
    static int Close(voidpf, voidpf) { return 0; }
    static int Error(voidpf, voidpf) { return 0; }
};

std::unique_ptr<ZipReader> ZipReader::OpenFile(const std::string& path) {
    unzFile handle = unzOpen64(path.c_str());
    return handle ? std::unique_ptr<ZipReader>(new ZipReader(handle, nullptr)) : nullptr;
}

std::unique_ptr<ZipReader> ZipReader::OpenMemory(const char* data, std::size_t size) {
    auto memory = std::make_unique<Memory>(Memory{data, size});
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &Memory::Open;
    functions.zread_file = &Memory::Read;
    functions.zwrite_file = &Memory::Write;
    functions.ztell64_file = &Memory::Tell;
    functions.zseek64_file = &Memory::Seek;
    functions.zclose_file = &Memory::Close;
    functions.zerror_file = &Memory::Error;
    unzFile handle = unzOpen2_64(memory.get(), &functions);
    return handle ? std::unique_ptr<ZipReader>(new ZipReader(handle, std::move(memory))) : nullptr;
}

ZipReader::ZipReader(void* handle, std::unique_ptr<Memory> memory)
    : handle_(handle), memory_(std::move(memory)) {}

ZipReader::~ZipReader() {
    unzClose(handle_);
}

std::uint64_t ZipReader::DeclaredEntryCount() const {
    unz_global_info64 info{};
    return unzGetGlobalInfo64(handle_, &info) == UNZ_OK ? info.number_entry : 0;
}

bool ZipReader::First(Entry& entry) {
    return unzGoToFirstFile(handle_) == UNZ_OK && ReadCurrent(entry);
}

bool ZipReader::Next(Entry& entry) {
    return unzGoToNextFile(handle_) == UNZ_OK && ReadCurrent(entry);
}

std::optional<std::vector<ZipReader::Entry>> ZipReader::ReadDirectory(std::uint64_t limit) {
    const std::uint64_t declared = DeclaredEntryCount();
    if (declared > limit) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(declared));
    Entry entry;
    for (bool more = First(entry); more; more = Next(entry)) {
        if (entries.size() == declared) {
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    // A damaged directory ends the walk early: every declared entry must come.
    if (entries.size() != declared) {
        return std::nullopt;
    }
    return entries;
}

bool ZipReader::GoTo(const Entry& entry) {
    unz64_file_pos position{entry.position.directoryOffset, entry.position.number};
    return unzGoToFilePos64(handle_, &position) == UNZ_OK;
}

bool ZipReader::ReadCurrent(Entry& entry) {
    unz_file_info64 info{};
    // Most names fit a short buffer; a longer one is read again whole.
    char shortName[kShortNameLength + 1] = {};
    unz64_file_pos position{};
    if (unzGetCurrentFileInfo64(handle_, &info, shortName, sizeof(shortName), nullptr, 0, nullptr,
                                0) != UNZ_OK ||
        unzGetFilePos64(handle_, &position) != UNZ_OK) {
        return false;
    }
    if (info.size_filename <= kShortNameLength) {
        entry.name.assign(shortName);
    } else {
        std::vector<char> name(kMaxNameLength + 1, '\0');
        if (unzGetCurrentFileInfo64(handle_, &info, name.data(), static_cast<uLong>(name.size()),
                                    nullptr, 0, nullptr, 0) != UNZ_OK) {
            return false;
        }
        entry.name.assign(name.data());
    }
    entry.utf8Name = (info.flag & kFlagUtf8) != 0;
    entry.uncompressedSize = info.uncompressed_size;
    entry.compressedSize = info.compressed_size;
    entry.method = static_cast<std::uint16_t>(info.compression_method);
    entry.dosDateTime = static_cast<std::uint32_t>(info.dosDate);
    entry.encrypted = (info.flag & kFlagEncrypted) != 0;
    entry.position = {position.pos_in_zip_directory, position.num_of_file};
    const bool madeOnUnix = (info.version >> 8) == kHostUnix;
    if (madeOnUnix) {
        const std::uint32_t mode = static_cast<std::uint32_t>(info.external_fa >> 16);
        entry.dosAttributes =
            (mode & kUnixWriteBits) == 0 && mode != 0 ? platform::kDosReadOnly : 0;
    } else {
        entry.dosAttributes = static_cast<std::uint32_t>(info.external_fa & 0xFF);
    }
    entry.isDirectory =
        !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\' ||
                                (!madeOnUnix && (entry.dosAttributes & platform::kDosDirectory)));
    return true;
}

// minizip decrypts whenever it is given a password, so only an encrypted
// entry gets one. minizip also hands out the raw bytes of an entry of any
// other method (bzip2, say) as if it were stored; such an entry is refused.
bool ZipReader::OpenCurrent(const Entry& entry) {
    if (entry.method != kStored && entry.method != kDeflated) {
        return false;
    }
    const char* password = entry.encrypted && !password_.empty() ? password_.c_str() : nullptr;
    return unzOpenCurrentFilePassword(handle_, password) == UNZ_OK;
}

template <typename Sink>
bool ZipReader::ReadWhole(const Entry& entry, Sink sink) {
    chunk_.resize(kChunkSize);
    std::uint64_t total = 0;
    int read = 0;
    bool delivered = true;
    while ((read = unzReadCurrentFile(handle_, chunk_.data(),
                                      static_cast<unsigned>(chunk_.size()))) > 0) {
        total += static_cast<std::uint64_t>(read);
        if (total > entry.uncompressedSize ||
            !sink(chunk_.data(), static_cast<std::size_t>(read))) {
            delivered = false;
            break;
        }
    }
    // Closing checks the CRC of what was read in full.
    const bool intact = unzCloseCurrentFile(handle_) == UNZ_OK && read == 0;
    return delivered && intact && total == entry.uncompressedSize;
}

bool ZipReader::ExtractTo(const Entry& entry, const platform::FilePath& path) {
    platform::OutputFile file;
    if (!OpenCurrent(entry)) {
        return false;
    }
    if (!file.Create(path, platform::OutputFile::Mode::CreateNew)) {
        unzCloseCurrentFile(handle_);
        return false;
    }
    const bool complete = ReadWhole(entry, [&file](const char* data, std::size_t size) {
        return file.Write(data, size) == size;
    });
    file.SetDosTime(entry.dosDateTime);
    const bool flushed = file.Flush();
    file.Close();
    return complete && flushed;
}

std::unique_ptr<char[]> ZipReader::ExtractToBuffer(const Entry& entry) {
    if (entry.uncompressedSize > SIZE_MAX) {
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(entry.uncompressedSize);
    // Not zero-filled: a hostile declared size costs nothing until data arrives.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size == 0 ? 1 : size]);
    if (!buffer || !OpenCurrent(entry)) {
        return nullptr;
    }
    std::size_t filled = 0;
    const bool complete = ReadWhole(entry, [&](const char* data, std::size_t length) {
        std::memcpy(buffer.get() + filled, data, length);
        filled += length;
        return true;
    });
    return complete ? std::move(buffer) : nullptr;
}
