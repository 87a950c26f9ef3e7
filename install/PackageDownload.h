#pragma once

#include <string>
#include <vector>

#include "record/PackageReport.h"

class DownloadWindow;
class RunLog;

namespace install {

// Fetches each package of packages (download addresses, in order) into the
// install directory, checks it, unpacks it there and records it, reporting
// to window and writing a line per package to log; the requests carry
// clientVersion in their User-Agent; reports gets what became of each
// package, tried or not. False only when window is null or its window is
// gone; nothing is fetched then.
bool DownloadPackages(const std::vector<std::string>& packages, const std::string& installDir,
                      const std::string& clientVersion, DownloadWindow* window, const RunLog& log,
                      std::vector<PackageReport>& reports);

}  // namespace install
