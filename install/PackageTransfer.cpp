/*
 * Download tries the addresses of a PackageFetch one after another on a single HttpClient and
 * returns a Transfer that says whether the package arrived and how the earlier addresses failed.
 * The kind of failure steers the loop: after a broken transfer the next address continues the same
 * file, after a complete but mismatching one it starts the file over. What is set on the client
 * before the loop is put back after it, so the same client can fetch another package.
 */
#include "install/PackageTransfer.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "http/HttpClient.h"
#include "http/HttpSettings.h"

namespace install {

std::vector<std::string> PackageFetch::Sources() const {
    if (release == nullptr || release->hosts.empty()) {
        return {url};
    }
    std::vector<std::string> sources;
    for (const std::string& host : release->hosts) {
        // Nothing is put between the two parts, so a host entry must end with its own separator:
        // an entry ending in "/rel/" and "a.zip" give "/rel/a.zip".
        sources.push_back(host + fileName);
    }
    return sources;
}

std::string Transfer::Trail() const {
    std::string text;
    for (const std::string& step : trail) {
        text += (text.empty() ? "" : "; ") + step;
    }
    return text;
}

namespace {

// The report's name for how host failed the download client just ended;
// empty when the failure is not the host's.
std::string HostFaultOf(const HttpClient& client) {
    using Fault = HttpClient::Fault;
    switch (client.DownloadFault()) {
        case Fault::Status:
            return host_fault::Error(client.FailedStatus());
        case Fault::Stalled:
            return host_fault::kStalled;
        case Fault::WrongBytes:
            return host_fault::kBytes;
        case Fault::Unreachable:
            return host_fault::kUnreachable;
        // These yield an empty name, on which Download adds no entry to hostFaults; the failure
        // still shows in the trail.
        case Fault::None:
        case Fault::Local:
        case Fault::Cancelled:
            break;
    }
    return {};
}

// How long a package of a signed size may take over all its hosts: a base,
// and its bytes at the rate below which a host counts as stalled.
std::chrono::steady_clock::time_point DeadlineFor(std::uint64_t size) {
    const HttpSettings& settings = ActiveHttpSettings();
    const auto floor = static_cast<std::uint64_t>(settings.floorBytesPerSecond);
    // The division rounds down: 2,500 bytes at a floor of 1,000 add 2 seconds to the base. The max
    // keeps a floor of 0 from dividing by zero.
    return std::chrono::steady_clock::now() + settings.packageBoundBase +
           std::chrono::seconds(size / std::max<std::uint64_t>(floor, 1));
}

}  // namespace

Transfer Download(HttpClient& client, const PackageFetch& fetch, const std::atomic<bool>& cancel) {
    const ReleaseFile* file = fetch.File();
    client.SetExpectedSize(file != nullptr ? file->size : 0);
    client.SetFailureReports(false);
    client.SetDeadline(file != nullptr ? std::optional(DeadlineFor(file->size)) : std::nullopt);
    Transfer transfer;
    const bool fromHosts = fetch.release != nullptr && !fetch.release->hosts.empty();
    bool fromStart = true;
    const std::vector<std::string> sources = fetch.Sources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        client.SetAnotherSourceWaits(i + 1 < sources.size());
        // Resuming is for the first address only. After wrong bytes fromStart is true again but i
        // is above 0, so the file is downloaded anew even when fetch.resume is set.
        const bool arrived =
            !fromStart ? client.ContinueDownload(source.c_str())
            : i == 0 && fetch.resume
                ? client.ResumeDownloadToFile(source.c_str(), fetch.archivePath.c_str())
                : client.DownloadToFile(source.c_str(), fetch.archivePath.c_str());
        transfer.host = fromHosts ? OriginOf(source) : std::string();
        const std::string from = fromHosts ? transfer.host + " " : std::string();
        if (!arrived) {
            transfer.trail.push_back(from + "failed, " + client.DescribeFailure());
            const std::string fault = fromHosts ? HostFaultOf(client) : std::string();
            if (!fault.empty()) {
                transfer.hostFaults.push_back({transfer.host, fault});
            }
            if (cancel) {
                break;
            }
            fromStart = false;
            continue;
        }
        // Stored before the comparison, so the digests describe the release's package only when
        // done is true.
        transfer.digests = client.TakeDownloadDigests();
        if (file == nullptr || (client.GetDownloadedBytes() == file->size &&
                                transfer.digests.sha256 == file->sha256)) {
            transfer.done = true;
            break;
        }
        transfer.trail.push_back(from + "sent bytes that are not its release's");
        transfer.hostFaults.push_back({transfer.host, host_fault::kBytes});
        // Stays set when a later host succeeds, so done and wrongBytes can both be true; callers
        // have to look at done first.
        transfer.wrongBytes = true;
        fromStart = true;
    }
    client.SetFailureReports(true);
    client.SetExpectedSize(0);
    client.SetAnotherSourceWaits(false);
    client.SetDeadline(std::nullopt);
    return transfer;
}

}  // namespace install
