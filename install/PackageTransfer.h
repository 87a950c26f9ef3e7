#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "http/BackgroundDigest.h"
#include "wire/PackageReport.h"
#include "wire/ReleaseManifest.h"

class HttpClient;

namespace install {

// Where one package is fetched to and installed from, and what its release
// says of it.
struct PackageFetch {
    std::string url;
    std::string fileName;
    std::string archivePath;
    const ReleaseManifest* release = nullptr;
    const std::string* releaseText = nullptr;
    bool keepBackup = false;  // until the client's first start
    // The first host goes on from the bytes archivePath already holds.
    bool resume = false;
    // Where a copy fetched before lies (see ReleaseStage.h): checked again
    // and installed from there, unless it no longer checks; empty: none.
    std::string stagedPath = {};

    const ReleaseFile* File() const { return release ? release->Find(fileName) : nullptr; }
    // The addresses to fetch it from, in order: the release's hosts, else
    // where the answer says it lies.
    std::vector<std::string> Sources() const;
};

// What a download brought: whether the bytes are those the release names
// (or, without one, whether any came), the release's host that sent them,
// and what went wrong before: on one address, its failure; on the hosts of
// a release, what each did.
struct Transfer {
    bool done = false;
    bool wrongBytes = false;  // some host sent bytes that are not the release's
    std::string host;         // empty when the package lies where the answer says
    std::vector<std::string> trail;
    std::vector<HostFault> hostFaults;
    BackgroundDigest::Digests digests;

    std::string Trail() const;
};

// Fetches the package from its sources in order into fetch.archivePath,
// which client keeps open (CloseFile). A host that breaks off, stalls, or
// sends slower than the floor, is left for the next at once, which goes on
// from where the good bytes end, since the whole is checked at the end;
// only the last is asked again. One whose bytes are not the release's is
// followed by the next from the start. A release's package gets a bound
// over all its hosts, from its size, and must come with the size and
// SHA-256 the release names.
Transfer Download(HttpClient& client, const PackageFetch& fetch, const std::atomic<bool>& cancel);

}  // namespace install
