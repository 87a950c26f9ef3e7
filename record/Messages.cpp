/*
 * Holds the updater's texts in three languages and hands them out in the ANSI code page.
 * SelectUiLanguage turns a Windows language id into a language and stores it in the one
 * MessageCatalog; GetMessageText reads it on each call to pick a column of the table. Until a
 * language is selected, texts come out in English. FormatMessageText builds on GetMessageText and
 * fills in up to two strings.
 */
#include "record/Messages.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/CodePage.h"

namespace {

constexpr std::uint16_t kPrimaryChinese = 4;
constexpr std::uint16_t kSubTaiwan = 1;
constexpr std::uint16_t kSubHongKong = 3;
constexpr std::uint16_t kSubMacao = 5;

// The texts are kept as Unicode (UTF-8) and converted to the ANSI code page
// when asked for, so that Traditional Chinese also reads right where that
// code page is 950.
struct MessageRow {
    const char* english;
    const char* simplifiedChinese;
    const char* traditionalChinese;
};

// The position is the id less 1, so rows must stay in the order of the msg constants.
constexpr MessageRow kMessages[] = {
    {"Invalid User", "无效用户", "無效用戶"},
    {"Download", "下载文件", "下載文件"},
    {"failure", "失败", "失敗"},
    {"Exit all clients before upgrade.", "请先关闭客户端再升级", "請先關閉客戶端再升級"},
    {"Exit all clients and try later.", "当前程序正在运行，请稍后再试",
     "當前程序正在運行，請稍後再試"},
    {"update %d packages in total,now it's downloading No.%d(%.2lfM/%.2lfM)",
     "共%d个更新文件,正在下载第%d个文件(%.2lfM/%.2lfM)",
     "共%d個更新文件,正在下載第%d個文件(%.2lfM/%.2lfM)"},
    {"Downloading", "下载中", "下載中"},
    {"Current Version : %s \r\nlatest Version : %s \r\nUpgrade?",
     "当前版本 : %s \r\n最新版本 : %s \r\n是否升级?",
     "當前版本 : %s \r\n最新版本 : %s \r\n是否升級?"},
    {"new", "新", "新"},
    {"Exit", "取消并退出", "取消並退出"},
    {"Timeout", "后台连接失败", "後臺連接失敗"},
    {"Data analysis error", "后台数据错误,解析失败", "後臺數據錯誤,解析失敗"},
    {"No updates", "无更新数据", "無更新數據"},
    {"The installed files do not fit this update; downloading the full package",
     "已安装的文件与增量更新不符，正在下载完整更新包",
     "已安裝的檔案與增量更新不符，正在下載完整更新包"},
    {"An earlier update could not be finished: %s. Close that program, then choose Retry. "
     "Cancel ends now; the update is finished at the next start.",
     "上次的更新未能完成：%"
     "s。请关闭该程序，然后选择“重试”。选择“取消”将立即退出，下次启动时再完成更新。",
     "上次的更新未能完成：%"
     "s。請關閉該程式，然後選擇「重試」。選擇「取消」將立即結束，下次啟動時再完成更新。"},
    {"Waiting for %s, which another program is using", "正在等待其他程序释放 %s",
     "正在等待其他程式釋放 %s"},
    {"Checking for %s updates", "正在检查 %s 更新", "正在檢查 %s 更新"},
    {"Updating %s", "正在更新 %s", "正在更新 %s"},
};

// A row for every id, so that no id reads as an empty text.
static_assert(std::size(kMessages) == msg::kDownloadWindowName);

}  // namespace

MessageCatalog& MessageCatalog::Instance() {
    static MessageCatalog catalog;
    return catalog;
}

UiLanguage UiLanguageForLangId(std::uint16_t langId) {
    // The low 10 bits hold the primary language and the upper 6 the sublanguage: 0x0404 gives 4
    // and 1, so Traditional Chinese, while 0x0804 gives 4 and 2, so Simplified.
    const std::uint16_t primary = langId & 0x3FF;
    const std::uint16_t sublanguage = langId >> 10;
    if (primary != kPrimaryChinese) {
        return ui_language::kEnglish;
    }
    if (sublanguage == kSubTaiwan || (sublanguage >= kSubHongKong && sublanguage <= kSubMacao)) {
        return ui_language::kTraditionalChinese;
    }
    return ui_language::kSimplifiedChinese;
}

void SelectUiLanguage(std::uint16_t langId) {
    MessageCatalog::Instance().language = UiLanguageForLangId(langId);
}

std::string GetMessageText(MessageId id) {
    if (id < 1 || id > static_cast<MessageId>(std::size(kMessages))) {
        return {};
    }
    const MessageRow& row = kMessages[id - 1];
    switch (MessageCatalog::Instance().language) {
        case ui_language::kEnglish:
            // The English texts are plain ASCII, which reads the same in the ANSI code page, so
            // they need no conversion.
            return row.english;
        case ui_language::kSimplifiedChinese:
            return platform::ConvertCodePage(row.simplifiedChinese, platform::CodePage::Utf8,
                                             platform::CodePage::Ansi);
        case ui_language::kTraditionalChinese:
            return platform::ConvertCodePage(row.traditionalChinese, platform::CodePage::Utf8,
                                             platform::CodePage::Ansi);
        default:
            return {};
    }
}

// Only for texts whose placeholders are all "%s", at most two of them; the progress line takes
// numbers and must not come through here. A text with a single "%s" leaves second unused.
std::string FormatMessageText(MessageId id, const std::string& first, const std::string& second) {
    const std::string format = GetMessageText(id);
    // This first pass only measures. "Updating %s" with "ab" gives 11, which leaves out the
    // terminating NUL, so the buffer below gets 12 bytes.
    const int length = std::snprintf(nullptr, 0, format.c_str(), first.c_str(), second.c_str());
    if (length < 0) {
        return format;
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), first.c_str(), second.c_str());
    return text.data();
}
