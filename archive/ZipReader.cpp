/*
 * Reads zip archives from a file or from memory. minizip walks the central directory and checks
 * the headers through the callbacks of Stream, while the data of unencrypted entries is read from
 * the same Stream directly and unpacked here, with libdeflate in one call for small entries and
 * zlib in chunks for larger ones; encrypted entries go through minizip. Extraction passes through
 * Read, which hands the bytes to a sink and returns true only when size and CRC agree. The minizip
 * handle has one current entry, so First, Next or GoTo must select an entry before it is read.
 */
#include "archive/ZipReader.h"

#include <libdeflate.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/InputFile.h"
#include "platform/OutputFile.h"

namespace {

// What a large entry is streamed through, in and out.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kMaxNameLength = 0xFFFF;  // the format's 16-bit length field
constexpr std::size_t kShortNameLength = 511;
constexpr int kHostUnix = 3;
constexpr std::uint32_t kUnixWriteBits = 0222;
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

}  // namespace

// What minizip reads an archive from: a file or a buffer, read at offsets.
// The "file name" handed to unzOpen2_64 is the stream itself.
struct ZipReader::Stream {
    virtual ~Stream() = default;
    // Up to size bytes at offset; the number read.
    virtual std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;

    // The derived class sets size before minizip is given the stream; position stays between 0 and
    // size, which keeps size - position in Read from wrapping.
    std::uint64_t size = 0;
    std::uint64_t position = 0;

    static zlib_filefunc64_def Functions() {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = &Open;
        functions.zread_file = &Read;
        functions.zwrite_file = &Write;
        functions.ztell64_file = &Tell;
        functions.zseek64_file = &Seek;
        functions.zclose_file = &Close;
        functions.zerror_file = &Error;
        return functions;
    }
    // No file is opened: the name is the Stream pointer itself, and minizip passes it back as the
    // stream argument of the other callbacks.
    static voidpf Open(voidpf, const void* name, int) { return const_cast<void*>(name); }
    static uLong Read(voidpf, voidpf stream, void* buffer, uLong length) {
        auto* self = static_cast<Stream*>(stream);
        const std::size_t wanted = std::min<std::uint64_t>(length, self->size - self->position);
        const std::size_t count = self->ReadAt(self->position, static_cast<char*>(buffer), wanted);
        self->position += count;
        return static_cast<uLong>(count);
    }
    static uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T Tell(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->position; }
    static long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* self = static_cast<Stream*>(stream);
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
        // Compared by subtraction, as base + offset could overflow. With size 100 and position 40,
        // a relative seek may go up to 60 further; from the end only 0 is accepted.
        if (offset > self->size - base) {
            return -1;
        }
        self->position = base + offset;
        return 0;
    }
    // The stream belongs to the ZipReader, so closing the handle leaves it alone.
    static int Close(voidpf, voidpf) { return 0; }
    static int Error(voidpf, voidpf) { return 0; }
};

namespace {

class MemoryStream : public ZipReader::Stream {
public:
    MemoryStream(const char* data, std::size_t length) : data_(data) { size = length; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) override {
        // No range check here: Stream::Read cuts its requests to the size, and DataOffset rejects
        // entries whose data would pass the end.
        std::memcpy(buffer, data_ + offset, count);
        return count;
    }

private:
    const char* data_;
};

// Reads a file through two windows of its own, one that follows the central
// directory and one that follows the entries: seeking costs nothing, and a
// small entry's header and data come in one read.
class FileStream : public ZipReader::Stream {
public:
    bool Open(const std::string& path) {
        if (!file_.Open(platform::PathFromAnsi(path))) {
            return false;
        }
        size = file_.Size();
        return true;
    }
    // Fills buffer piece by piece until count is reached or the file gives nothing more. With a
    // window holding bytes 0 to 65535, a request for 100 bytes at 65500 copies 36 from it, refills
    // the other window from 65536 and copies the remaining 64 in the next round.
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            const std::uint64_t at = offset + done;
            if (const Window* window = WindowHolding(at)) {
                const auto inWindow = static_cast<std::size_t>(at - window->start);
                const std::size_t take = std::min(count - done, window->length - inWindow);
                std::memcpy(buffer + done, window->bytes.data() + inWindow, take);
                done += take;
                continue;
            }
            if (count - done >= kWindowSize) {  // a long read goes straight to the caller
                const std::size_t read = file_.ReadAt(at, buffer + done, count - done);
                if (read == 0) {
                    break;
                }
                done += read;
                continue;
            }
            recent_ = 1 - recent_;  // the window used longer ago is filled again
            Window& window = windows_[recent_];
            window.bytes.resize(kWindowSize);
            window.start = at;
            window.length = file_.ReadAt(at, window.bytes.data(), kWindowSize);
            if (window.length == 0) {
                break;
            }
        }
        return done;
    }

