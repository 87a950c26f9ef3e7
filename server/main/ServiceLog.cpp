#include "server/main/ServiceLog.h"

#include <cstdio>
#include <ctime>
#include <iostream>

namespace update_service {

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string Timestamp(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count() %
        1000;
    // localtime_r: localtime looks at the time zone file again on every call.
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    char withMillis[40];
    std::snprintf(withMillis, sizeof(withMillis), "%s.%03lld", text,
                  static_cast<long long>(millis));
    return withMillis;
}

void ServiceLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cout << line << std::endl;
}

void ServiceLog::Event(const std::string& text) {
    // Built before the lock, which every request's line takes too.
    Write(Timestamp(std::chrono::system_clock::now()) + " " + text);
}

}  // namespace update_service
