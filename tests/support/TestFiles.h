#pragma once

#include <string>

namespace testing_support {

// The directory of the running test executable, where the updater looks for
// its own files.
std::string ExecutableDirectory();

// path joined with name by the system's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

void WriteTextFile(const std::string& path, const std::string& content);

// A file that exists for the lifetime of the object.
class ScopedFile {
  public:
    ScopedFile(std::string path, const std::string& content);
    ~ScopedFile();
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace testing_support