private:
    static constexpr std::size_t kWindowSize = 64 * 1024;

    struct Window {
        std::vector<char> bytes;
        std::uint64_t start = 0;
        std::size_t length = 0;
    };

    // Marks the window it finds as the recent one, which decides the window the next miss
    // overwrites. A window not yet filled has length 0 and matches no offset.
    const Window* WindowHolding(std::uint64_t at) {
        for (std::size_t i = 0; i < 2; ++i) {
            const Window& window = windows_[i];
            if (at >= window.start && at - window.start < window.length) {
                recent_ = i;
                return &window;
            }
        }
        return nullptr;
    }

    platform::InputFile file_;
    Window windows_[2];
    std::size_t recent_ = 0;
};

}  // namespace

std::unique_ptr<ZipReader> ZipReader::OpenFile(const std::string& path) {
    auto stream = std::make_unique<FileStream>();
    return stream->Open(path) ? Open(std::move(stream)) : nullptr;
}

std::unique_ptr<ZipReader> ZipReader::OpenMemory(const char* data, std::size_t size) {
    return Open(std::make_unique<MemoryStream>(data, size));
}

std::unique_ptr<ZipReader> ZipReader::Open(std::unique_ptr<Stream> stream) {
    zlib_filefunc64_def functions = Stream::Functions();
    // The callbacks cast their argument back from void* to Stream*, so it must be passed as a
    // Stream* and not as a derived pointer. Its address stays the same when ownership moves into
    // the reader.
    unzFile handle = unzOpen2_64(stream.get(), &functions);
    return handle ? std::unique_ptr<ZipReader>(new ZipReader(handle, std::move(stream))) : nullptr;
}

namespace {

// Readers open now, and the most open at once; any thread opens readers.
std::atomic<std::size_t> openReaders{0};
std::atomic<std::size_t> peakOpenReaders{0};

}  // namespace

ZipReader::ZipReader(void* handle, std::unique_ptr<Stream> stream)
    : handle_(handle), stream_(std::move(stream)) {
    const std::size_t open = ++openReaders;
    std::size_t peak = peakOpenReaders;
    // A failed exchange loads the present value into peak, and the loop ends once that is no lower
    // than open: with open 3 and peak 2 it stores 3, but if another thread has stored 4 meanwhile,
    // it stops.
    while (open > peak && !peakOpenReaders.compare_exchange_weak(peak, open)) {
    }
}

ZipReader::~ZipReader() {
    // Closed here, while stream_ still exists; members are destroyed only after this body.
    unzClose(handle_);
    --openReaders;
}

std::size_t ZipReader::PeakOpenReaders() {
    return peakOpenReaders;
}

void ZipReader::ResetPeakOpenReaders() {
    // Readers still open count towards the new peak, so it starts from their number and not from
    // 0.
    peakOpenReaders = openReaders.load();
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

// Gives the whole directory or nothing. The limit is checked before reserve, so a claimed count
// cannot ask for more memory than the caller allows for.
std::optional<std::vector<ZipReader::Entry>> ZipReader::ReadDirectory(std::uint64_t limit) {
    const std::uint64_t declared = DeclaredEntryCount();
    if (declared > limit) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(declared));
    Entry entry;
    for (bool more = First(entry); more; more = Next(entry)) {
        // One entry more than declared: with 3 declared, the fourth one found rejects the archive.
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

// Makes entry the current one again from the position ReadCurrent noted, without walking the
// directory.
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
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entry.dosDateTime = static_cast<std::uint32_t>(info.dosDate);
    entry.encrypted = (info.flag & kFlagEncrypted) != 0;
    entry.position = {position.pos_in_zip_directory, position.num_of_file};
    // The high byte of the version field names the system that made the entry: 0x0314 gives 3,
    // Unix.
    const bool madeOnUnix = (info.version >> 8) == kHostUnix;
    entry.madeOnUnix = madeOnUnix;
    if (madeOnUnix) {
        const std::uint32_t mode = static_cast<std::uint32_t>(info.external_fa >> 16);
        // A mode of 0 is not taken as read-only, since it carries no permissions at all. 0100444
        // has no write bit and becomes read-only; 0100644 has one and gives 0.
        entry.dosAttributes =
            (mode & kUnixWriteBits) == 0 && mode != 0 ? platform::kDosReadOnly : 0;
    } else {
        entry.dosAttributes = static_cast<std::uint32_t>(info.external_fa & 0xFF);
    }
    // An entry made on Unix counts as a directory only by its trailing separator, because its
    // dosAttributes hold nothing but the read-only flag. An empty name is never a directory.
    entry.isDirectory =
        !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\' ||
                                (!madeOnUnix && (entry.dosAttributes & platform::kDosDirectory)));
    return true;
}

