#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace update_service {

// One who may sign in to the console: a name, and the SHA-256 of the token
// that signs them in, so that the file holds no token itself.
struct ConsoleUser {
    std::string name;
    std::string tokenDigest;  // 64 lowercase hex digits
};

// "NAME SHA256" lines ("#" starts a comment) as users; nullopt, with the
// line at fault in problem, when one is neither.
std::optional<std::vector<ConsoleUser>> ParseConsoleUsers(const std::string& text,
                                                          std::string& problem);

// The value of the cookie name in a Cookie header; empty when it has none.
std::string CookieValue(const std::string& header, const std::string& name);

// The fields of an HTML form as a browser posts it
// (application/x-www-form-urlencoded), decoded; of a name given twice, the
// first.
std::map<std::string, std::string> DecodeForm(const std::string& body);

// Who may sign in to the console: whoever holds the status token, to look
// (and to change rollouts only when the vendor says so), and the named
// users, who may change them.
class ConsoleAccess {
public:
    // The name that the status token signs in as.
    static constexpr char kStatusTokenUser[] = "status-token";

    ConsoleAccess(std::string statusToken, std::vector<ConsoleUser> users,
                  bool statusTokenChanges = false)
        : statusToken_(std::move(statusToken)),
          users_(std::move(users)),
          statusTokenChanges_(statusTokenChanges) {}

    // Whether anyone may sign in; without, the console is not served.
    bool Open() const { return !statusToken_.empty() || !users_.empty(); }
    // The user that token signs in, compared in constant time.
    std::optional<std::string> UserOf(const std::string& token) const;
    // Whether user may still sign in: a session of one who may not ends.
    bool Knows(const std::string& user) const;
    // Whether user may halt, resume and set percentages.
    bool MayChange(const std::string& user) const {
        return user != kStatusTokenUser || statusTokenChanges_;
    }

    // The token a session's forms carry, which a page of another origin
    // cannot know.
    static std::string FormTokenOf(const std::string& sessionKey);

private:
    std::string statusToken_;
    std::vector<ConsoleUser> users_;
    bool statusTokenChanges_;
};

}  // namespace update_service
