#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace update_service {

// Unless a halt rule says otherwise, the networks that its failing
// installations must come from: more than one holder of a copy of the
// updater's settings is likely to have, fewer than a real fleet's failure
// reaches.
inline constexpr std::int64_t kDefaultMinNetworks = 5;

// The installations that reported about a release, each once however often
// it reported (a report without an installation's id as one of its own),
// and those among them that reported a failure; and the same per network
// that they reported from (an IPv4 /24, an IPv6 /48): how many networks,
// how many of them with a failing installation, and the sum over the
// networks of each one's failing share.
struct InstallationCounts {
    std::int64_t reports = 0;
    std::int64_t failed = 0;
    std::int64_t networks = 0;
    std::int64_t failingNetworks = 0;
    double failingShareSum = 0;
};

// A release reaches the installations whose place in staged rollouts (0 to
// 999, which the updater sends) lies below percent × 10, from the start of
// each wave on; an installation that sends no place only at 100 %. While
// halted it reaches nobody new.
struct Rollout {
    struct Wave {
        std::int64_t from = 0;  // seconds since 1970, UTC
        double percent = 0;
    };
    // Halt the release by itself when more than failedPercent of at least
    // minReports installations that reported about it name a failed
    // package. By network, the percentage is each network's own failing
    // share, averaged over the networks, and the failing installations must
    // come from at least minNetworks networks: one network can neither halt
    // a release nor keep it from halting. Otherwise every installation
    // weighs the same, for a fleet that reports from one address.
    struct HaltRule {
        double failedPercent = 0;
        std::int64_t minReports = 0;
        std::int64_t minNetworks = kDefaultMinNetworks;
        bool byNetwork = true;

        // The failing percentage as the rule reckons it.
        double FailingPercent(const InstallationCounts& counts) const;
        bool Exceeded(const InstallationCounts& counts) const;
    };
    std::vector<Wave> waves;  // from the earliest; a plain percentage is one wave
    bool halted = false;
    std::optional<HaltRule> haltWhen;

    // The percentage of the last wave begun by now; 0 before the first.
    double PercentAt(std::int64_t now) const;
    bool Reaches(std::optional<int> bucket, std::int64_t now) const;
};

// One release: the packages offered to each installed version (a version
// not named gets the default list; 1.101 is the version of an install
// without a client) and, for some versions, a chain of delta packages. Its
// signed manifest, when it names one, is a file beside its packages.
struct Release {
    std::string version;
    std::map<std::string, std::vector<std::string>> packages;
    std::vector<std::string> defaultPackages;
    std::map<std::string, std::vector<std::string>> deltas;
    Rollout rollout;
    std::string manifest;
};

// The releases, newest first, and a notice sent instead of packages when it
// is not empty. The sizes of the package files, by name, are the service's
// to fill in: it chooses a delta chain only when it is smaller.
struct Catalogue {
    std::string notice;
    std::vector<Release> releases;
    std::map<std::string, std::uint64_t> sizes;
    // The SHA-256 of each release's manifest, by the manifest's file name,
    // likewise the service's to fill in.
    std::map<std::string, std::string> manifestDigests;
};

// nullopt, with the reason in problem, unless json is a catalogue:
//   {"notice": "..", "releases": [{"version": "2.1.0",
//       "packages": {"VERSION": ["FILE", ..]}, "default": ["FILE", ..],
//       "deltas": {"VERSION": ["FILE", ..]},
//       "rollout": {"percent": 50} or {"waves": [{"from": "2026-12-20T08:00:00Z",
//                  "percent": 10}, ..]}, either with "halted": true, and with
//                  "halt_when": {"failed_percent": 5, "min_reports": 50,
//                               "min_networks": 5} or {.., "by_network": false}},
//       "manifest": "FILE"}, ..]}
// or the form of one release for everyone:
//   {"latest_version": "2.0.0", "notice": "..", "packages": {..},
//    "default": [..], "deltas": {..}}
// A release without "rollout" reaches everyone. Percentages are numbers
// from 0 to 100; waves begin in order and never take a release away.
std::optional<Catalogue> ParseCatalogue(const std::string& json, std::string& problem);

// Every package file the catalogue names, once.
std::vector<std::string> PackageFiles(const Catalogue& catalogue);

}  // namespace update_service
