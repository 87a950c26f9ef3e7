#include "install/ReleaseTrial.h"

#include <algorithm>
#include <vector>

#include "install/InstallJournal.h"
#include "install/InstallRecovery.h"
#include "install/KeptFolder.h"

namespace release_trial {

namespace {

using platform::FilePath;

// The waiting work folders, in the order their transactions committed.
std::vector<FilePath> WaitingFolders(const std::string& installDir) {
    std::vector<FilePath> waiting;
    for (const FilePath& work : install_recovery::WorkFolders(platform::PathFromAnsi(installDir))) {
        if (install_recovery::IsProving(work)) {
            waiting.push_back(work);
        }
    }
    std::sort(waiting.begin(), waiting.end(), [](const FilePath& a, const FilePath& b) {
        return install_recovery::WorkFolderNumber(a) < install_recovery::WorkFolderNumber(b);
    });
    return waiting;
}

}  // namespace

bool Waiting(const std::string& installDir) {
    return !WaitingFolders(installDir).empty();
}

void Keep(const std::string& installDir) {
    for (const FilePath& work : WaitingFolders(installDir)) {
        install_journal::RemoveWorkFolder(work);
    }
}

bool PutBack(const std::string& installDir, FilePath* kept) {
    const FilePath root = platform::PathFromAnsi(installDir);
    KeptFolder aside(root);
    std::vector<FilePath> waiting = WaitingFolders(installDir);
    std::reverse(waiting.begin(), waiting.end());
    bool putBack = true;
    for (const FilePath& work : waiting) {
        auto journal = install_journal::Read(work);
        if (!journal) {
            putBack = false;
            continue;
        }
        // From here on an interrupted undo is the next run's recovery's, as
        // for a commit that failed.
        journal->state = install_journal::kUndoing;
        if (install_journal::Write(work, *journal) == install_journal::Written::No ||
            !install_recovery::RollBack(root, work, *journal, aside)) {
            putBack = false;
            continue;
        }
        install_journal::RemoveWorkFolder(work);
    }
    if (kept != nullptr && aside.moved() > 0) {
        *kept = aside.folder();
    }
    return putBack;
}

}  // namespace release_trial
