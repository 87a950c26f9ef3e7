/*
 * Gives an installation a lasting random id, kept in a file that is read first and read back after
 * a new id is written.
 */
#include "serviceclient/InstallationId.h"

#include "encoding/Hex.h"
#include "install/EntryName.h"
#include "install/KeptText.h"
#include "platform/Path.h"

namespace {

constexpr std::size_t kIdBytes = 16;

}  // namespace

std::string SettleInstallationId(const std::string& installDir) {
    const platform::FilePath path =
        platform::PathFromAnsi(installDir + platform::kPathSeparator + kInstallationIdFileName);
    const auto kept = kept_text::Read(path, 2 * kIdBytes);
    if (kept.text && IsLowercaseHex(*kept.text, kIdBytes)) {
        return *kept.text;
    }
    const std::string drawn = RandomHex(kIdBytes);
    if (drawn.empty()) {
        return {};
    }
    // The result is not needed: the read below shows whether this id, another run's or none was
    // kept, and none gives an empty id.
    kept_text::Keep(path, drawn, kept.exists);
    // Another run may have kept its own first: the file has the last word.
    const auto now = kept_text::Read(path, 2 * kIdBytes);
    return now.text && IsLowercaseHex(*now.text, kIdBytes) ? *now.text : std::string();
}
