/*
 * Converts text between the ANSI code page and UTF-8 by way of UTF-16. Both halves call Windows
 * twice, once for the length and once to fill a buffer of that size.
 */
#include "platform/CodePage.h"

#include <windows.h>

namespace platform {

namespace {

UINT ToWindowsCodePage(CodePage codePage) {
    return codePage == CodePage::Ansi ? CP_ACP : CP_UTF8;
}

}  // namespace

std::string ConvertCodePage(const std::string& text, CodePage from, CodePage to) {
    const char* source = text.c_str();
    // The length -1 means up to the NUL, which is then counted in the result.
    const int wideLength =
        ::MultiByteToWideChar(ToWindowsCodePage(from), 0, source, -1, nullptr, 0);
    if (wideLength <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(ToWindowsCodePage(from), 0, source, -1, wide.data(), wideLength);

    const int length = ::WideCharToMultiByte(ToWindowsCodePage(to), 0, wide.c_str(), -1, nullptr, 0,
                                             nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string converted(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(ToWindowsCodePage(to), 0, wide.c_str(), -1, converted.data(), length,
                          nullptr, nullptr);
    // Going through c_str drops the counted NUL from the end.
    return converted.c_str();
}

}  // namespace platform
