/*
 * Each function looks up on disk the work folders that are still proving, and nothing is
 * remembered between calls. Keep deletes those folders, PutBack rolls them back and deletes each
 * one that succeeded, and Revert records the version before it does the same.
 */
#include "install/ReleaseTrial.h"

#include <algorithm>
#include <vector>

#include "install/InstallJournal.h"
#include "install/InstallRecovery.h"
#include "install/KeptFolder.h"
#include "install/RevertedReleases.h"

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
    std::vector<FilePath> waiting = WaitingFolders(installDir);
    // Transactions committed as A, B, C are undone as C, B, A, since a later one may have replaced
    // files an earlier one brought.
    std::reverse(waiting.begin(), waiting.end());
    // Every one is marked before any is undone: once one is, an interrupted
    // put-back is the next run's recovery's, and it puts back the rest too.
    std::vector<install_journal::Journal> journals;
    bool putBack = true;
    for (const FilePath& work : waiting) {
        auto journal = install_journal::Read(work);
        if (journal) {
            journal->state = install_journal::kReverting;
        }
        // putBack stands last so that the write is tried for each readable journal, even after a
        // failure. If the second of three fails, the third is still marked, but none is rolled
        // back in this run.
        putBack = journal &&
                  install_journal::Write(work, *journal) != install_journal::Written::No && putBack;
        // The empty journal only keeps the indexes of journals and waiting in step; putBack is
        // false by then, so RollBack never gets it.
        journals.push_back(journal.value_or(install_journal::Journal{}));
    }
    KeptFolder aside(root);
    for (std::size_t i = 0; i < waiting.size() && putBack; ++i) {
        if (install_recovery::RollBack(root, waiting[i], journals[i], aside)) {
            install_journal::RemoveWorkFolder(waiting[i]);
        } else {
            // Ends the loop, so an older transaction is not undone beneath a newer one that is
            // still in place.
            putBack = false;
        }
    }
    // *kept is left untouched when nothing was moved, and is set even if the put-back as a whole
    // failed.
    if (kept != nullptr && aside.moved() > 0) {
        *kept = aside.folder();
    }
    return putBack;
}

bool Revert(const std::string& installDir, const std::string& version, const std::string& why,
            FilePath* kept) {
    reverted_releases::Add(installDir, version, why);
    return PutBack(installDir, kept);
}

}  // namespace release_trial
