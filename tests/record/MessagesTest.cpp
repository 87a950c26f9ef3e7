/*
 * Checks how a Windows language id selects the message language, which row ids have a text, and
 * what the texts say in each language. The tests share one catalog: they set its language,
 * directly or through SelectUiLanguage, and then read it with GetMessageText or FormatMessageText.
 * The texts come in the ANSI code page, so the tests that compare Chinese convert their
 * expectations or run only under GBK.
 */
#include "record/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/CodePage.h"

namespace {

// Restores English after each test: the language is process-wide.
class MessagesTest : public testing::Test {
protected:
    // Runs after a failed assertion too, so neither a Chinese setting nor the unknown language 4
    // reaches the next test.
    void TearDown() override { MessageCatalog::Instance().language = ui_language::kEnglish; }
};

TEST_F(MessagesTest, LanguageFollowsTheUiLanguageId) {
    // The low 10 bits of an id are the primary language and the high 6 the sublanguage: 0x0C04
    // splits into 4, Chinese, and 3. Among the Chinese rows, sublanguages 1, 3, 4 and 5 give
    // Traditional and the others Simplified; the other primary languages here give English.
    const struct {
        std::uint16_t langId;
        UiLanguage language;
    } cases[] = {
        {0x0409, ui_language::kEnglish},             // English (US)
        {0x0407, ui_language::kEnglish},             // German
        {0x0411, ui_language::kEnglish},             // Japanese
        {0x0004, ui_language::kSimplifiedChinese},   // Chinese, sublanguage 0
        {0x0404, ui_language::kTraditionalChinese},  // Taiwan (1)
        {0x0804, ui_language::kSimplifiedChinese},   // PRC (2)
        {0x0C04, ui_language::kTraditionalChinese},  // Hong Kong (3)
        {0x1004, ui_language::kTraditionalChinese},  // Singapore (4)
        {0x1404, ui_language::kTraditionalChinese},  // Macao (5)
        {0x1804, ui_language::kSimplifiedChinese},   // 6
        {0x7C04, ui_language::kSimplifiedChinese},   // 31
        {0xFC04, ui_language::kSimplifiedChinese},   // 63, the highest
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UiLanguageForLangId(c.langId), c.language) << std::hex << c.langId;
        // The mapping is checked by itself first, then that selecting a language stores the same
        // result in the catalog.
        SelectUiLanguage(c.langId);
        EXPECT_EQ(MessageCatalog::Instance().language, c.language) << std::hex << c.langId;
    }
}

TEST_F(MessagesTest, IdsOutsideTheTableAndUnknownLanguagesGiveNothing) {
    for (const UiLanguage language : {ui_language::kEnglish, ui_language::kSimplifiedChinese,
                                      ui_language::kTraditionalChinese}) {
        MessageCatalog::Instance().language = language;
        EXPECT_EQ(GetMessageText(0), "");
        // Rows count from 1 and kDownloadWindowName is taken as the last, so a message added after
        // it means moving the bounds in this test.
        EXPECT_EQ(GetMessageText(msg::kDownloadWindowName + 1), "");
        for (MessageId id = 1; id <= msg::kDownloadWindowName; ++id) {
            // A row left without a translation in one of the languages fails here.
            EXPECT_NE(GetMessageText(id), "") << "language " << language << ", row " << id;
        }
    }
    // A language without a column gives empty text; it does not fall back to English.
    MessageCatalog::Instance().language = 4;
    EXPECT_EQ(GetMessageText(1), "");
}

