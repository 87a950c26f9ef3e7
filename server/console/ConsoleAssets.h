#pragma once

#include <cstddef>
#include <string>

namespace update_service {

// A file built into the service: the console's style sheet and script, so
// that it works on a network without the internet.
struct EmbeddedFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
extern const EmbeddedFile kConsoleAssets[];
extern const std::size_t kConsoleAssets_count;

// The asset of that name, nullptr for none.
const EmbeddedFile* FindConsoleAsset(const std::string& name);
// Its Content-Type, by its name's ending.
const char* ConsoleAssetType(const std::string& name);

}  // namespace update_service
