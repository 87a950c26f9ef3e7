#include "wire/Version.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<std::string> Components(const std::string& version) {
    std::vector<std::string> components;
    std::string::size_type start = 0;
    for (;;) {
        const auto dot = version.find('.', start);
        components.push_back(version.substr(start, dot - start));
        if (dot == std::string::npos) {
            return components;
        }
        start = dot + 1;
    }
}

}  // namespace

bool VersionInsidePrefix(const std::string& version, const std::string& prefix) {
    if (prefix.empty()) {
        return true;
    }
    std::vector<std::string> wanted = Components(prefix);
    // "2.0." names the components 2 and 0; the empty one after its dot asks
    // for nothing.
    if (wanted.back().empty()) {
        wanted.pop_back();
    }
    const std::vector<std::string> components = Components(version);
    if (wanted.size() > components.size()) {
        return false;
    }
    return std::equal(wanted.begin(), wanted.end(), components.begin());
}

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of any length, without converting them.
int CompareNumbers(std::string a, std::string b) {
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = Components(a);
    const std::vector<std::string> right = Components(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing component counts as 0: 2.0 is 2.0.0.
        const std::string x = i < left.size() ? left[i] : "0";
        const std::string y = i < right.size() ? right[i] : "0";
        const int order = AllDigits(x) && AllDigits(y) ? CompareNumbers(x, y) : x.compare(y);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}
