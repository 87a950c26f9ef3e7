#include "install/EntryName.h"

#include <gtest/gtest.h>

namespace {

TEST(MakeEntryNameRelativeTest, KeepsEveryNameInsideTheTarget) {
    const struct {
        const char* stored;
        const char* relative;
    } cases[] = {
        {"bin/a.dll", "bin/a.dll"},
        {"bin\\a.dll", "bin/a.dll"},
        {"../x", "x"},
        {"..\\x", "x"},
        {"../../x", "x"},
        {"C:\\x", "x"},
        {"c:x", "x"},
        {"/abs", "abs"},
        {"//abs", "abs"},
        {"\\\\server\\share\\x", "server/share/x"},
        {"a/../../b", "b"},
        {"tools/../../x", "x"},
        {"a/b/../c", "c"},
        {"..", ""},
        {"dir/", "dir"},
        {"a..b/..c", "a..b/..c"},
        {"./x", "x"},
        {"a/./b/.", "a/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeEntryNameRelative(c.stored), c.relative) << c.stored;
    }
}

TEST(InstalledEntryNameTest, NamesThePackageMayCarry) {
    const struct {
        const char* stored;
        const char* installed;  // null: the package is refused
    } cases[] = {
        {"bin/a.dll", "bin/a.dll"},
        {"MarlowBridge.exe", "MarlowBridge.exe"},
        // The updater's own name, whole and at the top once cleaned.
        {"autoupdate.exe", "autoupdatecpy.exe"},
        {"AutoUpdate.EXE", "autoupdatecpy.exe"},
        {"./autoupdate.exe", "autoupdatecpy.exe"},
        {"sub/../autoupdate.exe", "autoupdatecpy.exe"},
        {"tools/autoupdate.exe", "tools/autoupdate.exe"},
        // Streams, devices, what Windows trims, control characters.
        {"file.txt:stream", nullptr},
        {"dir:x/file.txt", nullptr},
        {"CON", nullptr},
        {"con.txt", nullptr},
        {"bin/nul", nullptr},
        {"Aux.dll", nullptr},
        {"COM1", nullptr},
        {"lpt9.log", nullptr},
        {"COM0", "COM0"},
        {"console.txt", "console.txt"},
        {"trailing.", nullptr},
        {"trailing ", nullptr},
        {"dir./x", nullptr},
        {"bell\x07.txt", nullptr},
        {"new\nline", nullptr},
        // Nothing left, or the updater's own record and work folder.
        {"", nullptr},
        {"../", nullptr},
        {"update.ini", nullptr},
        {"UPDATE.INI", nullptr},
        {"docs/update.ini", "docs/update.ini"},
        {"autoupdate.work/journal", nullptr},
        {"AutoUpdate.Work.2/journal", nullptr},
        {"autoupdate.lock", nullptr},
        {"Autoupdate.Rollout", nullptr},
        {"docs/autoupdate.lock", "docs/autoupdate.lock"},
        {"docs/autoupdate.work", "docs/autoupdate.work"},
        // Short-name aliases, which could reach the client, the updater or
        // a work folder under another name; a tilde of another form is kept.
        {"MARLOW~1.EXE", nullptr},
        {"AUTOUP~1", nullptr},
        {"lib/DATA~12.BIN/x", nullptr},
        {"backup~", "backup~"},
        {"a~b.txt", "a~b.txt"},
        {"v~1x.txt", "v~1x.txt"},
    };
    for (const auto& c : cases) {
        const auto installed = InstalledEntryName(c.stored);
        if (c.installed == nullptr) {
            EXPECT_FALSE(installed) << c.stored;
        } else {
            EXPECT_EQ(installed.value_or("(refused)"), c.installed) << c.stored;
        }
    }
}

}  // namespace

namespace {

// Which names are taken as UTF-8 as they are; the others are converted from
// the ANSI code page, which leaves ASCII as it is and changes the rest.
TEST(EntryNameAsUtf8Test, TakesUtf8OnlyWhereTheWriterMeantIt) {
    const std::string cafeUtf8 = "caf\xC3\xA9.txt";
    const struct {
        std::string stored;
        bool flagged;
        bool unix;
        bool keptAsItIs;
    } cases[] = {
        {"plain/ascii.txt", false, false, true},
        {cafeUtf8, true, false, true},
        {cafeUtf8, false, true, true},
        {"caf\xE9.txt", false, true, false},   // Latin-1 from Unix: not UTF-8
        {"\xC0\xAF.txt", false, true, false},  // an overlong "/"
        {"\xE6\x96", false, true, false},      // cut short
    };
    for (const auto& c : cases) {
        const std::string utf8 = EntryNameAsUtf8(c.stored, c.flagged, c.unix);
        if (c.keptAsItIs) {
            EXPECT_EQ(utf8, c.stored) << c.stored;
        } else {
            EXPECT_NE(utf8, c.stored) << c.stored;
        }
    }
}

}  // namespace
