#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace testing_support {

// stem followed by this process's id and a number it has not used before:
// a name that no other test, nor another run of this one, uses at the same time.
std::string UniqueName(const std::string& stem);

// The directory of the running test executable, where the updater looks for
// its own files.
std::string ExecutableDirectory();

// path joined with name by the system's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

// ASCII letters in upper case.
std::string ToUpper(std::string text);
// before, a NUL byte, after: a text that C functions read only up to the NUL.
std::string WithNul(const std::string& before, const std::string& after);

// size bytes that no compressor can shrink, the same for the same seed.
std::string NoiseBytes(std::size_t size, std::uint32_t seed);

void WriteTextFile(const std::string& path, const std::string& content);
std::string ReadTextFile(const std::string& path);
// Every file below folder, by its "/"-separated name relative to it, with
// its content.
std::map<std::string, std::string> ReadTree(const std::string& folder);
// The same without the updater's records and work folders: the install
// directory as the client and the user see it (kept files included).
std::map<std::string, std::string> ReadClientFiles(const std::string& folder);

// path in the \\?\ form on Windows when it is beyond MAX_PATH; else as it is.
std::string LongPath(const std::string& path);

// Where the test client variants (MarlowBridge.exe) were built: "v1" (1.0.0),
// "v2" (2.0.0), "english-only", "empty", "no-version", and natively "native".
std::string TestClientPath(const std::string& variant);

// The test client that this build can run: the Windows one (1.0.0) under
// Wine, the native one natively.
std::string RunnableTestClient();
// The same with a behaviour, "crash" or "linger": the Windows variant of
// 2.0.0 under Wine, the native one natively.
std::string RunnableTestClient(const std::string& behaviour);

// A folder of the test's own beside the test executable, under a unique
// name made from name, removed with the object.
class ScopedDirectory {
public:
    explicit ScopedDirectory(const std::string& name);
    ~ScopedDirectory();
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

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
