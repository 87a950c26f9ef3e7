#include "install/StagedFetch.h"

#include <atomic>
#include <chrono>

#include "http/HttpClient.h"
#include "install/PackageTransfer.h"
#include "install/ReleaseStage.h"
#include "record/RunLog.h"
#include "wire/PackageName.h"
#include "wire/ReleaseManifest.h"

namespace {

// Nobody cancels a background fetch: it ends with the process.
const std::atomic<bool> kNeverCancelled{false};

// Fetches one package into the stage; what became of it, for the log, and
// whether it is kept.
bool StageOne(HttpClient& client, ReleaseStage& stage, const install::PackageFetch& first,
              std::string& line) {
    const auto start = std::chrono::steady_clock::now();
    install::PackageFetch fetch = first;
    install::Transfer transfer = install::Download(client, fetch, kNeverCancelled);
    client.CloseFile();
    if (!transfer.done && transfer.wrongBytes && fetch.resume) {
        // What an earlier run left was not the release's bytes: anew, once.
        fetch.resume = false;
        line = "the bytes kept before do not check, fetched anew; ";
        transfer = install::Download(client, fetch, kNeverCancelled);
        client.CloseFile();
    }
    if (!transfer.done) {
        line += "not staged: " + transfer.Trail();
        return false;
    }
    if (!stage.Keep(fetch.fileName)) {
        line += "fetched and checked, but it could not be kept";
        return false;
    }
    line += std::to_string(client.GetDownloadedBytes()) + " bytes in " +
            RunLog::Seconds(std::chrono::steady_clock::now() - start) + " from " +
            (transfer.host.empty() ? OriginOf(fetch.url) : transfer.host) +
            (transfer.trail.empty() ? "" : ", after " + transfer.Trail()) +
            ", SHA-256 matches its release, staged";
    return true;
}

}  // namespace

bool install::FetchIntoStage(ReleaseStage& stage, const std::vector<std::string>& packages,
                             const ReleaseManifest& release, const std::string& clientVersion,
                             const RunLog& log) {
    const auto start = std::chrono::steady_clock::now();
    HttpClient client;
    client.SetUserAgent(BuildUserAgent(clientVersion).c_str());
    // The release's SHA-256 is what a staged package is checked by, and
    // the MD5 would take most of the hashing's time from the client.
    client.SetDownloadMd5(false);
    std::size_t staged = 0;
    for (const std::string& url : packages) {
        const std::string fileName = PackageFileName(url);
        const ReleaseFile* file = release.Find(fileName);
        std::string line;
        if (file == nullptr) {
            line = "not fetched: no release the vendor signed names it";
        } else if (stage.HoldsWhole(*file)) {
            line = "staged before";
            ++staged;
        } else {
            const PackageFetch fetch{
                url, fileName, stage.PartPath(fileName), &release, nullptr, false, true, {}};
            staged += StageOne(client, stage, fetch, line) ? 1 : 0;
        }
        log.Write("background fetch: package " + fileName + ": " + line);
    }
    const bool whole = staged == packages.size();
    log.Write("background fetch: " + std::to_string(staged) + " of " +
              std::to_string(packages.size()) + " package(s) staged in " +
              RunLog::Seconds(std::chrono::steady_clock::now() - start) +
              (whole ? "; the release installs at the next start"
                     : "; the next run goes on from what is staged"));
    return whole;
}