void ZipReader::DecompressorDeleter::operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
}

// Hands the current entry's bytes to sink in order and stops when sink returns false. Sink may
// have received data before a size or CRC error shows, so only a true result vouches for what it
// got.
template <typename Sink>
bool ZipReader::Read(const Entry& entry, Sink sink) {
    if (entry.method != kStored && entry.method != kDeflated) {
        return false;
    }
    if (entry.encrypted) {
        return ReadDecrypted(entry, sink);
    }
    const auto offset = DataOffset(entry);
    if (!offset || (entry.method == kStored && entry.compressedSize != entry.uncompressedSize)) {
        return false;
    }
    // Both sizes count, since ReadInOneGo allocates a buffer for each of them.
    const bool small =
        entry.uncompressedSize <= kWholeEntryLimit && entry.compressedSize <= kWholeEntryLimit;
    return small ? ReadInOneGo(entry, *offset, sink) : ReadStreamed(entry, *offset, sink);
}

// Opened raw, minizip checks the local header against the directory and
// leaves the data alone.
std::optional<std::uint64_t> ZipReader::DataOffset(const Entry& entry) {
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(handle_, &method, &level, 1) != UNZ_OK) {
        return std::nullopt;
    }
    // Asked while the entry is open, as minizip has no data position to give after the close.
    const std::uint64_t offset = unzGetCurrentFileZStreamPos64(handle_);
    unzCloseCurrentFile(handle_);
    // The data must lie within the archive: with a size of 1000 and an offset of 900, a compressed
    // size of 200 exceeds the 100 bytes left. Subtracting avoids the overflow a sum could have.
    if (offset > stream_->size || entry.compressedSize > stream_->size - offset) {
        return std::nullopt;
    }
    return offset;
}

// Unpacks the entry whole and checks its CRC before sink sees it, so sink is called at most once.
// The buffers are members, so later entries reuse their memory.
template <typename Sink>
bool ZipReader::ReadInOneGo(const Entry& entry, std::uint64_t offset, Sink sink) {
    const auto compressedSize = static_cast<std::size_t>(entry.compressedSize);
    const auto size = static_cast<std::size_t>(entry.uncompressedSize);
    // At least one byte, so that an empty entry still gives valid pointers.
    output_.resize(std::max<std::size_t>(size, 1));
    if (entry.method == kStored) {
        if (stream_->ReadAt(offset, output_.data(), size) != size) {
            return false;
        }
    } else {
        input_.resize(std::max<std::size_t>(compressedSize, 1));
        if (!decompressor_) {
            decompressor_.reset(libdeflate_alloc_decompressor());
        }
        // Without a place for the size it made, libdeflate fails unless the
        // data fills the buffer exactly.
        if (!decompressor_ ||
            stream_->ReadAt(offset, input_.data(), compressedSize) != compressedSize ||
            libdeflate_deflate_decompress(decompressor_.get(), input_.data(), compressedSize,
                                          output_.data(), size, nullptr) != LIBDEFLATE_SUCCESS) {
            return false;
        }
    }
    return libdeflate_crc32(0, output_.data(), size) == entry.crc && sink(output_.data(), size);
}

