// What a browser, or anyone, sends the console: a Cookie header, a posted
// form and the text it shows; and the vendor's file of console users. The
// input's parts are separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/console/ConsoleAccess.h"
#include "server/console/ConsolePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts(1);
    for (const char c : input) {
        if (c == '\0') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    parts.resize(3);
    const std::string cookie = update_service::CookieValue(parts[0], "__Host-autoupdate-console");
    if (parts[0].find(cookie) == std::string::npos) {
        std::abort();  // a cookie's value is a part of its header
    }
    for (const auto& [name, value] : update_service::DecodeForm(parts[1])) {
        if (name.size() > parts[1].size() || value.size() > parts[1].size()) {
            std::abort();  // decoding never lengthens
        }
    }
    const std::string shown = update_service::EscapeHtml(parts[1]);
    if (shown.find_first_of("<>\"'") != std::string::npos) {
        std::abort();
    }
    std::string problem;
    update_service::ParseConsoleUsers(parts[2], problem);
    return 0;
}
