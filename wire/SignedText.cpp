#include "wire/SignedText.h"

#include "encoding/Hex.h"
#include "wire/Ed25519.h"

namespace signed_text {

namespace {

// The body and the signature of text; nullopt unless its last line is a
// signature line of 128 hex digits after a body.
std::optional<std::pair<std::string, std::string>> Split(const std::string& text) {
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    // The last line starts after the line end before the final one.
    const auto lineStart = text.rfind('\n', text.size() - 2);
    const std::size_t start = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (start == 0) {
        return std::nullopt;  // a signature with nothing signed
    }
    const std::string line = text.substr(start, text.size() - 1 - start);
    const std::string prefix = kSignatureLine;
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    auto signature = DecodeHex(line.substr(prefix.size()), ed25519::kSignatureBytes);
    if (!signature) {
        return std::nullopt;
    }
    return std::make_pair(text.substr(0, start), std::move(*signature));
}

}  // namespace

std::optional<std::string> Open(const std::string& text,
                                const std::vector<std::string>& publicKeys) {
    auto split = Split(text);
    if (!split || !ed25519::VerifyAny(split->first, split->second, publicKeys)) {
        return std::nullopt;
    }
    return std::move(split->first);
}

std::optional<std::string> UncheckedBody(const std::string& text) {
    auto split = Split(text);
    if (!split) {
        return std::nullopt;
    }
    return std::move(split->first);
}

std::string Close(const std::string& body, const std::string& signature) {
    return body + kSignatureLine + LowercaseHex(signature) + "\n";
}

}  // namespace signed_text
