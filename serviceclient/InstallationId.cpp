#include "serviceclient/InstallationId.h"

#include <openssl/rand.h>

#include "http/Conversions.h"
#include "install/EntryName.h"
#include "install/KeptText.h"
#include "platform/Path.h"

namespace {

constexpr std::size_t kIdBytes = 16;

bool IsId(const std::string& text) {
    return text.size() == 2 * kIdBytes &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string Draw() {
    unsigned char bytes[kIdBytes];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return {};
    }
    std::string hex;
    HexEncode(std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes)), hex);
    return hex;
}

}  // namespace

std::string SettleInstallationId(const std::string& installDir) {
    const platform::FilePath path =
        platform::PathFromAnsi(installDir + platform::kPathSeparator + kInstallationIdFileName);
    const auto kept = kept_text::Read(path, 2 * kIdBytes);
    if (kept.text && IsId(*kept.text)) {
        return *kept.text;
    }
    const std::string drawn = Draw();
    if (drawn.empty()) {
        return {};
    }
    kept_text::Keep(path, drawn, kept.exists);
    // Another run may have kept its own first: the file has the last word.
    const auto now = kept_text::Read(path, 2 * kIdBytes);
    return now.text && IsId(*now.text) ? *now.text : std::string();
}
