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
