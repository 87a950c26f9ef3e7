// Patches made here with zstd's encoder, as the packager makes them, applied
// to files on the disk: the updater's side of a delta.
#include "install/DeltaPatch.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "encoding/Digest.h"
#include "platform/OutputFile.h"
#include "support/TestFiles.h"

namespace {

using testing_support::NoiseBytes;
using testing_support::ScopedDirectory;

// Compresses result with base as a prefix, so stretches the two share become references into base
// and the patch carries little beyond the differences. Returns an empty string when the encoder
// fails; even an empty result otherwise gives a frame of a few bytes.
std::string MakePatch(const std::string& base, const std::string& result) {
    ZSTD_CCtx* encoder = ZSTD_createCCtx();
    // A window of 2^24 bytes, 16 MiB, spans the 1 MiB base and the result after it, so a match can
    // reach back to the base's start.
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_windowLog, 24);
    // The encoder keeps a reference, not a copy, and for the next frame only: base must stay alive
    // until the compression is done.
    ZSTD_CCtx_refPrefix(encoder, base.data(), base.size());
    std::string patch(ZSTD_compressBound(result.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(encoder, patch.data(), patch.size(), result.data(), result.size());
    ZSTD_freeCCtx(encoder);
    // An error comes back as a huge size_t, so it has to be sorted out before it is used as a
    // length.
    patch.resize(ZSTD_isError(size) ? 0 : size);
    return patch;
}

FilePatch Describe(const std::string& base, const std::string& result) {
    return {"a.dll", base.size(), Sha256Hex(base.data(), base.size()), result.size(),
            Sha256Hex(result.data(), result.size())};
}

// The source holds patch by reference, so the string must outlive it, and chunk must not be zero
// or the loop would never advance. It stops with false once the sink refuses a piece; an empty
// patch never calls the sink and gives true.
PatchSource InChunks(const std::string& patch, std::size_t chunk) {
    return [&patch, chunk](const auto& sink) {
        for (std::size_t at = 0; at < patch.size(); at += chunk) {
            if (!sink(patch.data() + at, std::min(chunk, patch.size() - at))) {
                return false;
            }
        }
        return true;
    };
}

class DeltaPatchTest : public ::testing::Test {
protected:
    // Applies patch to the base file (none when base is nullopt); the
    // outcome, and the output file's bytes.
    std::pair<PatchOutcome, std::string> Apply(const std::optional<std::string>& base,
                                               const FilePatch& patch, const std::string& bytes,
                                               std::size_t chunk = 64 << 10) {
        // New names for each call, since one test applies many patches in the same folder.
        const std::string basePath = folder_ / testing_support::UniqueName("base");
        const std::string outputPath = folder_ / testing_support::UniqueName("out");
        // An empty string still makes an empty file; only nullopt leaves the path without one.
        if (base) {
            testing_support::WriteTextFile(basePath, *base);
        }
        platform::OutputFile output;
        EXPECT_TRUE(output.Create(outputPath, platform::OutputFile::Mode::CreateNew));
        const PatchOutcome outcome = ApplyDeltaPatch(patch, platform::PathFromAnsi(basePath),
                                                     output, InChunks(bytes, chunk));
        output.Close();
        return {outcome, testing_support::ReadTextFile(outputPath)};
    }

    ScopedDirectory folder_{"delta-patch"};
};

TEST_F(DeltaPatchTest, AppliesAPatchInAnyChunkingAndRefusesEveryOther) {
    // Noise hardly compresses by itself, so a small patch proves that the base was used. The
    // insertion also shifts the second half by 5000 bytes, so matches there lie at another offset
    // than in the base.
    const std::string base = NoiseBytes(1 << 20, 1);
    std::string result = base;
    result.insert(result.size() / 2, NoiseBytes(5000, 2));
    result.replace(100, 300, NoiseBytes(300, 3));
    const std::string patch = MakePatch(base, result);
    ASSERT_FALSE(patch.empty());
    // The new noise is 5000 + 300 = 5300 bytes; without the base the patch would be about 1 MiB.
    ASSERT_LT(patch.size(), 10000u);
    const FilePatch described = Describe(base, result);

    // The whole patch in one piece, then a few pieces, then 7 bytes at a time, which cuts through
    // the frame's headers and blocks.
    for (const std::size_t chunk : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{7}}) {
        SCOPED_TRACE(chunk);
        const auto [outcome, written] = Apply(base, described, patch, chunk);
        EXPECT_EQ(outcome, PatchOutcome::Applied);
        // Compared outside EXPECT_EQ, so that a failure does not print a megabyte of noise.
        EXPECT_TRUE(written == result);
    }

    struct Row {
        const char* what;
        std::optional<std::string> base;
        FilePatch patch;
        std::string bytes;
        PatchOutcome expected;
    };
    std::string changedBase = base;
    // The size stays the same, so only the hash can tell this base from the right one.
    changedBase[12345] ^= 1;
    FilePatch wrongResultHash = described;
    wrongResultHash.resultSha256 = Sha256Hex("x", 1);
    FilePatch huge = described;
    huge.resultSize = std::uint64_t{1} << 50;
    FilePatch shorter = described;
    // The names speak of the claim, the rows of the real result: a claim one byte short makes the
    // result one byte longer than claimed.
    shorter.resultSize -= 1;
    FilePatch longer = described;
    longer.resultSize += 1;
    const std::string otherBase = NoiseBytes(1 << 20, 9);
    const std::string otherResult = otherBase + "x";
    // BaseMismatch is for a base that is absent or not the one described; Failed is for a right
    // base whose patch or result does not hold up.
    const Row rows[] = {
        {"a base changed by one byte", changedBase, described, patch, PatchOutcome::BaseMismatch},
        {"a base one byte shorter", base.substr(1), described, patch, PatchOutcome::BaseMismatch},
        {"no base", std::nullopt, described, patch, PatchOutcome::BaseMismatch},
        {"a result hash that is not the result's", base, wrongResultHash, patch,
         PatchOutcome::Failed},
        {"a huge claimed result", base, huge, patch, PatchOutcome::Failed},
        {"a result one byte shorter than claimed", base, longer, patch, PatchOutcome::Failed},
        {"a result one byte longer than claimed", base, shorter, patch, PatchOutcome::Failed},
        {"a truncated patch", base, described, patch.substr(0, patch.size() - 1),
         PatchOutcome::Failed},
        {"bytes after the patch", base, described, patch + "x", PatchOutcome::Failed},
        {"no patch", base, described, "", PatchOutcome::Failed},
        {"noise", base, described, NoiseBytes(4000, 4), PatchOutcome::Failed},
        // The manifest names the file it has, but the patch was made against
        // another: what comes out is not the result it names.
        {"a patch made against another base", base, Describe(base, otherResult),
         MakePatch(otherBase, otherResult), PatchOutcome::Failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Apply(row.base, row.patch, row.bytes).first, row.expected);
    }
}

// The base cut short by another process while the patch reads it, as an
// I/O error behind the mapping looks: the delta fails as unreadable, and the
// process goes on.
TEST_F(DeltaPatchTest, AnIoErrorBehindTheMappedBaseFailsThePatchNotTheProcess) {
    const std::string base = NoiseBytes(1 << 20, 6);
    std::string result = base;
    result.replace(1000, 100, NoiseBytes(100, 7));
    const std::string patch = MakePatch(base, result);
    const std::string basePath = folder_ / "cut-short-base";
    const std::string outputPath = folder_ / "cut-short-output";
    testing_support::WriteTextFile(basePath, base);
    platform::OutputFile output;
    ASSERT_TRUE(output.Create(outputPath, platform::OutputFile::Mode::CreateNew));
    // The cut happens when the patch is first asked for, inside ApplyDeltaPatch. Unreadable rather
    // than BaseMismatch shows that the base had passed its check by then.
    const PatchSource cutFirst = [&](const auto& sink) {
        std::filesystem::resize_file(basePath, 0);
        return InChunks(patch, 4096)(sink);
    };
    EXPECT_EQ(
        ApplyDeltaPatch(Describe(base, result), platform::PathFromAnsi(basePath), output, cutFirst),
        PatchOutcome::Unreadable);
    output.Close();
    // And again: the guard is ready for the next.
    testing_support::WriteTextFile(basePath, base);
    EXPECT_EQ(Apply(base, Describe(base, result), patch).first, PatchOutcome::Applied);
}

TEST_F(DeltaPatchTest, EmptyFilesOnEitherSide) {
    const std::string some = NoiseBytes(1000, 5);
    // A file made from nothing, one emptied, and nothing on both sides. A file of no bytes cannot
    // be mapped, so an empty base is a case of its own.
    for (const auto& [base, result] :
         {std::pair<std::string, std::string>{"", some}, {some, ""}, {"", ""}}) {
        const auto [outcome, written] =
            Apply(base, Describe(base, result), MakePatch(base, result));
        EXPECT_EQ(outcome, PatchOutcome::Applied);
        EXPECT_EQ(written, result);
    }
}

}  // namespace
