#pragma once

#include <chrono>
#include <string>
#include <vector>

// What the vendor built this updater for: the service it asks, the keys its
// releases are signed with and how a run goes. The app reads it once and
// hands each layer what it needs of it.
struct Deployment {
    // The update service's base URL, an https origin without trailing "/".
    std::string serviceUrl;
    // The raw Ed25519 public keys (the vendor's offline key; the old and the
    // new one while it rotates) that every package (a detached signature at
    // its URL + ".sig") and every release must be signed with; none:
    // neither is signed.
    std::vector<std::string> packagePublicKeys;
    // Limits of the clock and update requests, in seconds.
    int connectTimeoutSeconds = 10;
    int timeoutSeconds = 10;
    // How long the download window shows a package's failure line before the
    // next package.
    std::chrono::milliseconds pauseAfterFailedPackage{1000};
    // After a run that installed packages, how long the client's start is
    // watched for a crash that puts the previous release back; 0: it is not.
    std::chrono::milliseconds firstStartWatch{0};
    // A release offered to an installed client is fetched in the background
    // while the client runs, into a stage beside the install directory, and
    // installed from there at the next start; off: it is fetched at once,
    // with the download window.
    bool backgroundFetch = false;

    bool SignedReleasesOnly() const { return !packagePublicKeys.empty(); }
};

// The deployment built into the program.
Deployment BuiltInDeployment();