// The windows' names as screen readers say them, with the product's name.
TEST_F(MessagesTest, WindowNamesSayWhatEachWindowDoes) {
    const struct {
        UiLanguage language;
        MessageId id;
        const char* utf8;
    } cases[] = {
        {ui_language::kEnglish, msg::kSplashWindowName, "Checking for MarlowBridge updates"},
        {ui_language::kEnglish, msg::kDownloadWindowName, "Updating MarlowBridge"},
        {ui_language::kSimplifiedChinese, msg::kSplashWindowName, "正在检查 MarlowBridge 更新"},
        {ui_language::kSimplifiedChinese, msg::kDownloadWindowName, "正在更新 MarlowBridge"},
        {ui_language::kTraditionalChinese, msg::kSplashWindowName, "正在檢查 MarlowBridge 更新"},
        {ui_language::kTraditionalChinese, msg::kDownloadWindowName, "正在更新 MarlowBridge"},
    };
    for (const auto& c : cases) {
        MessageCatalog::Instance().language = c.language;
        // The expected text is converted to the code page of the run, because under GBK the
        // Chinese messages differ from their UTF-8 bytes.
        EXPECT_EQ(
            FormatMessageText(c.id, "MarlowBridge"),
            platform::ConvertCodePage(c.utf8, platform::CodePage::Utf8, platform::CodePage::Ansi))
            << "language " << c.language << ", row " << c.id;
    }
}

TEST_F(MessagesTest, EnglishTextsStandAsTheyAre) {
    EXPECT_EQ(GetMessageText(msg::kInvalidUser), "Invalid User");
    EXPECT_EQ(GetMessageText(msg::kAnotherRun), "Exit all clients and try later.");
    EXPECT_EQ(GetMessageText(msg::kUpgradePrompt),
              "Current Version : %s \r\nlatest Version : %s \r\nUpgrade?");
    EXPECT_EQ(GetMessageText(msg::kExit), "Exit");
    EXPECT_EQ(GetMessageText(msg::kNoUpdates), "No updates");

    char line[128];
    // The message is itself the printf format, so the order and types of its placeholders bind the
    // callers: two integers, then two doubles, which print here as 1.50 and 10.00.
    std::snprintf(line, sizeof(line), GetMessageText(msg::kProgressLine).c_str(), 3, 2, 1.5, 10.0);
    EXPECT_STREQ(line, "update 3 packages in total,now it's downloading No.2(1.50M/10.00M)");
}

// Under code page 936 the texts are exactly the GBK bytes, for both Chinese
// columns (CTest runs this with a Chinese (PRC) locale).
TEST_F(MessagesTest, ChineseTextsHaveTheirGbkLengths) {
    const char* expected = std::getenv("AUTOUPDATE_TEST_ANSI");
    if (expected == nullptr || std::strcmp(expected, "GBK") != 0) {
        GTEST_SKIP() << "runs with GBK as the ANSI code page";
    }
    // Lengths in bytes, row 1 first. GBK takes two bytes for a Chinese character and one for
    // ASCII, so an odd length such as 41 means the text mixes both. One list serves both columns,
    // as a traditional character takes two bytes as well.
    const std::size_t lengths[] = {8, 8, 4, 20, 28, 48, 6, 41, 2, 10, 12, 21, 10};
    for (const UiLanguage language :
         {ui_language::kSimplifiedChinese, ui_language::kTraditionalChinese}) {
        MessageCatalog::Instance().language = language;
        // 13 is the number of entries in lengths; a higher limit needs more entries, or the index
        // runs past the array.
        for (MessageId id = 1; id <= 13; ++id) {
            EXPECT_EQ(GetMessageText(id).size(), lengths[id - 1])
                << "language " << language << ", row " << id;
        }
    }
    MessageCatalog::Instance().language = ui_language::kSimplifiedChinese;
    EXPECT_EQ(GetMessageText(msg::kNew), "\xD0\xC2");  // 新
    EXPECT_EQ(GetMessageText(msg::kExit),
              "\xC8\xA1\xCF\xFB\xB2\xA2\xCD\xCB\xB3\xF6");  // 取消并退出
    MessageCatalog::Instance().language = ui_language::kTraditionalChinese;
    // This character is written alike in both scripts, so the bytes equal the Simplified ones.
    EXPECT_EQ(GetMessageText(msg::kNew), "\xD0\xC2");
}

}  // namespace
