#pragma once

#include <cstdint>
#include <string>

// Every text the updater shows, by number, in English, Simplified Chinese or
// Traditional Chinese.

using UiLanguage = std::int32_t;
namespace ui_language {
inline constexpr UiLanguage kEnglish = 1;
inline constexpr UiLanguage kSimplifiedChinese = 2;
inline constexpr UiLanguage kTraditionalChinese = 3;
}  // namespace ui_language

using MessageId = std::int32_t;
namespace msg {
inline constexpr MessageId kInvalidUser = 1;
inline constexpr MessageId kDownload = 2;
inline constexpr MessageId kFailure = 3;
inline constexpr MessageId kClientRunning = 4;
inline constexpr MessageId kAnotherRun = 5;
inline constexpr MessageId kProgressLine = 6;  // count, number, MB so far, MB in total
inline constexpr MessageId kDownloading = 7;
inline constexpr MessageId kUpgradePrompt = 8;  // installed version, latest version
inline constexpr MessageId kNew = 9;
inline constexpr MessageId kExit = 10;
inline constexpr MessageId kTimeout = 11;
inline constexpr MessageId kDataError = 12;
inline constexpr MessageId kNoUpdates = 13;
inline constexpr MessageId kFullPackageFallback = 14;
inline constexpr MessageId kRecoveryHeld = 15;    // which program holds which file
inline constexpr MessageId kWaitingForFile = 16;  // the file
// What the two windows are, as screen readers name them; the product name.
inline constexpr MessageId kSplashWindowName = 17;
inline constexpr MessageId kDownloadWindowName = 18;
}  // namespace msg

// The run's language. It is set once on the main thread before any other
// thread starts and only read afterwards, so it needs no lock.
class MessageCatalog {
public:
    static MessageCatalog& Instance();

    UiLanguage language = ui_language::kEnglish;

private:
    MessageCatalog() = default;
};

// The language for a Windows language id: Chinese (Taiwan, Hong Kong,
// Singapore, Macao) is Traditional Chinese, every other Chinese Simplified,
// anything else English.
UiLanguage UiLanguageForLangId(std::uint16_t langId);

// Sets the run's language from the user's default UI language id, as the UI
// kit recorded it at start-up. Called once, before any other thread exists.
void SelectUiLanguage(std::uint16_t langId);

// Row id in the run's language, in the ANSI code page (under code page 936
// the bytes are GBK). Empty for an id outside 1 to 18 or an unknown language.
std::string GetMessageText(MessageId id);

// The text of id with its "%s" filled in by first, then second.
std::string FormatMessageText(MessageId id, const std::string& first,
                              const std::string& second = {});
