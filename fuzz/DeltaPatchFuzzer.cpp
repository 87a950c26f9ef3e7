// A delta's patch, applied to an installed file: whatever the patch and the
// sizes and hashes it is said to have, the outcome is a refusal or a file
// that is what it was said to be. The input is the claimed result size
// (3 bytes, so at most 16 MiB), a byte whose low bit says whether the base
// is the one named, and the patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzInput.h"
#include "encoding/Digest.h"
#include "install/DeltaPatch.h"
#include "platform/MappedFile.h"
#include "platform/OutputFile.h"

namespace {

constexpr std::size_t kHeaderSize = 4;

// The base file: text and noise, 64 KiB, the same in every run.
std::string BaseBytes() {
    std::string bytes;
    std::uint32_t seed = 7;
    while (bytes.size() < (64 << 10)) {
        bytes += "MarlowBridge core library, section " + std::to_string(bytes.size()) + "\n";
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1664525u + 1013904223u;
            bytes += static_cast<char>(seed >> 24);
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string base = BaseBytes();
    static const std::string basePath = fuzzing::WriteSandboxFile("base.dll", base);
    static const std::string baseSha256 = Sha256Hex(base.data(), base.size());
    if (size < kHeaderSize) {
        return 0;
    }
    const bool baseNamed = (data[3] & 1) != 0;
    const FilePatch patch{
        "base.dll", base.size(), baseNamed ? baseSha256 : Sha256Hex("other", 5),
        std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8 | std::uint64_t{data[2]} << 16,
        Sha256Hex(data, 0)};
    const std::string bytes = fuzzing::Text(data + kHeaderSize, size - kHeaderSize);
    const std::filesystem::path output = fuzzing::Sandbox() / "result.dll";
    std::filesystem::remove(output);
    platform::OutputFile file;
    if (!file.Create(output.string(), platform::OutputFile::Mode::CreateNew)) {
        std::abort();
    }
    const PatchOutcome outcome =
        ApplyDeltaPatch(patch, platform::PathFromAnsi(basePath), file,
                        [&](const auto& sink) { return sink(bytes.data(), bytes.size()); });
    file.Close();
    if ((outcome == PatchOutcome::BaseMismatch) == baseNamed) {
        std::abort();  // the base's check decides, and only it
    }
    platform::MappedFile result;
    if (outcome == PatchOutcome::Applied &&
        (!result.Map(output) || Sha256Hex(result.data(), result.size()) != patch.resultSha256)) {
        std::abort();
    }
    return 0;
}
