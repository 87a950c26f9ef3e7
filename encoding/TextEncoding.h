#pragma once

#include <cstdint>
#include <string>

// Code-page conversions of text up to its first NUL; see platform/CodePage.h.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

// Signed decimal text, "-" for negatives.
std::string Int64ToString(std::int64_t value);
