#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/answers/UpdateService.h"
#include "server/store/GroupCommit.h"
#include "wire/PackageReport.h"

namespace update_service {

// The counts that are not outcomes: offers, and the bytes that deltas saved.
inline constexpr char kOffersCount[] = "offers";
inline constexpr char kDeltaBytesSaved[] = "delta-bytes-saved";
// An hour as the counts keep it: its first second.
inline constexpr std::int64_t kHour = 3600;
inline std::int64_t HourOf(std::int64_t at) {
    return at - at % kHour;
}
// The counts of failed packages by reason ("failed:space"), and of the
// installations that reported a failed package for the reason, each once
// ("installations-failed:space"); a failure without a reason is "other".
inline constexpr char kFailedPrefix[] = "failed:";
inline constexpr char kFailingInstallationsPrefix[] = "installations-failed:";
// Why Add did not keep a report: its ticket counted already.
inline constexpr char kTicketUsed[] = "the report's ticket was used before";

// A release manager's word on a release's rollout, laid over the
// catalogue's: a halt, or a resume that ends any halt (the catalogue's or
// the service's own), and a percentage; each with when and by whom. The
// catalogue file stays the vendor's.
struct RolloutOverride {
    enum class Halt { None, Halted, Resumed };
    Halt halt = Halt::None;
    std::optional<double> percent;
    std::int64_t at = 0;  // seconds since 1970, of the last change
    std::string by;
};

// A halt that the service decided by itself: why, and when (seconds since
// 1970).
struct SelfHalt {
    std::string why;
    std::int64_t at = 0;
};

// Where the service keeps the outcome reports it receives; every method is
// safe from any number of request threads at once.
class OutcomeStore {
public:
    virtual ~OutcomeStore() = default;

    // The installations that reported about a release, in all and per
    // network, as the halt rule reads them.
    using ReportCount = InstallationCounts;

    // Keeps the report as received at (seconds since 1970); false, with the
    // reason in problem, when it could not. A report whose ticket was taken
    // before is not kept: problem is then kTicketUsed. When the report
    // changed its release's counts, after holds them as the report left
    // them, read in the same transaction; else after stays empty.
    virtual bool Add(const ReceivedReport& report, std::int64_t received, std::string& problem,
                     std::optional<ReportCount>& after) = 0;
    bool Add(const ReceivedReport& report, std::int64_t received, std::string& problem) {
        std::optional<ReportCount> after;
        return Add(report, received, problem, after);
    }

    // Per release offered, the number of packages reported per outcome, per
    // "failed:REASON" for the failures, the installations per
    // "installations-failed:REASON", and kDeltaBytesSaved; kept as the
    // reports arrive, so never counted over all of them.
    using Tally = std::map<std::string, std::map<std::string, std::int64_t>>;
    virtual Tally Count(std::string& problem) = 0;
    // The same counts, and kOffersCount, per release and hour, from the hour
    // of since on: release -> hour -> name -> count.
    using HourlyTally =
        std::map<std::string, std::map<std::int64_t, std::map<std::string, std::int64_t>>>;
    virtual HourlyTally CountByHour(std::int64_t since, std::string& problem) = 0;
    // The installations on each version now, as their last report with an
    // installation's id left them: the release when it installed whole,
    // else the version it came from.
    virtual std::map<std::string, std::int64_t> Fleet(std::string& problem) = 0;

    virtual ReportCount CountReports(const std::string& release, std::string& problem) = 0;

    // Halts that the service decided by itself, kept for its restarts and
    // its other instances: the first halt of a release stays.
    virtual bool Halt(const std::string& release, std::int64_t at, const std::string& why,
                      std::string& problem) = 0;
    // Release -> why and when it was halted.
    virtual std::map<std::string, SelfHalt> Halts(std::string& problem) = 0;

    // Replaces the override of release.
    virtual bool SetOverride(const std::string& release, const RolloutOverride& value,
                             std::string& problem) = 0;
    // Release -> its override.
    virtual std::map<std::string, RolloutOverride> Overrides(std::string& problem) = 0;

