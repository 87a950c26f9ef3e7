/*
 * Picks the answer for each request by method and path, after fault injection has had its say.
 * Answers that need no store are built at once, while reports, metrics and status are handed back
 * as deferred work marked as blocking. An update answer may carry a ticket, which a later report
 * has to present before the store counts it; a report that changes a release's counts can in turn
 * halt its rollout. The address quotas and the failed-token counts are shared by all requests, so
 * the order of checks decides what a refused request costs its address.
 */
#include "server/main/Routes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "encoding/Digest.h"
#include "server/http/ClientAddress.h"
#include "server/live/ReleaseStatus.h"
#include "server/main/PackageAnswer.h"
#include "wire/QueryHeaders.h"
#include "wire/ReportForm.h"
#include "wire/SignedAnswer.h"

namespace update_service {

namespace {

// An outcome report names a few packages; a larger one is refused unread.
constexpr std::size_t kMaxReportBytes = 16 * 1024;
constexpr char kReportPath[] = "/client_api/v1/report";
// For a load balancer, without a token: the process answers; it answers
// with its catalogue, and its store answers too.
constexpr char kHealthPath[] = "/healthz";
constexpr char kReadinessPath[] = "/readyz";
// For Prometheus, with the status token.
constexpr char kMetricsPath[] = "/metrics";
// A round with the store that takes longer than its own statement bound,
// and a little, is one that does not answer.
constexpr auto kStoreAnswerBound = std::chrono::seconds(6);
// When to ask again after the store did not answer.
constexpr char kStoreRetrySeconds[] = "5";
// The store takes tickets once; a report's random name is kept among them.
constexpr char kOnceTicketPrefix[] = "once-";

}  // namespace

// The lambda routes the request it is handed, not the one captured outside, so the fault layer
// decides whether and with which request Route runs.
HttpAnswer Routes::Serve(const RequestPointer& request) const {
    return faults_.Apply(request, [this](const RequestPointer& asked) { return Route(asked); });
}

HttpAnswer Routes::Route(const RequestPointer& request) const {
    const std::string& path = request->path;
    const bool get = request->method == "GET";
    const bool post = request->method == "POST";
    // Stays the answer when no branch matches, and also when the path is known but the method is
    // not: a GET of the report path ends as 404, not 405.
    HttpAnswer answer = HttpAnswer::Text(404, "");
    if (get && path == "/client_api/v1/ts") {
        answer = HttpAnswer::Text(200, service_.Current()->Clock(Now()).answer);
    } else if (post && path == "/client_api/v1/update") {
        answer = Update(*request);
    } else if (post && path == kReportPath) {
        answer.blocks = true;  // the store
        // Captures the pointer by value, because the work runs after Route has returned and its
        // reference parameter may be gone.
        answer.next = [this, request] { return Report(*request); };
    } else if (get && path == kHealthPath) {
        answer = HttpAnswer::Text(200, "ok\n");
    } else if (get && path == kReadinessPath) {
        answer = Readiness();
    } else if (get && path == kMetricsPath) {
        answer.blocks = true;  // the token's tries are counted in the store
        answer.next = [this, request] { return Metrics(*request); };
    } else if (get && path == "/status") {
        answer.blocks = true;
        answer.next = [this, request] { return Status(*request); };
    } else if (Console::Serves(path)) {
        answer = console_.Serve(request);
    } else if (get && path.rfind("/update/", 0) == 0) {
        const auto package = RequestedPackage(options_.files, *request);
        if (package) {
            answer = FileAnswer(*request, *package, "application/zip");
        }
    }
    // A deferred route still holds the 404 it started with at this point, so this applies to
    // answers built at once.
    answer.chunked = answer.status == 200 && faults_.StreamsWithoutLength(path);
    return answer;
}

// The HTTP status is 200 whatever the outcome; the outcome's own code goes into the log note, and
// the updater reads the result from the body. An offer is counted whether or not a ticket goes
// with it.
HttpAnswer Routes::Update(const HttpRequest& request) const {
    const auto traits = TraitsOf(request);
    const auto outcome = service_.Current()->Update(request.body, Now(), traits);
    if (!outcome.offered.empty()) {
        service_.CountOffer(outcome.offered);
    }
    HttpAnswer answer = HttpAnswer::Text(200, outcome.answer);
    std::string ticketNote;
    // The report goes back to the origin the updater reached.
    answer.headers.emplace_back(kReportUrlHeader,
                                "https://" + request.Header("Host") + kReportPath);
    if (signer_ != nullptr) {
        auto signedHeaders = signer_->Headers(request.Header(kNonceHeader), request.body,
                                              outcome.answer, outcome.manifest);
        std::int64_t retryAfter = 0;
        // Only a signed answer that offers a release draws on the address's ticket quota, so
        // polling without an offer uses none of it. Running out does not refuse the update: the
        // answer goes out without a ticket.
        if (!signedHeaders.empty() && !outcome.offered.empty()) {
            const bool bounded = !ticketQuota_.Take(request.remote, Now(), &retryAfter);
            // tickets_ exists whenever signer_ is not null, as the constructor builds one from the
            // other, so it needs no check of its own here.
            const std::string ticket = bounded ? "" : tickets_->Issue(outcome.offered, Now());
            if (!ticket.empty()) {
                answer.headers.emplace_back(kReportTicketHeader, ticket);
            }
            ticketNote =
                bounded ? " without a ticket (this address's tickets of the hour given)" : "";
        }
        for (auto& header : signedHeaders) {
            answer.headers.push_back(std::move(header));
        }
    }
    // Parts that are empty leave no trace: code 0, offer 1.4.0 and bucket 37 give "outcome 0
    // offered 1.4.0 bucket 37".
    answer.note = "outcome " + std::to_string(outcome.code) + ticketNote +
                  (outcome.reason.empty() ? std::string() : " (" + outcome.reason + ")") +
                  (outcome.offered.empty() ? std::string() : " offered " + outcome.offered) +
                  (traits.bucket ? " bucket " + std::to_string(*traits.bucket) : std::string());
    return answer;
}

// Checks run from cheap to costly: address quota, size, the report's content, its ticket, then the
// store. The first that fails sets the outcome, and the later ones do not run.
HttpAnswer Routes::Report(const HttpRequest& request) const {
    Outcome outcome;
    ReceivedReport report;
    // The release's counts as the report left them, when it changed them.
    std::optional<OutcomeStore::ReportCount> counts;
    std::string problem;
    std::int64_t retryAfter = 0;
    // Taken before the body is looked at, so a report refused further down still uses up one of
    // the address's hourly reports.
    if (!quota_.Take(request.remote, Now(), &retryAfter)) {
        HttpAnswer refused = HttpAnswer::Text(429, "{\"code\":429}");
        refused.headers.emplace_back("Retry-After", std::to_string(retryAfter));
        refused.note = "report 429 (more than " + std::to_string(options_.reportsPerAddressHour) +
                       " from this address this hour)";
        return refused;
    }
    if (request.body.size() > kMaxReportBytes) {
        outcome = {413, "report too large", "", "", ""};
    } else {
        // Held once for both calls, so the report is judged and its saved bytes are worked out by
        // the same object even if the current one is replaced meanwhile.
        const auto current = service_.Current();
        outcome = current->Report(request.body, Now(), report);
        // This and the network must be filled in before Keep, which hands the whole report to the
        // store.
        report.deltaBytesSaved = current->DeltaBytesSaved(report);
        report.network = ReportingNetwork(request.remote);
        if (!tickets_) {
            // No tickets handed out: the report's random name is what counts
            // once, in the store, across instances. (From an older updater,
            // which sends none, a report posted again counts again.)
            report.identity.ticket = report.identity.once.empty()
                                         ? std::string()
                                         : kOnceTicketPrefix + report.identity.once;
        }
        // The store is reached through Keep in the second condition, so the ticket check has to
        // stay ahead of it; otherwise a report without a valid ticket would be counted.
        if (outcome.code == 0 && tickets_ &&
            !tickets_->Check(report.identity.ticket, report.toVersion, Now())) {
            outcome = {403, "no valid ticket for the release", "", "", ""};
        } else if (outcome.code == 0 && !Keep(report, problem, counts)) {
            // Keep's problem text tells a repeat from a failure: kTicketUsed becomes a final 409,
            // anything else a 503 that invites another try.
            outcome =
                problem == kTicketUsed
                    ? Outcome{409, tickets_ ? "its ticket counted already" : "it counted already",
                              "", "", ""}
                    : Outcome{503, "the store did not take it: " + problem, "", "", ""};
        } else if (outcome.code == 0 && counts) {
            // Runs only once the store has kept the report, so the counts judged include it; a
            // halt that follows is logged as an event of the service.
            if (const auto halt = service_.Judge(report.toVersion, *counts, Now())) {
                log_.Event(*halt);
            }
        }
    }
    // Success is code 0 inside and 200 on the wire. The refusals built above leave the answer text
    // empty, so their body is "{}".
    HttpAnswer answer = HttpAnswer::Text(outcome.code == 0 ? 200 : outcome.code,
                                         outcome.answer.empty() ? "{}" : outcome.answer);
    if (answer.status == 503) {
        // A store out of reach comes back; the updater may try again later.
        answer.headers.emplace_back("Retry-After", kStoreRetrySeconds);
    }
    answer.note =
        "report " + std::to_string(outcome.code) +
        (outcome.reason.empty() ? " from " + report.fromVersion + " to " + report.toVersion + ", " +
                                      std::to_string(report.packages.size()) + " package(s)"
                                : " (" + outcome.reason + ")");
    // Hosts and host faults are matched to packages by index, so neither list may be longer than
    // the list of packages.
    for (std::size_t i = 0; i < report.hosts.size(); ++i) {
        if (!report.hosts[i].empty()) {
            answer.note += ", " + report.packages[i].name + " from " + report.hosts[i];
        }
    }
    for (std::size_t i = 0; i < report.hostFaults.size(); ++i) {
        for (const HostFault& fault : report.hostFaults[i]) {
            answer.note += ", " + report.packages[i].name + " " + fault.fault + " at " + fault.host;
        }
    }
    return answer;
}

// The catalogue is checked first, so when both are missing the answer names the catalogue. The
// store is judged by what storeContact_ knows, without a query from here.
HttpAnswer Routes::Readiness() const {
    if (!service_.Current()) {
        return HttpAnswer::Text(503, "not ready: no catalogue\n");
    }
    if (!storeContact_.Ready(kStoreAnswerBound, StoreContact::Clock::now())) {
        return HttpAnswer::Text(503, "not ready: the outcome store does not answer\n");
    }
    return HttpAnswer::Text(200, "ready\n");
}

// Times the store's work whether or not it keeps the report, so failures and repeats show in the
// histogram too. The steady clock keeps changes of the wall clock out of the measurement.
bool Routes::Keep(const ReceivedReport& report, std::string& problem,
                  std::optional<OutcomeStore::ReportCount>& counts) const {
    const auto start = std::chrono::steady_clock::now();
    const bool kept = store_.Add(report, Now(), problem, counts);
    metrics_.StoreTook(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return kept;
}

std::optional<HttpAnswer> Routes::RefuseWithoutToken(const HttpRequest& request) const {
    // Without a configured token the guarded pages look absent; going on would compare against a
    // bare "Bearer " with nothing secret in it.
    if (statusToken_.empty()) {
        return HttpAnswer::Text(404, "");
    }
    const std::int64_t now = Now();
    std::int64_t retryAfter = 0;
    // Asked before the token is compared, so an address over its limit gets 429 even with the
    // right token. Only a wrong token is recorded as a failure, below.
    if (!failedTokens_.MayTry(request.remote, now, &retryAfter)) {
        HttpAnswer refused = HttpAnswer::Text(429, "{\"code\":429}");
        refused.headers.emplace_back("Retry-After", std::to_string(retryAfter));
        refused.note = "status 429 (too many wrong tokens from this address)";
        return refused;
    }
    if (!EqualInConstantTime("Bearer " + statusToken_, request.Header("Authorization"))) {
        failedTokens_.Failed(request.remote, now);
        HttpAnswer refused = HttpAnswer::Text(401, "{\"code\":401}");
        refused.headers.emplace_back("WWW-Authenticate", "Bearer");
        return refused;
    }
    return std::nullopt;
}

HttpAnswer Routes::Metrics(const HttpRequest& request) const {
    if (auto refused = RefuseWithoutToken(request)) {
        return std::move(*refused);
    }
    const auto clock = StoreContact::Clock::now();
    ServiceMetrics::Now now;
    // This scrape runs as one of them.
    now.storeQueue = std::max<std::size_t>(server_.WaitingWork(), 1) - 1;
    now.storeAnswers = storeContact_.Ready(kStoreAnswerBound, clock);
    now.batches = store_.Batches();
    now.catalogueAgeSeconds =
        std::chrono::duration<double>(clock - service_.CatalogueReadAt()).count();
    for (const Release& release : service_.CurrentCatalogue().releases) {
        now.halted[release.version] = release.rollout.halted;
    }
    return HttpAnswer::Text(200, metrics_.Text(now), "text/plain; version=0.0.4");
}

HttpAnswer Routes::Status(const HttpRequest& request) const {
    if (auto refused = RefuseWithoutToken(request)) {
        return std::move(*refused);
    }
    std::string problem;
    const auto releases = StatusOf(service_.CurrentCatalogue(), store_, Now(), problem);
    // An unread store must not pass for releases without counts, so the problem is checked before
    // the releases are used.
    if (!problem.empty()) {
        HttpAnswer unavailable = HttpAnswer::Text(503, "{\"code\":503}");
        unavailable.headers.emplace_back("Retry-After", kStoreRetrySeconds);
        return unavailable;
    }
    return HttpAnswer::Text(200, StatusJson(releases));
}

// Deltas need the exact capability value. Without a bucket header the bucket stays unset, which is
// not the same as bucket 0.
QueryTraits Routes::TraitsOf(const HttpRequest& request) {
    QueryTraits traits;
    traits.acceptsDeltas = request.Header(kDeltaCapabilityName) == kDeltaCapabilityValue;
    if (request.HasHeader(kRolloutBucketHeader)) {
        traits.bucket = ParseRolloutBucket(request.Header(kRolloutBucketHeader));
    }
    traits.versionPrefix = request.Header(kTargetVersionPrefixHeader);
    return traits;
}

}  // namespace update_service
