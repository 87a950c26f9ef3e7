#pragma once

#include <optional>
#include <string>
#include <vector>

// A text signed whole, as the vendor's release files are: a body of lines,
// each ending in "\n", whose first line names what it is, then one last line
// "signature " with the body's Ed25519 signature in 128 hex digits. The
// first line keeps a signature made for one kind of text from standing for
// another.
namespace signed_text {

inline constexpr char kSignatureLine[] = "signature ";

// The body, when text is a signed text whose signature one of publicKeys
// made; nullopt otherwise: no signature line, one that is not 128 hex
// digits, anything after it, or no key that verifies.
std::optional<std::string> Open(const std::string& text,
                                const std::vector<std::string>& publicKeys);

// The body of a signed text, its signature not checked: only for what can
// make its reader stricter, never let more through.
std::optional<std::string> UncheckedBody(const std::string& text);

// The body with its signature line, for signature (64 raw bytes).
std::string Close(const std::string& body, const std::string& signature);

}  // namespace signed_text
