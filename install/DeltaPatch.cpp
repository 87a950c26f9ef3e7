#include "install/DeltaPatch.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <openssl/evp.h>
#include <zstd.h>

#include <memory>

#include "http/Conversions.h"
#include "platform/MappedFile.h"
#include "platform/WritableMapping.h"

namespace {

// Patches reach back over the whole base and the output so far: the
// largest window zstd knows. It costs no memory, as the decoder writes
// straight into the mapped output and reads the mapped base.
constexpr int kMaxWindowLog = ZSTD_WINDOWLOG_MAX;

struct DecoderDeleter {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, DecoderDeleter>;

Decoder MakeDecoder(const platform::MappedFile& base) {
    Decoder decoder(ZSTD_createDCtx());
    if (!decoder ||
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxWindowLog)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_stableOutBuffer, 1)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base.data(), base.size()))) {
        return nullptr;
    }
    return decoder;
}

// Runs the patch through decoder into output; true when it is one whole
// frame that fills output exactly.
bool Decode(ZSTD_DCtx* decoder, const PatchSource& source, std::uint8_t* output, std::size_t size) {
    ZSTD_outBuffer out{output, size, 0};
    std::size_t hint = 1;  // 0 once a frame is complete
    const bool read = source([&](const char* data, std::size_t length) {
        ZSTD_inBuffer in{data, length, 0};
        while (in.pos < in.size) {
            if (hint == 0) {
                return false;  // bytes after the frame
            }
            const std::size_t before = in.pos + out.pos;
            hint = ZSTD_decompressStream(decoder, &out, &in);
            if (ZSTD_isError(hint) || (hint != 0 && in.pos + out.pos == before)) {
                return false;  // damaged, or more output than it claims
            }
        }
        return true;
    });
    return read && hint == 0 && out.pos == size;
}

}  // namespace

std::string Sha256Hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::string hex;
    HexEncode(std::string(reinterpret_cast<const char*>(digest), length), hex);
    return hex;
}

PatchOutcome ApplyDeltaPatch(const FilePatch& patch, const platform::FilePath& base,
                             platform::OutputFile& output, const PatchSource& source) {
    platform::MappedFile baseFile;
    if (!baseFile.Map(base) || baseFile.size() != patch.baseSize ||
        Sha256Hex(baseFile.data(), baseFile.size()) != patch.baseSha256) {
        return PatchOutcome::BaseMismatch;
    }
    const Decoder decoder = MakeDecoder(baseFile);
    platform::WritableMapping result;
    if (!decoder || !result.Map(output, patch.resultSize) ||
        !Decode(decoder.get(), source, result.data(), result.size()) ||
        Sha256Hex(result.data(), result.size()) != patch.resultSha256) {
        return PatchOutcome::Failed;
    }
    return result.Unmap() ? PatchOutcome::Applied : PatchOutcome::Failed;
}
