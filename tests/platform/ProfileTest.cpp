#include "platform/Profile.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

// The same cases run against the Win32 reader under Wine and against our
// POSIX reader natively, so that both read alike.
namespace {

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        file_ = std::make_unique<testing_support::ScopedFile>(
            testing_support::JoinPath(testing_support::ExecutableDirectory(), "profile-test.ini"),
            "; a comment line\r\n"
            "[main]\r\n"
            "adk=0011\r\n"
            "  Spaced Key  =   spaced value   \r\n"
            "quoted=\"in quotes\"\r\n"
            "single='in single quotes'\r\n"
            "half=\"open only\r\n"
            "empty=\r\n"
            "long=0123456789abcdefghij\r\n"
            "\r\n"
            "[ Msg ]\r\n"
            "ADKV1=first\r\n"
            "adkv1=second\r\n"
            "[unix]\n"
            "key=lf only\n");
    }

    std::string Read(const std::string& section, const std::string& key,
                     const std::string& fallback = "", std::size_t size = 260) {
        return platform::ReadProfileValue(file_->path(), section, key, fallback, size);
    }

    std::unique_ptr<testing_support::ScopedFile> file_;
};

TEST_F(ProfileTest, ReadsValuesAsTheWin32ReaderDoes) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"main", "adk", "0011"},
        {"MAIN", "ADK", "0011"},                 // names match without regard to case
        {"main", "spaced key", "spaced value"},  // blanks around key and value dropped
        {"main", "quoted", "in quotes"},         // one pair of enclosing quotes dropped
        {"main", "single", "in single quotes"},
        {"main", "half", "\"open only"},
        {"main", "empty", ""},
        {"msg", "adkv1", "first"},  // the first of two equal keys counts
        {"unix", "key", "lf only"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.section, c.key, "default"), c.value) << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, MissingSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(Read("main", "absent", "fallback"), "fallback");
    EXPECT_EQ(Read("absent", "adk", "fallback"), "fallback");
    EXPECT_EQ(Read("main", "absent"), "");
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
    EXPECT_EQ(platform::ReadProfileValue(
                  testing_support::JoinPath(testing_support::ExecutableDirectory(), "absent.ini"),
                  "main", "adk", "fallback", 260),
              "fallback");
}

TEST_F(ProfileTest, ValueIsCutToTheBuffer) {
    EXPECT_EQ(Read("main", "long", "", 11), "0123456789");
    EXPECT_EQ(Read("main", "long", "", 1), "");
    EXPECT_EQ(Read("main", "long", "", 21), "0123456789abcdefghij");
}

}  // namespace

namespace {

// The writer, on both builds: the results must match byte for byte.
TEST(ProfileWriterTest, CreatesReplacesInPlaceAndKeepsTheRest) {
    const std::string path =
        testing_support::JoinPath(testing_support::ExecutableDirectory(), "profile-write.ini");
    std::remove(path.c_str());

    ASSERT_TRUE(platform::WriteProfileValue(path, "pkg", "MD5", "abc"));
    EXPECT_EQ(testing_support::ReadTextFile(path), "[pkg]\r\nMD5=abc\r\n");

    ASSERT_TRUE(platform::WriteProfileValue(path, "client", "MD5", "x64_1"));
    ASSERT_TRUE(platform::WriteProfileValue(path, "PKG", "md5", "def"));
    ASSERT_TRUE(platform::WriteProfileValue(path, "pkg", "other", "1"));
    EXPECT_EQ(testing_support::ReadTextFile(path),
              "[pkg]\r\nMD5=def\r\nother=1\r\n[client]\r\nMD5=x64_1\r\n");
    EXPECT_EQ(platform::ReadProfileValue(path, "pkg", "MD5", "", 256), "def");
    EXPECT_EQ(platform::ReadProfileSectionNames(path, 512),
              (std::vector<std::string>{"pkg", "client"}));
    std::remove(path.c_str());
}

TEST(ProfileSectionNamesTest, ListsNamesInFileOrder) {
    testing_support::ScopedFile file(
        testing_support::JoinPath(testing_support::ExecutableDirectory(), "profile-names.ini"),
        "[First]\r\na=1\r\n[ second ]\r\n[third]\r\nb=2\r\n");
    EXPECT_EQ(platform::ReadProfileSectionNames(file.path(), 512),
              (std::vector<std::string>{"First", "second", "third"}));
    // Cut at the buffer: "First" and its NUL fill 6 of the 9 bytes before the
    // list's final NUL; 2 characters of the next name fit.
    EXPECT_EQ(platform::ReadProfileSectionNames(file.path(), 10),
              (std::vector<std::string>{"First", "se"}));
    EXPECT_TRUE(platform::ReadProfileSectionNames(file.path() + ".missing", 512).empty());
}

}  // namespace
