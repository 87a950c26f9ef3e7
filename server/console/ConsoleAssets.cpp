/*
 * Finds a file built into the service by its exact name, and picks a Content-Type by the name's
 * ending. The pointer returned leads into the built-in table, so the caller must not free it.
 */
#include "server/console/ConsoleAssets.h"

namespace update_service {

const EmbeddedFile* FindConsoleAsset(const std::string& name) {
    for (std::size_t i = 0; i < kConsoleAssets_count; ++i) {
        if (name == kConsoleAssets[i].name) {
            return &kConsoleAssets[i];
        }
    }
    return nullptr;
}

const char* ConsoleAssetType(const std::string& name) {
    const auto ends = [&name](const std::string& suffix) {
        // The size test comes first, as the subtraction would wrap round for a name shorter than
        // the suffix.
        return name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".css")) {
        return "text/css; charset=utf-8";
    }
    if (ends(".js")) {
        return "text/javascript; charset=utf-8";
    }
    return "application/octet-stream";
}

}  // namespace update_service
