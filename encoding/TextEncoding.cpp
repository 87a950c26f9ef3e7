/*
 * Converts text between the ANSI code page and UTF-8 through platform::ConvertCodePage, and writes
 * 64-bit integers as decimal text.
 */
#include "encoding/TextEncoding.h"

#include "platform/CodePage.h"

std::string AnsiToUtf8(const std::string& text) {
    return platform::ConvertCodePage(text, platform::CodePage::Ansi, platform::CodePage::Utf8);
}

std::string Utf8ToAnsi(const std::string& text) {
    return platform::ConvertCodePage(text, platform::CodePage::Utf8, platform::CodePage::Ansi);
}

std::string Int64ToString(std::int64_t value) {
    return std::to_string(value);
}
