#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The raw bytes of exactly bytes * 2 hex digits (either case); nullopt for
// any other text. Signed files take no other form.
std::optional<std::string> DecodeHex(const std::string& text, std::size_t bytes);

// Whether text is exactly bytes * 2 lowercase hex digits, as digests are
// written.
bool IsLowercaseHex(const std::string& text, std::size_t bytes);

// The value of a hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// bytes random bytes from the system's random source, as 2 * bytes
// lowercase hex digits; empty when the source fails.
std::string RandomHex(std::size_t bytes);
