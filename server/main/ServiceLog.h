#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace update_service {

// Seconds since 1970 by the service's clock, which answers and reports are
// judged by.
std::int64_t Now();

// A moment as the log shows it: local time to the millisecond.
std::string Timestamp(std::chrono::system_clock::time_point moment);

// The service's log on standard output, shared by the server's threads and
// the catalogue's watcher: a line is written whole, never mixed with another.
class ServiceLog {
public:
    // A line as it stands.
    void Write(const std::string& line);
    // A line about the service itself, stamped with the time now.
    void Event(const std::string& text);

private:
    std::mutex mutex_;
};

}  // namespace update_service
