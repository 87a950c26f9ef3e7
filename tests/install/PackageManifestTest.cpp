#include "install/PackageManifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kHeader[] = "autoupdate manifest 1\n";

// Each text, and the removals it gives; nullopt when it must be refused.
TEST(PackageManifestTest, ReadsRemovalsAndRefusesEverythingElse) {
    using Removals = std::vector<std::string>;
    struct Row {
        const char* what;
        std::string text;
        std::optional<Removals> removals;
    };
    const std::string h = kHeader;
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
        {"a later format's line", h + "patch a.dll 1 x 2 y\n", std::nullopt},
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
        const auto manifest = ParsePackageManifest(row.text, 10);
        ASSERT_EQ(manifest.has_value(), row.removals.has_value());
        if (manifest) {
            EXPECT_EQ(manifest->removals, *row.removals);
        }
    }
}

TEST(PackageManifestTest, KeepsToTheLimitAndReadsWhatItWrites) {
    const PackageManifest written{{"a.txt", "bin/b.dll", "c"}};
    const std::string text = SerializePackageManifest(written);
    ASSERT_TRUE(ParsePackageManifest(text, 3));
    EXPECT_EQ(ParsePackageManifest(text, 3)->removals, written.removals);
    EXPECT_FALSE(ParsePackageManifest(text, 2));
}

}  // namespace
