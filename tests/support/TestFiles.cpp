#include "support/TestFiles.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/Module.h"
#include "platform/Path.h"

namespace testing_support {

std::string ExecutableDirectory() {
    return platform::DirectoryPart(platform::GetModuleFilePath());
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory + platform::kPathSeparator + name;
}

void WriteTextFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

ScopedFile::ScopedFile(std::string path, const std::string& content) : path_(std::move(path)) {
    WriteTextFile(path_, content);
}

ScopedFile::~ScopedFile() {
    std::remove(path_.c_str());
}

}  // namespace testing_support