// Unpacks through two fixed chunks, so memory does not grow with the entry. Sink sees data before
// the CRC is known; size and CRC of the whole are compared at the end.
template <typename Sink>
bool ZipReader::ReadStreamed(const Entry& entry, std::uint64_t offset, Sink sink) {
    input_.resize(kChunkSize);
    output_.resize(kChunkSize);
    std::uint64_t nextInput = offset;
    const std::uint64_t inputEnd = offset + entry.compressedSize;
    // The next chunk of the entry's stored bytes, into buffer.
    auto readInput = [&](std::vector<char>& buffer) -> std::size_t {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), inputEnd - nextInput));
        const std::size_t read = stream_->ReadAt(nextInput, buffer.data(), wanted);
        nextInput += read;
        return read;
    };
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    auto deliver = [&](std::size_t size) {
        produced += size;
        crc = libdeflate_crc32(crc, output_.data(), size);
        // The size is checked before sink is called, so a sink never gets more than the declared
        // number of bytes, even when the data unpacks to more.
        return produced <= entry.uncompressedSize && sink(output_.data(), size);
    };
    if (entry.method == kStored) {
        while (nextInput < inputEnd) {
            const std::size_t read = readInput(output_);
            if (read == 0 || !deliver(read)) {
                return false;
            }
        }
    } else {
        z_stream inflater{};
        // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
        if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
            return false;
        }
        // Calls inflateEnd on each way out of this block, also when sink refuses data.
        const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&inflater, &inflateEnd);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // Input can be left over when the output chunk filled first; refilling then would lose
            // it.
            if (inflater.avail_in == 0) {
                inflater.next_in = reinterpret_cast<Bytef*>(input_.data());
                inflater.avail_in = static_cast<uInt>(readInput(input_));
            }
            inflater.next_out = reinterpret_cast<Bytef*>(output_.data());
            inflater.avail_out = static_cast<uInt>(output_.size());
            status = inflate(&inflater, Z_NO_FLUSH);
            // Z_BUF_ERROR: no progress is possible, as the data ended early.
            if ((status != Z_OK && status != Z_STREAM_END) ||
                !deliver(output_.size() - inflater.avail_out)) {
                return false;
            }
        }
    }
    return produced == entry.uncompressedSize && crc == entry.crc;
}

// minizip decrypts whenever it is given a password, so only an encrypted
// entry gets one; closing checks the CRC of what was read in full.
template <typename Sink>
bool ZipReader::ReadDecrypted(const Entry& entry, Sink sink) {
    const char* password = password_.empty() ? nullptr : password_.c_str();
    if (unzOpenCurrentFilePassword(handle_, password) != UNZ_OK) {
        return false;
    }
    output_.resize(kChunkSize);
    std::uint64_t total = 0;
    int read = 0;
    bool delivered = true;
    while ((read = unzReadCurrentFile(handle_, output_.data(),
                                      static_cast<unsigned>(output_.size()))) > 0) {
        total += static_cast<std::uint64_t>(read);
        if (total > entry.uncompressedSize ||
            !sink(output_.data(), static_cast<std::size_t>(read))) {
            delivered = false;
            break;
        }
    }
    // The close comes first, so it runs in each case. read is 0 at the proper end of the data,
    // negative on an error and positive after a break.
    const bool intact = unzCloseCurrentFile(handle_) == UNZ_OK && read == 0;
    return delivered && intact && total == entry.uncompressedSize;
}

bool ZipReader::WriteTo(const Entry& entry, platform::OutputFile& file) {
    const bool complete = Read(entry, [&file](const char* data, std::size_t size) {
        return file.Write(data, size) == size;
    });
    file.SetDosTime(entry.dosDateTime);
    return complete;
}

bool ZipReader::ReadChunks(const Entry& entry,
                           const std::function<bool(const char*, std::size_t)>& sink) {
    return Read(entry, sink);
}

bool ZipReader::ExtractTo(const Entry& entry, const platform::FilePath& path) {
    platform::OutputFile file;
    return file.Create(path, platform::OutputFile::Mode::CreateNew) && WriteTo(entry, file) &&
           file.Flush();
}

// Null means failure; an empty entry gives a buffer of one unset byte. The length is not returned,
// so the caller takes it from entry.uncompressedSize.
std::unique_ptr<char[]> ZipReader::ExtractToBuffer(const Entry& entry) {
    // Where size_t has 32 bits, a declared size of 4294967296 is refused here instead of being cut
    // to 0 by the cast.
    if (entry.uncompressedSize > SIZE_MAX) {
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(entry.uncompressedSize);
    // Not zero-filled: a hostile declared size costs nothing until data arrives.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size == 0 ? 1 : size]);
    if (!buffer) {
        return nullptr;
    }
    std::size_t filled = 0;
    const bool complete = Read(entry, [&](const char* data, std::size_t length) {
        // Cannot pass the buffer's end, since Read delivers no more than uncompressedSize bytes in
        // total.
        std::memcpy(buffer.get() + filled, data, length);
        filled += length;
        return true;
    });
    return complete ? std::move(buffer) : nullptr;
}
