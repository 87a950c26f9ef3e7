/*
 * Runs manifest texts through ParsePackageManifest and compares the outcome with what each row
 * expects: a parsed manifest or a refusal. The first two tests are tables, one for remove lines
 * and one for patch and full lines, both built on the shared header string. The last test goes the
 * other way, writing a filled manifest with SerializePackageManifest and parsing that text back
 * under two limits. One bad line refuses the whole text, so no row expects a partial result.
 */
#include "install/PackageManifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The newline belongs to the header, so lines can be appended directly. Rows that test a wrong
// header spell theirs out in full.
constexpr char kHeader[] = "autoupdate manifest 1\n";

// Each text, and the removals it gives; nullopt when it must be refused.
TEST(PackageManifestTest, ReadsRemovalsAndRefusesEverythingElse) {
    using Removals = std::vector<std::string>;
    struct Row {
        const char* what;
        std::string text;
        // An empty list and nullopt differ: the header alone is accepted and gives no removals,
        // while an empty text is refused.
        std::optional<Removals> removals;
    };
    const std::string h = kHeader;
    // A repeated removal is accepted and listed once: three remove lines give two names. Names may
    // hold spaces and UTF-8, and the reserved names are refused in other letter cases too.
    const Row rows[] = {
        {"no removals", h, Removals{}},
        {"two removals, one twice",
         h + "remove bin/old.dll\nremove docs/a b.txt\nremove bin/old.dll\n",
         Removals{"bin/old.dll", "docs/a b.txt"}},
        {"no final newline", h + "remove a.txt", Removals{"a.txt"}},
        {"the client's executable below the top", h + "remove sub/MarlowBridge.exe\n",
         Removals{"sub/MarlowBridge.exe"}},
        {"UTF-8 name", h + "remove \xE8\xB5\x84/\xE4\xB9\x97.txt\n",
         Removals{"\xE8\xB5\x84/\xE4\xB9\x97.txt"}},
        {"empty", "", std::nullopt},
        {"another header", "autoupdate manifest 2\n", std::nullopt},
        {"a later format's line", h + "rename a.dll b.dll\n", std::nullopt},
        {"an empty line", h + "\nremove a.txt\n", std::nullopt},
        {"CRLF", "autoupdate manifest 1\r\nremove a.txt\r\n", std::nullopt},
        {"a name with nothing", h + "remove \n", std::nullopt},
        {"outside the install directory", h + "remove ../a.txt\n", std::nullopt},
        {"absolute", h + "remove /etc/passwd\n", std::nullopt},
        {"drive", h + "remove C:/Windows/win.ini\n", std::nullopt},
        {"backslash", h + "remove bin\\old.dll\n", std::nullopt},
        {"dot component", h + "remove bin/./old.dll\n", std::nullopt},
        {"the updater", h + "remove autoupdate.exe\n", std::nullopt},
        {"the updater, other case", h + "remove AutoUpdate.EXE\n", std::nullopt},
        {"the client's executable", h + "remove marlowbridge.EXE\n", std::nullopt},
        {"the record", h + "remove update.ini\n", std::nullopt},
        {"the lock", h + "remove autoupdate.lock\n", std::nullopt},
        {"a work folder", h + "remove autoupdate.work.2/journal\n", std::nullopt},
        {"the manifest", h + "remove autoupdate.manifest\n", std::nullopt},
        {"a device", h + "remove bin/nul.txt\n", std::nullopt},
        {"an alternate stream", h + "remove a.txt:hidden\n", std::nullopt},
        {"a short-name alias", h + "remove MARLOW~1.EXE\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The limit of 10 is above the line count of every row, so a refusal comes from the text
        // itself.
        const auto manifest = ParsePackageManifest(row.text, 10);
        // Must be fatal: a text accepted against expectation would otherwise reach the dereference
        // of an empty optional below. It also ends the loop, so later rows do not run after a
        // mismatch.
        ASSERT_EQ(manifest.has_value(), row.removals.has_value());
        if (manifest) {
            EXPECT_EQ(manifest->removals, *row.removals);
        }
    }
}

// Different letters for the two hashes, both valid lower-case hex, make a mix-up of base and
// result show.
const std::string kBase(64, 'a');
const std::string kResult(64, 'b');
const std::string kFull = "full ../full/data_0123456789abcdef0123456789abcdef.zip\n";

// Each delta manifest, and the patches it gives; nullopt when it must be
// refused.
TEST(PackageManifestTest, ReadsPatchesOnlyWithAFullPackageAndCleanFields) {
    const std::string h = kHeader;
    // Base size and hash, then result size and hash. The trailing space lets a row append the
    // path, which comes last on the line and so may hold spaces itself.
    const std::string fields = "10 " + kBase + " 20 " + kResult + " ";
    struct Row {
        const char* what;
        std::string text;
        std::optional<std::vector<FilePatch>> patches;
    };
    using Patches = std::vector<FilePatch>;
    const FilePatch spaced{"bin/a b.dll", 10, kBase, 20, kResult};
    // Rows with a bad patch still end in kFull, so the lack of a full package cannot be what
    // refuses them. 18446744073709551616 is 2^64, one more than an unsigned 64-bit size can hold.
    // Unlike a repeated removal, a repeated patch is refused.
    const Row rows[] = {
        {"a patch", h + "patch " + fields + "bin/a b.dll\n" + kFull, Patches{spaced}},
        {"a full package alone (a delta of whole files)", h + kFull, Patches{}},
        {"a patch without a full package", h + "patch " + fields + "a.dll\n", std::nullopt},
        {"two full packages", h + "patch " + fields + "a.dll\n" + kFull + kFull, std::nullopt},
        {"a patch twice", h + "patch " + fields + "a.dll\npatch " + fields + "a.dll\n" + kFull,
         std::nullopt},
        {"a size with a sign", h + "patch +10 " + kBase + " 20 " + kResult + " a.dll\n" + kFull,
         std::nullopt},
        {"a size with a leading zero", h + "patch 010 " + kBase + " 20 " + kResult + " a\n" + kFull,
         std::nullopt},
        {"a size beyond 64 bits",
         h + "patch 18446744073709551616 " + kBase + " 20 " + kResult + " a\n" + kFull,
         std::nullopt},
        {"a short hash", h + "patch 10 abc 20 " + kResult + " a.dll\n" + kFull, std::nullopt},
        {"an upper-case hash",
         h + "patch 10 " + std::string(64, 'A') + " 20 " + kResult + " a.dll\n" + kFull,
         std::nullopt},
        {"two spaces", h + "patch 10  " + kBase + " 20 " + kResult + " a.dll\n" + kFull,
         std::nullopt},
        {"a patch outside", h + "patch " + fields + "../a.dll\n" + kFull, std::nullopt},
        {"a patch of the record", h + "patch " + fields + "update.ini\n" + kFull, std::nullopt},
        {"a patch of a name to clean", h + "patch " + fields + "bin\\a.dll\n" + kFull,
         std::nullopt},
        {"a full package elsewhere",
         h + "patch " + fields +
             "a\nfull https://elsewhere/data_0123456789abcdef0123456789abcdef.zip\n",
         std::nullopt},
        {"a full package on another host",
         h + "patch " + fields + "a\nfull //elsewhere/data_0123456789abcdef0123456789abcdef.zip\n",
         std::nullopt},
        {"a full package without an MD5", h + "patch " + fields + "a\nfull data_1.0.zip\n",
         std::nullopt},
        {"a full package with a space",
         h + "patch " + fields + "a\nfull a b/data_0123456789abcdef0123456789abcdef.zip\n",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto manifest = ParsePackageManifest(row.text, 10);
        ASSERT_EQ(manifest.has_value(), row.patches.has_value());
        if (manifest) {
            EXPECT_EQ(manifest->patches, *row.patches);
            // One constant serves because the accepted rows all use kFull; an accepted row with
            // another full package would need its own expected value.
            EXPECT_EQ(manifest->fullPackage, "../full/data_0123456789abcdef0123456789abcdef.zip");
        }
    }
}

TEST(PackageManifestTest, KeepsToTheLimitAndReadsWhatItWrites) {
    const PackageManifest written{
        {"a.txt", "bin/b.dll", "c"},
        {{"d.dll", 1, kBase, 2, kResult}, {"e/f g.dll", 3, kResult, 0, kBase}},
        "data_0123456789abcdef0123456789abcdef.zip"};
    const std::string text = SerializePackageManifest(written);
    // The limit is not on the total: three removals and two patches pass with 3. With 2 the
    // patches alone would fit, so the third removal is what refuses the text.
    ASSERT_TRUE(ParsePackageManifest(text, 3));
    EXPECT_EQ(*ParsePackageManifest(text, 3), written);
    EXPECT_FALSE(ParsePackageManifest(text, 2));
}

}  // namespace
