#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace update_service {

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
    // minReports outcome reports about it name a failed package.
    struct HaltRule {
        double failedPercent = 0;
        std::int64_t minReports = 0;

        bool Exceeded(std::int64_t reports, std::int64_t failed) const;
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
//                  "halt_when": {"failed_percent": 5, "min_reports": 50}},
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
