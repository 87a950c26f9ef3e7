/*
 * Works out which user a token or a session's user name stands for, and decodes what a browser
 * sends in its cookie header and form posts. The users' text is parsed whole into names and
 * digests, which a ConsoleAccess then holds. A token given at sign-in is hashed and matched
 * against those digests by UserOf, while Knows looks a user up by name alone. The const methods
 * only read what the constructor stored.
 */
#include "server/console/ConsoleAccess.h"

#include <algorithm>
#include <sstream>

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "wire/SignedForm.h"

namespace update_service {

namespace {

constexpr std::size_t kDigestBytes = 32;

// Decodes in one pass, so what an escape yields is not decoded again: "%2541" becomes "%41". A '%'
// without two hex digits after it is kept as it stands.
std::string FormDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            decoded +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string Sha256Of(const std::string& text) {
    return Sha256Hex(text.data(), text.size());
}

}  // namespace

std::optional<std::vector<ConsoleUser>> ParseConsoleUsers(const std::string& text,
                                                          std::string& problem) {
    std::vector<ConsoleUser> users;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Without a '#', find gives npos and substr keeps the whole line. A blank or comment-only
        // line yields no name and is skipped, but still counts in number, so a problem names the
        // line as an editor shows it.
        const auto comment = line.find('#');
        std::istringstream fields(line.substr(0, comment));
        ConsoleUser user;
        std::string extra;
        if (!(fields >> user.name)) {
            continue;
        }
        if (!(fields >> user.tokenDigest) || (fields >> extra) ||
            !IsLowercaseHex(user.tokenDigest, kDigestBytes)) {
            problem = "line " + std::to_string(number) +
                      " is not a name and the SHA-256 of its token in lowercase hex";
            return std::nullopt;
        }
        users.push_back(std::move(user));
    }
    return users;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string pair = header.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        const auto equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 &&
            equals == name.size()) {
            return pair.substr(equals + 1);
        }
        start = end + 1;
    }
    return {};
}

std::map<std::string, std::string> DecodeForm(const std::string& body) {
    std::map<std::string, std::string> fields;
    // Decoding comes after the split into fields, so an encoded "%26" or "%3D" ends up as a
    // character of the value instead of dividing it.
    for (const auto& [name, value] : FormFields(body)) {
        fields.emplace(FormDecoded(name), FormDecoded(value));
    }
    return fields;
}

std::optional<std::string> ConsoleAccess::UserOf(const std::string& token) const {
    if (token.empty()) {
        return std::nullopt;
    }
    // Every candidate is compared, so the time taken tells nothing of which.
    std::optional<std::string> user;
    if (!statusToken_.empty() && EqualInConstantTime(statusToken_, token)) {
        user = kStatusTokenUser;
    }
    const std::string digest = Sha256Of(token);
    for (const ConsoleUser& candidate : users_) {
        // The comparison stands before !user because && would otherwise skip it once a user is
        // found.
        if (EqualInConstantTime(candidate.tokenDigest, digest) && !user) {
            user = candidate.name;
        }
    }
    return user;
}

bool ConsoleAccess::Knows(const std::string& user) const {
    if (user == kStatusTokenUser) {
        return !statusToken_.empty();
    }
    return std::any_of(users_.begin(), users_.end(),
                       [&](const ConsoleUser& known) { return known.name == user; });
}

std::string ConsoleAccess::FormTokenOf(const std::string& sessionKey) {
    // Derived from the session's key alone, so it needs no storing and comes out the same for
    // every page of that session.
    return Sha256Of("console form " + sessionKey);
}

}  // namespace update_service
