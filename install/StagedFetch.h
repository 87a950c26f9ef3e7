#pragma once

#include <string>
#include <vector>

class ReleaseStage;
class RunLog;
struct ReleaseManifest;

namespace install {

// Fetches the packages (the answer's addresses) of release into stage,
// which the caller has claimed and prepared for it, with nobody waiting:
// from the release's hosts in order, each going on from the bytes an
// earlier run left (Range), and kept only once it has the size and SHA-256
// the release names; bytes kept before that do not check are fetched anew.
// A package the stage holds whole is not fetched again, one that no
// release names is not fetched at all. A line per package, and one for the
// whole, go to log. True when the stage holds every package.
bool FetchIntoStage(ReleaseStage& stage, const std::vector<std::string>& packages,
                    const ReleaseManifest& release, const std::string& clientVersion,
                    const RunLog& log);

}  // namespace install
