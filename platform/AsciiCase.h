#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

// Windows matches ini, resource and file names without regard to the case of
// ASCII letters; these helpers do the same wherever the core mirrors that.
inline char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return ToLowerAscii(c); });
    return text;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ToLowerAscii(x) == ToLowerAscii(y);
           });
}

}  // namespace platform
