#pragma once

#include <string>

namespace platform {

// Ansi is the system's ANSI code page: on Windows CP_ACP, on POSIX the
// character set of the calling thread's locale.
enum class CodePage { Ansi, Utf8 };

// Converts text, up to its first NUL, from one code page to the other through
// UTF-16, as MultiByteToWideChar and WideCharToMultiByte do with flags 0:
// invalid input becomes U+FFFD and a character that the target lacks becomes
// the system's default character. Returns the converted text up to its NUL.
std::string ConvertCodePage(const std::string& text, CodePage from, CodePage to);

}  // namespace platform
