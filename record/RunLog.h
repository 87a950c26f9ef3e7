#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// autoupdate.log in the install directory: what a run did, for the vendor's
// support. One line per event, UTF-8, each with the local time; at 1 MiB the
// log moves to autoupdate.log.1. It never holds a credential, the signature,
// the launch token or one of its fields. A log that cannot be written
// changes nothing about the run.
class RunLog {
public:
    static constexpr char kFileName[] = "autoupdate.log";
    static constexpr std::uint64_t kMaxBytes = 1 << 20;

    // Writes nowhere until opened.
    RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Appends to the log of the install directory installDir (ANSI).
    void Open(const std::string& installDir);
    bool IsOpen() const { return !path_.empty(); }

    // Appends one line; text in the ANSI code page, like every text of the run.
    void Write(const std::string& text) const;

    // How long something took, as the log tells it: "12.3 s".
    static std::string Seconds(std::chrono::steady_clock::duration elapsed);

private:
    // The worker writes, then the download thread while the worker waits
    // for it; the lock keeps a line whole should that ever overlap.
    mutable std::mutex mutex_;
    std::string path_;
};
