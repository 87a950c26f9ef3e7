/*
 * Polls the catalogue file from a thread of its own and reloads the service when the file's stamp
 * changes or SIGHUP came. The handler only sets a flag, which Watch takes on its next look. The
 * destructor sets stopping_ before it joins, or the loop would not end.
 */
#include "server/main/CatalogueWatcher.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

namespace update_service {

namespace {

constexpr auto kLook = std::chrono::milliseconds(200);

// Set by the signal handler, taken by the watcher.
std::atomic<bool> reloadAsked{false};

void AskReload(int) {
    reloadAsked = true;
}

// What tells one version of the catalogue file from the next.
std::pair<std::filesystem::file_time_type, std::uintmax_t> CatalogueStamp(const std::string& path) {
    // The error_code forms do not throw, so a file missing for a moment just yields another stamp.
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    return {error ? std::filesystem::file_time_type() : time,
            std::filesystem::file_size(path, error)};
}

}  // namespace

void CatalogueWatcher::CatchReloadSignal() {
    std::signal(SIGHUP, AskReload);
}

CatalogueWatcher::CatalogueWatcher(LiveService& service, std::string path, ServiceLog& log,
                                   std::function<void()> alsoReload)
    : service_(service),
      path_(std::move(path)),
      log_(log),
      alsoReload_(std::move(alsoReload)),
      thread_([this] { Watch(); }) {}

CatalogueWatcher::~CatalogueWatcher() {
    stopping_ = true;
    thread_.join();
}

void CatalogueWatcher::Watch() {
    auto seen = CatalogueStamp(path_);
    while (!stopping_) {
        std::this_thread::sleep_for(kLook);
        const auto stamp = CatalogueStamp(path_);
        // The exchange comes first, so signals arriving between two looks merge into one reload.
        if (!reloadAsked.exchange(false) && stamp == seen) {
            continue;
        }
        // Noted before loading: a write during Load still shows as a change, and a refused file is
        // not retried on every look.
        seen = stamp;
        const auto problem = service_.Load();
        log_.Event(std::string("catalogue ") +
                   (problem ? "refused, the one in force stays: " + *problem : "reloaded"));
        alsoReload_();
    }
}

}  // namespace update_service