    // Adds to the number of times each release was offered, in the hour of
    // at.
    virtual bool AddOffers(const std::map<std::string, std::int64_t>& offers, std::int64_t at,
                           std::string& problem) = 0;
    virtual std::map<std::string, std::int64_t> Offers(std::string& problem) = 0;

    // The console's sessions, by a key that the store keeps only a digest
    // of: a session begun for user at now, which ends at expires (seconds
    // since 1970) or when ended. Those that ended by now are forgotten.
    virtual bool AddSession(const std::string& key, const std::string& user, std::int64_t now,
                            std::int64_t expires, std::string& problem) = 0;
    // The session's user, unless it ended by now; nullopt, with problem
    // empty, when it did or never began.
    virtual std::optional<std::string> FindSession(const std::string& key, std::int64_t now,
                                                   std::string& problem) = 0;
    virtual bool EndSession(const std::string& key, std::string& problem) = 0;

    // Wrong tokens (a status request's, a console sign-in's), kept where
    // every instance on the store counts them: one more from key at at, all
    // of since or earlier forgotten; and the times of key's after since,
    // the oldest first.
    virtual bool AddFailedToken(const std::string& key, std::int64_t at, std::int64_t since,
                                std::string& problem) = 0;
    virtual std::vector<std::int64_t> FailedTokensSince(const std::string& key, std::int64_t since,
                                                        std::string& problem) = 0;

    // One small step of forgetting what is old: up to kPruneStep reports
    // received before reportsBefore (seconds since 1970), with their
    // packages; else as many report tickets taken before it; else hourly
    // counts of hours before hoursBefore. Removed tells how many went: 0
    // once nothing is left to forget. The counts the status, the console
    // and the halt rules read (totals, installations, networks, the fleet)
    // stay.
    static constexpr std::size_t kPruneStep = 1000;
    virtual bool Prune(std::int64_t reportsBefore, std::int64_t hoursBefore, std::size_t& removed,
                       std::string& problem) = 0;

    // How many reports went into the store together, since it was opened.
    virtual BatchSizes Batches() const { return {}; }

    // The service is stopping: from now on no call waits for a database
    // that another holds, it fails at once. Safe from any thread. A store
    // that cannot give up early keeps to its own bounds.
    virtual void Interrupt() {}
};

// A SQLite file, made when missing, in WAL mode, so that readers never wait
// for the writer; nullptr, with the reason in problem, when it cannot be
// opened.
std::unique_ptr<OutcomeStore> OpenSqliteStore(const std::string& path, std::string& problem);

// A PostgreSQL database named by a libpq connection string, its tables made
// when missing, for several instances of the service behind one address,
// over that many connections; nullptr, with the reason in problem, when it
// cannot be reached.
inline constexpr std::size_t kDefaultPostgresConnections = 3;
std::unique_ptr<OutcomeStore> OpenPostgresStore(
    const std::string& connection, std::string& problem,
    std::size_t connections = kDefaultPostgresConnections);

// The override's halt as the stores keep it: "", "halted", "resumed"; and
// back (none for any other text).
const char* HaltName(RolloutOverride::Halt halt);
RolloutOverride::Halt HaltNamed(const std::string& name);

// What one report adds to the counts, by name as Tally has them.
std::map<std::string, std::int64_t> CountsOf(const ReceivedReport& report);
// The reasons of the report's failed packages, each once.
std::vector<std::string> FailureReasons(const ReceivedReport& report);
// The version an installation is on after report.
const std::string& VersionAfter(const ReceivedReport& report);
// What adding installations to a network's count of a release, failing of
// them failing, changes in the release's counts per network, the network
// holding installed and failed now: a network more, a failing network more,
// and the change in the sum of the networks' failing shares.
struct NetworkChange {
    int networks = 0;
    int failingNetworks = 0;
    double shareSum = 0;
};
NetworkChange ChangeOfNetwork(std::int64_t installed, std::int64_t failed, int installations,
                              int failing);
// The digest that a store keeps of a session's key.
std::string SessionDigest(const std::string& key);

// Adds a count of packages with outcome (and reason) about release to tally,
// as Count returns it.
void AddToTally(OutcomeStore::Tally& tally, const std::string& release, const std::string& outcome,
                const std::string& reason, std::int64_t count);

}  // namespace update_service
