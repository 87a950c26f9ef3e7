#include "record/RunLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace {

std::string LocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    // The calendar time stops at whole seconds, so the rest comes from the clock value: 12345 ms
    // leaves 345.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char withMillis[48] = {};
    std::snprintf(withMillis, sizeof(withMillis), "%s.%03d", text, static_cast<int>(millis));
    return withMillis;
}

}  // namespace

void RunLog::Open(const std::string& installDir) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = installDir + platform::kPathSeparator + kFileName;
    const platform::FilePath log = platform::PathFromAnsi(path_);
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    // The size is checked only here, so a log may outgrow the limit until the next Open. If the
    // rename fails, writing goes on in the old file.
    if (!error && size >= kMaxBytes) {
        std::filesystem::rename(log, platform::PathFromAnsi(path_ + ".1"), error);
    }
}

void RunLog::Write(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) {
        return;
    }
    const std::string line =
        LocalTime() + " " +
        platform::ConvertCodePage(text, platform::CodePage::Ansi, platform::CodePage::Utf8) + "\n";
    std::ofstream file(platform::PathFromAnsi(path_), std::ios::binary | std::ios::app);
    file << line;
}

std::string RunLog::Seconds(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", std::chrono::duration<double>(elapsed).count());
    return text;
}
