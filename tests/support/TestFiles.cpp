/*
 * Gives tests unique names, file reading and writing, paths to the test clients, and files and
 * folders that vanish with their objects. Scoped folders are created beside the test executable,
 * and the client paths start from the same directory. ReadTree and ReadClientFiles turn a folder
 * into a map from relative name to content, so that two states of it can be compared directly.
 */
#include "support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Module.h"
#include "platform/Path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testing_support {

namespace {

unsigned long CurrentProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

// Empty folders leave no trace in the map, and a folder that does not exist makes the iterator
// throw.
std::map<std::string, std::string> ReadTree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).generic_string()] =
                ReadTextFile(entry.path().string());
        }
    }
    return files;
}

std::map<std::string, std::string> ReadClientFiles(const std::string& folder) {
    auto files = ReadTree(folder);
    // The first three names match at the top level only, so "bin/update.ini" stays. The last test
    // is for a prefix: "autoupdate.work/a" and "autoupdate.work2/b" both go.
    std::erase_if(files, [](const auto& file) {
        return file.first == "update.ini" || file.first == "autoupdate.files" ||
               file.first == "autoupdate.rollout" || file.first.rfind("autoupdate.work", 0) == 0;
    });
    return files;
}

std::string UniqueName(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    // The process id separates test programs running side by side, the atomic counter the calls
    // within one. Process 812 turns "log" into "log-812-1", then "log-812-2".
    return stem + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
}

std::string ExecutableDirectory() {
    return platform::DirectoryPart(platform::GetModuleFilePath());
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory + platform::kPathSeparator + name;
}

std::string ToUpper(std::string text) {
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, hence the cast for bytes above
        // 0x7F.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string WithNul(const std::string& before, const std::string& after) {
    // The length is given because a "\0" literal would be read as an empty text. "ab" and "c" make
    // four bytes.
    return before + std::string(1, '\0') + after;
}

std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each platform. The
        // top byte is used because the low bits repeat after short periods; seed 0 gives 0x3C
        // first.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

void WriteTextFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    // Catches a failed open too, as the stream then stays in its failed state.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string LongPath(const std::string& path) {
#ifdef _WIN32
    // Only where needed: the \\?\ form takes no "/" and no "..".
    constexpr std::size_t kMaxPath = 260;
    // The limit includes the closing NUL, so 259 characters still fit. Paths without a drive
    // letter are returned unchanged.
    if (path.size() >= kMaxPath && path[1] == ':') {
        std::string extended = "\\\\?\\" + std::filesystem::path(path).lexically_normal().string();
        std::replace(extended.begin(), extended.end(), '/', '\\');
        return extended;
    }
#endif
    return path;
}

// A file that is missing or cannot be opened reads as an empty string, without an error.
std::string ReadTextFile(const std::string& path) {
    std::ifstream file(LongPath(path), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string TestClientPath(const std::string& variant) {
    // The test binaries live in tests/<binary>/, the clients in
    // tests/programs/testclient/<variant>/.
    return JoinPath(ExecutableDirectory(),
                    JoinPath(JoinPath(JoinPath(JoinPath("..", "programs"), "testclient"), variant),
                             "MarlowBridge.exe"));
}

std::string RunnableTestClient() {
#ifdef _WIN32
    return TestClientPath("v1");
#else
    return TestClientPath("native");
#endif
}

std::string RunnableTestClient(const std::string& behaviour) {
#ifdef _WIN32
    return TestClientPath("v2-" + behaviour);
#else
    return TestClientPath("native-" + behaviour);
#endif
}

ScopedDirectory::ScopedDirectory(const std::string& name)
    : path_(JoinPath(ExecutableDirectory(), UniqueName(name))) {
    std::filesystem::create_directories(path_);
}

ScopedDirectory::~ScopedDirectory() {
    std::error_code ignored;
#ifdef _WIN32
    // Whatever the test left in it, paths beyond MAX_PATH included.
    const std::filesystem::path root = "\\\\?\\" + path_;
#else
    const std::filesystem::path root = path_;
#endif
    // The root comes first: without access to it the walk below could not begin.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // Entries made read-only would block the removal, so each is made writable first. The
    // error_code overloads keep file system errors from throwing out of the destructor.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Kept apart from the loop's own error, so that one entry whose permissions cannot be
        // changed does not end the walk.
        std::error_code unchanged;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, unchanged);
    }
    std::filesystem::remove_all(root, ignored);
}

// Lets tests write "a/b" on both systems. It builds the path and creates nothing.
std::string ScopedDirectory::operator/(const std::string& relative) const {
    std::string path = path_ + platform::kPathSeparator;
    for (char c : relative) {
        path += c == '/' ? platform::kPathSeparator : c;
    }
    return path;
}

// The parent folder must exist. A file already there is overwritten, and is deleted with the
// object.
ScopedFile::ScopedFile(std::string path, const std::string& content) : path_(std::move(path)) {
    WriteTextFile(path_, content);
}

ScopedFile::~ScopedFile() {
    // The result is ignored, so a test may delete the file itself.
    std::remove(path_.c_str());
}

}  // namespace testing_support
