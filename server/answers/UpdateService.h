#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/catalogue/Catalogue.h"
#include "wire/ReportForm.h"

// What the reference update service answers, apart from HTTP: the
// credentials, and the checked update query answered from the catalogue. Nothing here
// reads a file or the clock, so all of it runs in tests and fuzzers.
namespace update_service {

// "APPKEY SECRET" lines ("#" starts a comment) as appkey -> secret.
std::map<std::string, std::string> ParseCredentials(const std::string& text);

// The service's answer: JSON {"code", "ts", "msg"?, "data"?} and, for the
// service's log, why it was refused (empty when it was not).
struct Outcome {
    int code = 0;
    std::string reason;
    std::string answer;
    // The release the answer offers; empty when it offers none.
    std::string offered;
    // The signed manifest of the release the answer is made from, as the
    // manifest header names it ("URL SHA256"); empty for none.
    std::string manifest;
};

// What an update query's headers say about its updater.
struct QueryTraits {
    // It applies delta packages.
    bool acceptsDeltas = false;
    // Its place in staged rollouts; none from updaters that send none.
    std::optional<int> bucket;
    // The organisation's version pin, such as "2.0."; empty for none.
    std::string versionPrefix;
};

// What an outcome report says; what the deltas it applied saved against the
// whole packages, as the service reckons it from its catalogue
// (DeltaBytesSaved); and the network it came from (ReportingNetwork), where
// its installation is counted when it first reports about a release.
struct ReceivedReport : ReportFormContent {
    std::uint64_t deltaBytesSaved = 0;
    std::string network{};
};

class UpdateService {
public:
    UpdateService(Catalogue catalogue, std::map<std::string, std::string> keys,
                  std::int64_t clockWindow, std::string packageBaseUrl);

    // The clock answer at now (seconds since 1970).
    Outcome Clock(std::int64_t now) const;
    // The answer to an update query's body: its signature checked with the
    // appkey's secret, its client and clock checked, then the newest release
    // inside the pin that reaches the updater's place, with the packages for
    // the version it names. A release older than that version is never
    // offered: then, as when none reaches it, there is nothing to fetch.
    Outcome Update(const std::string& body, std::int64_t now, const QueryTraits& traits) const;
    // An outcome report's body, checked as a query's is (signature, client,
    // clock), then read into report; a report that does not read as one is
    // refused too.
    Outcome Report(const std::string& body, std::int64_t now, ReceivedReport& report) const;
    // The bytes that report's deltas saved: the whole packages' size less
    // the delta chain's, when the chain applied without falling back.
    std::uint64_t DeltaBytesSaved(const ReceivedReport& report) const;

private:
    std::optional<Outcome> CheckSigned(const std::string& body, std::int64_t now,
                                       std::map<std::string, std::string>& fields) const;
    const Release* ReleaseFor(const QueryTraits& traits, std::int64_t now) const;
    const std::vector<std::string>& PackagesFor(const Release& release, const std::string& version,
                                                bool acceptsDeltas) const;
    std::uint64_t SizeOf(const std::vector<std::string>& files) const;

    Catalogue catalogue_;
    std::map<std::string, std::string> keys_;
    std::int64_t clockWindow_;
    std::string packageBaseUrl_;
};

}  // namespace update_service
