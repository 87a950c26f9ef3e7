#include "wire/PackageSignature.h"

#include <algorithm>
#include <new>
#include <optional>

#include "platform/InputFile.h"
#include "wire/Ed25519.h"

namespace package_signature {

namespace {

constexpr std::size_t kReadBytes = 1 << 20;

// The whole package, read rather than mapped: a read error of a mapped view
// (a network share, a bad sector) would end the process; a failed read only
// fails the check. Ed25519 verifies the whole message in one call.
std::optional<std::string> ReadWhole(const std::string& path) {
    platform::InputFile file;
    if (!file.Open(platform::PathFromAnsi(path))) {
        return std::nullopt;
    }
    try {
        std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
        for (std::size_t offset = 0; offset < bytes.size();) {
            const std::size_t read = file.ReadAt(offset, bytes.data() + offset,
                                                 std::min(kReadBytes, bytes.size() - offset));
            if (read == 0) {
                return std::nullopt;
            }
            offset += read;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

bool Verify(const std::string& path, const std::string& signature,
            const std::vector<std::string>& publicKeys) {
    if (signature.size() != kSignatureBytes || publicKeys.empty()) {
        return false;
    }
    const auto message = ReadWhole(path);
    return message && ed25519::VerifyAny(*message, signature, publicKeys);
}

}  // namespace package_signature
