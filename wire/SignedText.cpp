#include "wire/SignedText.h"

#include "encoding/Hex.h"
#include "wire/Ed25519.h"

namespace signed_text {

std::optional<std::string> Open(const std::string& text,
                                const std::vector<std::string>& publicKeys) {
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
    const auto signature = DecodeHex(line.substr(prefix.size()), ed25519::kSignatureBytes);
    std::string body = text.substr(0, start);
    if (!signature || !ed25519::VerifyAny(body, *signature, publicKeys)) {
        return std::nullopt;
    }
    return body;
}

std::string Close(const std::string& body, const std::string& signature) {
    return body + kSignatureLine + LowercaseHex(signature) + "\n";
}

}  // namespace signed_text
