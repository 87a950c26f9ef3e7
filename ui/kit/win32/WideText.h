#pragma once

#include <windows.h>

#include <string>

// text (up to its NUL) in code page CP_ACP or CP_UTF8, as UTF-16 for the
// wide functions of GDI+ and the failure box.
inline std::wstring ToWide(const std::string& text, UINT codePage) {
    const int length = ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length) - 1);
    return wide;
}
