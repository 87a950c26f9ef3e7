#pragma once

#include <string>

#include "platform/FileSystem.h"

// The trial of a release on its first start. The run that installs it keeps
// each transaction's backup (InstallTransaction::KeepBackupForFirstStart)
// and watches the client start; then the release is kept, or put back whole
// when the start failed. A run killed meanwhile leaves the transactions to
// the next run's recovery, which keeps the release.
namespace release_trial {

// Whether a release of this run waits for its first start.
bool Waiting(const std::string& installDir);

// The start proved the release: its backups go.
void Keep(const std::string& installDir);

// The start failed: the old files come back, the last transaction first,
// the records with them. What the client or the user wrote meanwhile stays:
// in place when it is a file the release did not bring, else moved aside
// into the folder named in *kept. False when some could not be put back
// yet: the next run's recovery finishes that.
bool PutBack(const std::string& installDir, platform::FilePath* kept);

// The start of release version failed, as why says: it is listed as put
// back first (reverted_releases), so that a put-back cut short at any step
// leaves a machine that does not install it again; then PutBack, whose
// result it returns.
bool Revert(const std::string& installDir, const std::string& version, const std::string& why,
            platform::FilePath* kept);

}  // namespace release_trial
