#include "install/DeltaPatch.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <openssl/evp.h>
#include <zstd.h>

#include <memory>
#include <optional>

#include "encoding/Hex.h"
#include "platform/MappedFile.h"
#include "platform/MappedIoGuard.h"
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

// One step of the decoder, which reads the mapped base and writes the
// mapped output: guarded, so that an I/O error there fails the patch.
struct DecodeStep {
    ZSTD_DCtx* decoder;
    ZSTD_outBuffer* out;
    ZSTD_inBuffer* in;
    std::size_t hint = 0;

    bool Run() {
        return platform::RunGuardingMappedIo(
            [](void* step) {
                auto* self = static_cast<DecodeStep*>(step);
                self->hint = ZSTD_decompressStream(self->decoder, self->out, self->in);
            },
            this);
    }
};

// Runs the patch through decoder into output: Applied when it is one whole
// frame that fills output exactly.
PatchOutcome Decode(ZSTD_DCtx* decoder, const PatchSource& source, std::uint8_t* output,
                    std::size_t size) {
    ZSTD_outBuffer out{output, size, 0};
    std::size_t hint = 1;  // 0 once a frame is complete
    bool unreadable = false;
    const bool read = source([&](const char* data, std::size_t length) {
        ZSTD_inBuffer in{data, length, 0};
        while (in.pos < in.size) {
            if (hint == 0) {
                return false;  // bytes after the frame
            }
            const std::size_t before = in.pos + out.pos;
            DecodeStep step{decoder, &out, &in};
            if (!step.Run()) {
                unreadable = true;
                return false;
            }
            hint = step.hint;
            if (ZSTD_isError(hint) || (hint != 0 && in.pos + out.pos == before)) {
                return false;  // damaged, or more output than it claims
            }
        }
        return true;
    });
    if (unreadable) {
        return PatchOutcome::Unreadable;
    }
    return read && hint == 0 && out.pos == size ? PatchOutcome::Applied : PatchOutcome::Failed;
}

// SHA-256 of mapped bytes, in 64 lowercase hex digits; nullopt when an I/O
// error met them.
std::optional<std::string> MappedSha256Hex(const std::uint8_t* data, std::size_t size) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    struct Update {
        EVP_MD_CTX* context;
        const std::uint8_t* data;
        std::size_t size;
        int result = 0;
    } update{context.get(), data, size};
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    if (!platform::RunGuardingMappedIo(
            [](void* work) {
                auto* self = static_cast<Update*>(work);
                self->result = EVP_DigestUpdate(self->context, self->data, self->size);
            },
            &update)) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (update.result != 1 || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::string();
    }
    return LowercaseHex(digest, length);
}

}  // namespace

PatchOutcome ApplyDeltaPatch(const FilePatch& patch, const platform::FilePath& base,
                             platform::OutputFile& output, const PatchSource& source) {
    platform::MappedFile baseFile;
    if (!baseFile.Map(base) || baseFile.size() != patch.baseSize) {
        return PatchOutcome::BaseMismatch;
    }
    const auto baseSha256 = MappedSha256Hex(baseFile.data(), baseFile.size());
    if (!baseSha256) {
        return PatchOutcome::Unreadable;
    }
    if (*baseSha256 != patch.baseSha256) {
        return PatchOutcome::BaseMismatch;
    }
    const Decoder decoder = MakeDecoder(baseFile);
    platform::WritableMapping result;
    if (!decoder || !result.Map(output, patch.resultSize)) {
        return PatchOutcome::Failed;
    }
    const PatchOutcome decoded = Decode(decoder.get(), source, result.data(), result.size());
    if (decoded != PatchOutcome::Applied) {
        return decoded;
    }
    const auto resultSha256 = MappedSha256Hex(result.data(), result.size());
    if (!resultSha256) {
        return PatchOutcome::Unreadable;
    }
    if (*resultSha256 != patch.resultSha256) {
        return PatchOutcome::Failed;
    }
    return result.Unmap() ? PatchOutcome::Applied : PatchOutcome::Failed;
}
