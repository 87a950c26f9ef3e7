/*
 * Counts answered requests by route and status, sorts their durations into histograms, and writes
 * it all out in the Prometheus text format. Each answer passes through Answered, which maps its
 * path and status to fixed array slots, so unknown paths cannot add new series. Reports have no
 * counters of their own: their reasons are derived from the status counts of the report route when
 * the text is built. Values that belong to other parts, such as the store queue and halted
 * releases, are handed in by the caller for each scrape.
 */
#include "server/main/ServiceMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace update_service {

namespace {

// The routes a request is counted under; a path that is none of them is
// "other". The last two are folders.
constexpr const char* kRouteNames[ServiceMetrics::kRoutes] = {"/client_api/v1/ts",
                                                              "/client_api/v1/update",
                                                              "/client_api/v1/report",
                                                              "/status",
                                                              "/healthz",
                                                              "/readyz",
                                                              "/metrics",
                                                              "/console",
                                                              "/update/",
                                                              "other"};
// Both numbers are positions in kRouteNames and must move with it: 2 is the report path, and from
// 7 on the names are matched as prefixes.
constexpr std::size_t kReportRoute = 2;
constexpr std::size_t kFirstFolder = 7;

// One entry fewer than kStatuses, as the last index stands for every status not listed.
// ReportReason can name only codes found here; an unlisted one is merged into "other" before it
// gets there.
constexpr int kStatusCodes[ServiceMetrics::kStatuses - 1] = {
    200, 206, 301, 302, 304, 400, 401, 403, 404, 405, 408, 409, 413, 416, 422, 429, 500, 503};

// Why a report was refused, by its answer's status.
const char* ReportReason(int status) {
    switch (status) {
        case 200:
            return "kept";
        case 400:
            return "unsigned";
        case 401:
            return "unknown-app-key";
        case 403:
            return "bad-signature-or-ticket";
        case 404:
            return "unknown-client";
        case 408:
            return "outside-clock-window";
        case 409:
            return "counted-already";
        case 413:
            return "too-large";
        case 422:
            return "malformed";
        case 429:
            return "over-address-quota";
        case 503:
            return "store-unavailable";
        default:
            return "other";
    }
}

// Upper bounds in seconds, which must stay ascending because Add stops at the first bound that is
// not exceeded.
constexpr double kBucketBounds[ServiceMetrics::kBuckets] = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// Exact names are tried first, then folders: "/status" gives 2 + 1 = 3, "/update/a.zip" gives 8,
// and "/status/x" matches neither kind and gives the last index, "other".
std::size_t RouteOf(const std::string& path) {
    for (std::size_t i = 0; i < kFirstFolder; ++i) {
        if (path == kRouteNames[i]) {
            return i;
        }
    }
    for (std::size_t i = kFirstFolder; i + 1 < ServiceMetrics::kRoutes; ++i) {
        const std::string folder = kRouteNames[i];
        if (path.compare(0, folder.size(), folder) == 0) {
            return i;
        }
    }
    return ServiceMetrics::kRoutes - 1;
}

std::size_t StatusIndex(int status) {
    for (std::size_t i = 0; i + 1 < ServiceMetrics::kStatuses; ++i) {
        if (kStatusCodes[i] == status) {
            return i;
        }
    }
    return ServiceMetrics::kStatuses - 1;
}

std::string StatusLabel(std::size_t index) {
    return index + 1 < ServiceMetrics::kStatuses ? std::to_string(kStatusCodes[index]) : "other";
}

// Six significant digits without trailing zeros: 0.0025 stays "0.0025", while 1234567 becomes
// "1.23457e+06".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A label's value as the text format quotes it.
std::string Quoted(const std::string& value) {
    std::string text = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string Header(const char* name, const char* type, const char* help) {
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// A value equal to a bound belongs to that bound's bucket, as "le" means less or equal. For
// example, 0.0123 s passes 0.01, stops at 0.025 and lands in bucket 4, adding 12300 microseconds;
// 12 s passes every bound and lands in the extra slot at kBuckets, so counts needs kBuckets + 1
// entries.
void ServiceMetrics::Histogram::Add(double seconds) {
    std::size_t bucket = 0;
    while (bucket < kBuckets && seconds > kBucketBounds[bucket]) {
        ++bucket;
    }
    ++counts[bucket];
    // The sum is kept as whole microseconds, and a negative duration adds 0 because it could not
    // be converted to an unsigned number.
    microseconds += static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6));
}

// Add stores each value in one bucket, while the format wants running totals, so they are summed
// here: counts of 2, 1 and 0 are written as 2, 3 and 3. labels comes ready quoted and without
// braces, and may be empty.
std::string ServiceMetrics::Histogram::Text(const std::string& name,
                                            const std::string& labels) const {
    std::string text;
    std::uint64_t cumulative = 0;
    const std::string comma = labels.empty() ? "" : labels + ",";
    for (std::size_t i = 0; i <= kBuckets; ++i) {
        cumulative += counts[i];
        text += name + "_bucket{" + comma + "le=\"" +
                (i < kBuckets ? Number(kBucketBounds[i]) : std::string("+Inf")) + "\"} " +
                std::to_string(cumulative) + "\n";
    }
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    text += name + "_sum" + braces + " " + Number(static_cast<double>(microseconds) / 1e6) + "\n";
    // Uses the running total rather than a separate counter, so it equals the "+Inf" line above.
    text += name + "_count" + braces + " " + std::to_string(cumulative) + "\n";
    return text;
}

void ServiceMetrics::Answered(const std::string& path, int status, double seconds) {
    const std::size_t route = RouteOf(path);
    ++answers_[route][StatusIndex(status)];
    took_[route].Add(seconds);
}

void ServiceMetrics::StoreTook(double seconds) {
    store_.Add(seconds);
}

std::string ServiceMetrics::Text(const Now& now) const {
    std::string text =
        Header("autoupdate_requests_total", "counter", "Requests answered, by route and status.");
    for (std::size_t route = 0; route < kRoutes; ++route) {
        for (std::size_t status = 0; status < kStatuses; ++status) {
            // Read once into count, so the value tested is the value written. Pairs that have not
            // occurred are left out, which keeps the output short.
            if (const std::uint64_t count = answers_[route][status]) {
                text += std::string("autoupdate_requests_total{route=\"") + kRouteNames[route] +
                        "\",status=\"" + StatusLabel(status) + "\"} " + std::to_string(count) +
                        "\n";
            }
        }
    }
    text += Header("autoupdate_answer_seconds", "histogram",
                   "From a request's arrival to its answer sent, by route.");
    for (std::size_t route = 0; route < kRoutes; ++route) {
        text += took_[route].Text("autoupdate_answer_seconds",
                                  std::string("route=\"") + kRouteNames[route] + "\"");
    }
    text +=
        Header("autoupdate_reports_total", "counter", "Outcome reports kept, and refused by why.");
    // Several statuses share the reason "other", so they are added up first; writing them one by
    // one would repeat the same series. Reasons with a count of 0 are written too.
    std::map<std::string, std::uint64_t> byReason;
    for (std::size_t status = 0; status < kStatuses; ++status) {
        // The last index has no code of its own; 0 sends it to ReportReason's default, "other".
        const int code = status + 1 < kStatuses ? kStatusCodes[status] : 0;
        byReason[ReportReason(code)] += answers_[kReportRoute][status];
    }
    for (const auto& [reason, count] : byReason) {
        text +=
            "autoupdate_reports_total{reason=\"" + reason + "\"} " + std::to_string(count) + "\n";
    }
    text += Header("autoupdate_store_seconds", "histogram",
                   "How long the outcome store took to keep a report.");
    text += store_.Text("autoupdate_store_seconds", "");
    text += Header("autoupdate_store_batch_reports", "histogram",
                   "Outcome reports that the store kept in one transaction.");
    std::uint64_t batches = 0;
    // These counts are per size and are turned into running totals as in Histogram::Text; the
    // entry past the last bound is labelled "+Inf".
    for (std::size_t i = 0; i < now.batches.upTo.size(); ++i) {
        batches += now.batches.upTo[i];
        text +=
            "autoupdate_store_batch_reports_bucket{le=\"" +
            (i < BatchSizes::kBounds ? std::to_string(BatchSizes::Bound(i)) : std::string("+Inf")) +
            "\"} " + std::to_string(batches) + "\n";
    }
    text += "autoupdate_store_batch_reports_sum " + std::to_string(now.batches.works) + "\n";
    text += "autoupdate_store_batch_reports_count " + std::to_string(batches) + "\n";
    text += Header("autoupdate_store_queue", "gauge",
                   "Reports and status pages on the store workers or waiting for one.");
    text += "autoupdate_store_queue " + std::to_string(now.storeQueue) + "\n";
    text += Header("autoupdate_store_up", "gauge", "1 while the outcome store answers.");
    text += std::string("autoupdate_store_up ") + (now.storeAnswers ? "1" : "0") + "\n";
    text += Header("autoupdate_release_halted", "gauge",
                   "1 for a release whose rollout is halted, by hand or by its rule.");
    for (const auto& [release, halted] : now.halted) {
        // The version comes from the catalogue, so it is escaped, unlike the route names, which
        // are constants that need no escaping.
        text += "autoupdate_release_halted{release=" + Quoted(release) + "} " +
                (halted ? "1" : "0") + "\n";
    }
    text += Header("autoupdate_catalogue_age_seconds", "gauge",
                   "Since the catalogue in force was read.");
    text += "autoupdate_catalogue_age_seconds " + Number(now.catalogueAgeSeconds) + "\n";
    return text;
}

}  // namespace update_service
