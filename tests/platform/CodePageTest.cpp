#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string ToUtf8(const std::string& text) {
    return platform::ConvertCodePage(text, platform::CodePage::Ansi, platform::CodePage::Utf8);
}

std::string ToAnsi(const std::string& text) {
    return platform::ConvertCodePage(text, platform::CodePage::Utf8, platform::CodePage::Ansi);
}

// The ANSI code page is whatever the test runs under; the GBK cases run when
// CTest starts the binary in a Chinese (PRC) locale and says so.
bool AnsiIsGbk() {
    const char* expected = std::getenv("AUTOUPDATE_TEST_ANSI");
    return expected != nullptr && std::string(expected) == "GBK";
}

TEST(CodePageTest, EmptyAndAsciiTextPassUnchanged) {
    EXPECT_EQ(ToUtf8(""), "");
    EXPECT_EQ(ToAnsi(""), "");
    EXPECT_EQ(ToUtf8("appkey=abc&version=1.0"), "appkey=abc&version=1.0");
    EXPECT_EQ(ToAnsi("appkey=abc&version=1.0"), "appkey=abc&version=1.0");
}

TEST(CodePageTest, StopsAtTheFirstNul) {
    EXPECT_EQ(ToAnsi(std::string("plain\0padding", 13)), "plain");
    EXPECT_EQ(ToUtf8(std::string("plain\0padding", 13)), "plain");
}

TEST(CodePageTest, ChineseSurvivesTheRoundTripThroughGbk) {
    if (!AnsiIsGbk()) {
        GTEST_SKIP() << "runs with GBK as the ANSI code page";
    }
    const std::string utf8 = "\xE4\xB8\x8B\xE8\xBD\xBD\xE4\xB8\xAD";  // 下载中
    const std::string gbk = ToAnsi(utf8);
    EXPECT_EQ(gbk, "\xCF\xC2\xD4\xD8\xD6\xD0");
    EXPECT_EQ(ToUtf8(gbk), utf8);
}

TEST(CodePageTest, CharacterThatGbkLacksBecomesTheDefaultCharacter) {
    if (!AnsiIsGbk()) {
        GTEST_SKIP() << "runs with GBK as the ANSI code page";
    }
    // A Hangul syllable between two Chinese characters.
    EXPECT_EQ(ToAnsi("\xE4\xB8\xAD\xED\x95\x9C\xE6\x96\x87"), "\xD6\xD0?\xCE\xC4");
}

}  // namespace
