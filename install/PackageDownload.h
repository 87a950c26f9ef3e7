#pragma once

#include <string>
#include <vector>

#include "wire/PackageReport.h"

class DownloadWindow;
class ReleaseStage;
class RunLog;
struct Deployment;
struct ReleaseManifest;

namespace install {

// Fetches each package of packages (download addresses, in order) into the
// install directory, checks it, unpacks it there and records it, reporting
// to window and writing a line per package to log; the requests carry
// clientVersion in their User-Agent; reports gets what became of each
// package, tried or not. False only when window is null or its window is
// gone; nothing is fetched then. After a package that failed, the window
// shows why for the deployment's pause.
//
// Where the deployment signs its releases, a package that no release names
// is not fetched. With release (the vendor's signed release the packages
// belong to), each package is fetched from the release's hosts in order
// (else from its address), goes on from the next host where one breaks off, may bring no
// more than the size the release names, and must have its SHA-256 before it
// is unpacked; its install records releaseText, the release's signed text,
// with it.
//
// With keepBackups, each install keeps its backup until the client's first
// start has been seen (see ReleaseTrial.h). With stage, the release's
// packages fetched before in the background are installed from there, each
// checked against the release again; one it lacks, or that no longer
// checks, is fetched.
bool DownloadPackages(const Deployment& deployment, const std::vector<std::string>& packages,
                      const std::string& installDir, const std::string& clientVersion,
                      DownloadWindow* window, const RunLog& log,
                      std::vector<PackageReport>& reports, const ReleaseManifest* release = nullptr,
                      const std::string& releaseText = {}, bool keepBackups = false,
                      const ReleaseStage* stage = nullptr);

}  // namespace install
