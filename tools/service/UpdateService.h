#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the reference update service answers, apart from HTTP: the release
// catalogue, the credentials, and the checked update query. Nothing here
// reads a file or the clock, so all of it runs in tests and fuzzers.
namespace update_service {

// The releases: the latest version, a notice sent instead of packages when
// it is not empty, and the packages offered to each installed version; a
// version the catalogue does not name gets the default list. 1.101 is the
// version of an install without a client. For some versions, a chain of
// delta packages leads to the latest release as well; an updater that
// applies deltas gets it when it is smaller than the full packages (sizes
// by file name, which the service reads from the files).
struct Catalogue {
    std::string latestVersion;
    std::string notice;
    std::map<std::string, std::vector<std::string>> packages;
    std::vector<std::string> defaultPackages;
    std::map<std::string, std::vector<std::string>> deltas;
    std::map<std::string, std::uint64_t> sizes;
};

// nullopt, with the reason in problem, when json does not have the shape
// {"latest_version": "..", "notice": "..", "packages": {"VERSION": ["FILE", ..]},
// "default": ["FILE", ..], "deltas": {"VERSION": ["FILE", ..]}}.
std::optional<Catalogue> ParseCatalogue(const std::string& json, std::string& problem);

// Every package file the catalogue names, once.
std::vector<std::string> PackageFiles(const Catalogue& catalogue);

// "APPKEY SECRET" lines ("#" starts a comment) as appkey -> secret.
std::map<std::string, std::string> ParseCredentials(const std::string& text);

// The form fields in the order they came, unescaped as the updater sends them.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);

// Whether the two texts are equal, in a time that does not depend on where
// they differ: the signature of a query is compared with it.
bool EqualInConstantTime(const std::string& expected, const std::string& given);

// The service's answer: JSON {"code", "ts", "msg"?, "data"?} and, for the
// service's log, why it was refused (empty when it was not).
struct Outcome {
    int code = 0;
    std::string reason;
    std::string answer;
};

class UpdateService {
public:
    UpdateService(Catalogue catalogue, std::map<std::string, std::string> keys,
                  std::int64_t clockWindow, std::string packageBaseUrl);

    // The clock answer at now (seconds since 1970).
    Outcome Clock(std::int64_t now) const;
    // The answer to an update query's body: its signature checked with the
    // appkey's secret, its client and clock checked, then the catalogue's
    // instruction for the version it names; deltas only when acceptsDeltas
    // (the query said that its updater applies them).
    Outcome Update(const std::string& body, std::int64_t now, bool acceptsDeltas) const;

private:
    const std::vector<std::string>& PackagesFor(const std::string& version,
                                                bool acceptsDeltas) const;
    std::uint64_t SizeOf(const std::vector<std::string>& files) const;

    Catalogue catalogue_;
    std::map<std::string, std::string> keys_;
    std::int64_t clockWindow_;
    std::string packageBaseUrl_;
};

}  // namespace update_service
