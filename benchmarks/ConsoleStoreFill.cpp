// A store as a busy vendor's looks after a fortnight, for the console's
// benchmark: 100 releases, one every few hours, each reported on by the
// fleet for three days after it began (a million reports in all, from
// 100,000 installations that move from release to release), with the
// offers of each hour; and the catalogue that lists them. Each report comes
// with a ticket, as with signed answers.
//
//   console-store-fill STORE CATALOGUE [REPORTS]   STORE: a SQLite file, or
//                                                  postgres:CONNINFO
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "server/store/OutcomeStore.h"

namespace {

constexpr int kReleases = 100;
constexpr std::int64_t kInstallations = 100000;
constexpr std::int64_t kFortnight = 14 * 24 * 3600;
constexpr std::int64_t kReportedFor = 3 * 24 * 3600;

std::string Version(int release) {
    return "3." + std::to_string(release) + ".0";
}

// What became of one package, about one in ten a failure, a fallback or a
// revert.
update_service::ReceivedReport::Package Outcome(std::int64_t n) {
    switch (n % 50) {
        case 0:
        case 1:
            return {"client_1.zip", "failed", "download"};
        case 2:
            return {"client_1.zip", "failed", "space"};
        case 3:
            return {"client_1.zip", "delta-fell-back", ""};
        case 4:
            return {"client_1.zip", "reverted", "crash-c0000005"};
        case 5:
        case 6:
            return {"client_1.zip", "cancelled", ""};
        default:
            return {"client_1.zip", n % 3 == 0 ? "delta-applied" : "installed", ""};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: console-store-fill STORE CATALOGUE [REPORTS]\n");
        return 2;
    }
    const std::int64_t reports = argc > 3 ? std::stoll(argv[3]) : 1000000;
    std::string problem;
    const std::string place = argv[1];
    const std::string postgres = "postgres:";
    const auto store =
        place.rfind(postgres, 0) == 0
            ? update_service::OpenPostgresStore(place.substr(postgres.size()), problem)
            : update_service::OpenSqliteStore(place, problem);
    if (!store) {
        std::fprintf(stderr, "console-store-fill: %s\n", problem.c_str());
        return 1;
    }
    const std::int64_t now = std::time(nullptr);
    const std::int64_t first = now - kFortnight;
    const std::int64_t step = (kFortnight - kReportedFor) / kReleases;
    for (std::int64_t n = 0; n < reports; ++n) {
        const int release = static_cast<int>(n * kReleases / reports);
        const std::int64_t begun = first + release * step;
        update_service::ReceivedReport report;
        report.fromVersion = release == 0 ? "2.9.0" : Version(release - 1);
        report.toVersion = Version(release);
        report.packages = {Outcome(n)};
        report.deltaBytesSaved = report.packages[0].outcome == "delta-applied" ? 40u << 20 : 0;
        char installation[33];
        std::snprintf(installation, sizeof(installation), "%032llx",
                      static_cast<unsigned long long>(n % kInstallations));
        report.identity.installation = installation;  // as the updater's ids are
        const std::int64_t received = begun + (n * 7919) % kReportedFor;
        // Shaped as the service's: when, 16 random bytes and a MAC, in hex.
        char ticket[80];
        std::snprintf(ticket, sizeof(ticket), "%lld-%032llx-%032llx",
                      static_cast<long long>(received), static_cast<unsigned long long>(n),
                      static_cast<unsigned long long>(n * 2654435761u));
        report.identity.ticket = ticket;
        if (!store->Add(report, received, problem)) {
            std::fprintf(stderr, "console-store-fill: %s\n", problem.c_str());
            return 1;
        }
    }
    for (int release = 0; release < kReleases; ++release) {
        for (std::int64_t at = first + release * step; at < first + release * step + kReportedFor;
             at += update_service::kHour) {
            store->AddOffers({{Version(release), reports / kReleases / 60}}, at, problem);
        }
    }
    std::ofstream catalogue(argv[2]);
    catalogue << "{\"releases\": [";
    for (int release = kReleases - 1; release >= 0; --release) {
        catalogue << "{\"version\": \"" << Version(release)
                  << "\", \"default\": [\"client_1.zip\"], \"rollout\": {\"percent\": "
                  << (release == kReleases - 1 ? 50 : 100) << "}}" << (release > 0 ? ", " : "");
    }
    catalogue << "]}\n";
    return catalogue ? 0 : 1;
}
