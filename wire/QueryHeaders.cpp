#include "wire/QueryHeaders.h"

std::optional<int> ParseRolloutBucket(const std::string& text) {
    std::size_t digits = 0;
    int number = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + (text[digits] - '0');
        ++digits;
    }
    const std::string rest = text.substr(digits);
    if (digits == 0 || number >= kRolloutBuckets ||
        !(rest.empty() || rest == "\n" || rest == "\r\n")) {
        return std::nullopt;
    }
    return number;
}
