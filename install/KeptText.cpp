#include "install/KeptText.h"

#include <fstream>
#include <random>

namespace kept_text {

Kept Read(const platform::FilePath& path, std::size_t maxBytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Absent, or held: either way not to be replaced.
        return {};
    }
    std::string text(maxBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto size = static_cast<std::size_t>(file.gcount());
    if (size > maxBytes) {
        return {true, std::nullopt};
    }
    text.resize(size);
    return {true, text};
}

bool Keep(const platform::FilePath& path, const std::string& text, bool replace) {
    platform::FilePath written = path;
    written += ".new" + std::to_string(std::random_device{}());
    {
        std::ofstream file(written, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            file.close();
            platform::RemoveFile(written);
            return false;
        }
    }
    if (replace ? platform::ReplaceFileWith(written, path) : platform::MoveFileTo(written, path)) {
        return true;
    }
    platform::RemoveFile(written);
    return false;
}

}  // namespace kept_text
