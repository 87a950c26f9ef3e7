#include "install/PackageDownload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "DeploymentSettings.h"
#include "encoding/TextEncoding.h"
#include "http/HttpClient.h"
#include "http/HttpSettings.h"
#include "install/ClientInspection.h"
#include "install/DownloadWindow.h"
#include "install/InstallTransaction.h"
#include "install/InstalledPackages.h"
#include "install/PackageInstaller.h"
#include "install/PackageTransfer.h"
#include "install/ReleaseStage.h"
#include "platform/AsciiCase.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/Path.h"
#include "record/Deployment.h"
#include "record/Messages.h"
#include "record/RunLog.h"
#include "wire/PackageName.h"
#include "wire/PackageReport.h"
#include "wire/Product.h"
#include "wire/ReleaseManifest.h"

namespace {

using install::PackageFetch;
using install::Transfer;

// Each package is fetched into a file of its own, temp-N.zip: a scanner that
// still holds the one before must not fail the next download.
constexpr char kTemporaryArchivePrefix[] = "temp-";
constexpr char kTemporaryArchiveSuffix[] = ".zip";

constexpr char kBlocked[] = "an interrupted install that could not be undone blocks installs";

enum class DigestCheck { Matches, NotChecked, DoesNotMatch };

// A digest of 32 hex digits is the MD5 of the package file; other digest
// texts say nothing about the bytes and are not checked. md5 is what the
// download computed as the bytes arrived.
DigestCheck CheckDigest(const std::string& fileName, const std::string& md5) {
    const auto package = ParsePackageName(fileName);
    if (!settings::kVerifyPackageDigest || !package || !IsMd5Text(package->digest)) {
        return DigestCheck::NotChecked;
    }
    return platform::EqualsIgnoringAsciiCase(md5, package->digest) ? DigestCheck::Matches
                                                                   : DigestCheck::DoesNotMatch;
}

using Outcome = PackageReport::Outcome;
using Reason = PackageReport::Reason;

// What became of an install: empty failure when installed. A delta whose
// patches do not fit the installed files names the full package instead.
struct InstallAttempt {
    InstallAttempt() = default;
    InstallAttempt(std::string why, Reason reason, std::string full = {})
        : failure(std::move(why)), reason(reason), fullPackage(std::move(full)) {}

    std::string failure;
    Reason reason = Reason::None;  // Other with "cancelled by the user"
    bool cancelled = false;
    bool delta = false;       // a delta, installed
    std::string fullPackage;  // set when the delta did not fit
    // Said after the outcome when the install, or its undo, moved files
    // aside that no package put there or that someone changed.
    std::string kept;
};

// Where an install moved files aside, for the log; empty when it moved none.
std::string KeptNote(const InstallTransaction& transaction, const std::string& installDir) {
    if (transaction.KeptFiles() == 0) {
        return {};
    }
    return "; " + std::to_string(transaction.KeptFiles()) +
           " file(s) that no package put there, or that were changed since, moved aside into " +
           KeptFolderPath(installDir, transaction.KeptFolder());
}

// Unpacks the package and records it as one step, unless the client was
// started or the user closed the window meanwhile: then nothing in place is
// touched. A delta is recorded as the full package it stands for, which
// must be of the same name, and so must the delta's own file name say.
InstallAttempt Install(const std::string& archivePath, const std::string& installDir,
                       const std::string& fileName, const std::string& releaseText, bool keepBackup,
                       const std::atomic<bool>& cancelled) {
    platform::TakeHeldFileReport();  // only what this install meets is told
    const auto transaction = InstallTransaction::Begin(installDir);
    if (!transaction) {
        return InstallTransaction::IsBlocked(installDir)
                   ? InstallAttempt(kBlocked, Reason::Blocked)
                   : InstallAttempt("no work folder could be made", Reason::Other);
    }
    if (keepBackup) {
        transaction->KeepBackupForFirstStart();
    }
    const StageOutcome staged = StagePackage(archivePath, *transaction);
    if (staged.result == StageOutcome::Result::BaseMismatch) {
        return {
            "the installed files are not the ones this delta was made against, or could "
            "not be read",
            Reason::Other, staged.fullPackage};
    }
    if (staged.result == StageOutcome::Result::NoSpace) {
        return {"refused: larger than the disk's free space", Reason::Space};
    }
    if (!staged) {
        return {"refused: damaged, unsafe or larger than the limits", Reason::DamagedPackage};
    }
    const std::string clientExePath =
        installDir + platform::kPathSeparator + product::kClientExeName;
    if (install::IsClientRunning(product::kClientExeName, clientExePath)) {
        return {"the client was started meanwhile", Reason::HeldFile};
    }
    const auto package = ParsePackageName(fileName);
    const auto recorded = staged.fullPackage.empty()
                              ? package
                              : ParsePackageName(PackageFileName(staged.fullPackage));
    if (recorded && (package ? recorded->name != package->name : !staged.fullPackage.empty())) {
        return {"refused: it stands for a package of another name", Reason::DamagedPackage};
    }
    if ((recorded && !transaction->StageRecord(recorded->name, recorded->digest)) ||
        (!releaseText.empty() && !transaction->StageReleaseRecord(releaseText))) {
        return {"the record could not be written", Reason::Other};
    }
    // The last moment a close stops the package: from here on the install
    // is one step, and it ends as the package, or as the files before.
    if (cancelled) {
        InstallAttempt attempt("cancelled by the user", Reason::None);
        attempt.cancelled = true;
        return attempt;
    }
    InstallAttempt attempt;
    if (!transaction->Commit()) {
        const std::string held = platform::TakeHeldFileReport();
        attempt.failure = "could not be put in place (" +
                          (held.empty() ? std::string("a file in use, or the disk full") : held) +
                          ")";
        attempt.reason = held.empty() ? Reason::Other : Reason::HeldFile;
    }
    attempt.delta = attempt.failure.empty() && !staged.fullPackage.empty();
    attempt.kept = KeptNote(*transaction, installDir);
    return attempt;
}

// What became of one package: the log's line, whether it is in place, and
// the classes its report carries.
struct PackageOutcome {
    std::string line;
    std::string host;  // that served the package, once one did
    std::vector<HostFault> hostFaults;
    bool installed = false;
    Outcome outcome = Outcome::Failed;
    Reason reason = Reason::Other;

    void Failed(Reason why) {
        outcome = Outcome::Failed;
        reason = why;
    }
    void Cancelled() {
        outcome = Outcome::Cancelled;
        reason = Reason::None;
    }
};

// A package the stage holds, checked again against its release, as if it
// had just arrived; nullopt when there is none or it no longer checks.
std::optional<Transfer> CheckStaged(const PackageFetch& fetch, platform::InputFile& held,
                                    DownloadWindow& window) {
    const ReleaseFile* file = fetch.File();
    if (fetch.stagedPath.empty() || file == nullptr) {
        return std::nullopt;
    }
    const auto digests = ReleaseStage::Check(fetch.stagedPath, *file, held);
    if (!digests) {
        held.Close();
        return std::nullopt;
    }
    const auto size = static_cast<double>(file->size);
    window.OnProgress(nullptr, size, size);
    Transfer transfer;
    transfer.done = true;
    transfer.digests = *digests;
    return transfer;
}

// The suffix of the file that a delta's full package is fetched into,
// beside the delta's own.
constexpr char kFullPackageSuffix[] = "-full.zip";

PackageOutcome FallBack(HttpClient& client, const PackageFetch& delta,
                        const std::string& fullPackage, const std::string& installDir,
                        DownloadWindow& window, PackageOutcome outcome);

// Fetches one package into archivePath, checks it and installs it. A
// package that does not match its digest or cannot be installed whole is
// handled like a failed transfer: the same report and pause. The file stays
// open until it is unpacked, so that nobody can write it between the check
// and the unpacking. A delta that does not fit the installed files is
// replaced, once, by the full package it names, said on the window's line
// and in the log.
PackageOutcome FetchAndInstall(HttpClient& client, const PackageFetch& fetch,
                               const std::string& installDir, DownloadWindow& window,
                               bool mayFallBack = true) {
    PackageOutcome outcome;
    std::string& line = outcome.line;
    const auto start = std::chrono::steady_clock::now();
    platform::InputFile staged;  // open until it is unpacked
    const std::optional<Transfer> fromStage = CheckStaged(fetch, staged, window);
    if (!fetch.stagedPath.empty() && !fromStage) {
        line = "its staged copy no longer checks against its release, fetched anew; ";
    }
    const Transfer transfer =
        fromStage ? *fromStage : Download(client, fetch, window.cancelRequested);
    outcome.hostFaults = transfer.hostFaults;
    if (!transfer.done) {
        line += "download " + transfer.Trail();
        if (window.cancelRequested) {
            outcome.Cancelled();
        } else {
            outcome.Failed(transfer.wrongBytes ? Reason::Signature : Reason::Download);
        }
        ReportFailure(window, fetch.url.c_str());
        return outcome;
    }
    outcome.host = transfer.host;
    if (fromStage) {
        line = std::to_string(fetch.File()->size) + " bytes from the stage, checked in " +
               RunLog::Seconds(std::chrono::steady_clock::now() - start) + ", ";
    } else {
        line += std::to_string(client.GetDownloadedBytes()) + " bytes in " +
                RunLog::Seconds(std::chrono::steady_clock::now() - start) +
                (transfer.host.empty() ? "" : " from " + transfer.host) + ", " +
                (transfer.trail.empty() ? "" : "after " + transfer.Trail() + ", ");
    }
    line += fetch.release != nullptr ? "SHA-256 matches its release, " : "";
    const DigestCheck digest = CheckDigest(fetch.fileName, transfer.digests.md5);
    InstallAttempt attempt;
    if (digest == DigestCheck::DoesNotMatch) {
        line += "its digest does not match";
        outcome.Failed(Reason::DamagedPackage);
    } else if (window.cancelRequested) {
        line += "cancelled by the user, not installed";
        outcome.Cancelled();
    } else {
        line += digest == DigestCheck::Matches ? "digest matches, " : "digest not checked, ";
        attempt =
            Install(fromStage ? fetch.stagedPath : fetch.archivePath, installDir, fetch.fileName,
                    fetch.releaseText != nullptr ? *fetch.releaseText : std::string(),
                    fetch.keepBackup, window.cancelRequested);
        outcome.installed = attempt.failure.empty();
        if (outcome.installed) {
            outcome.outcome = attempt.delta ? Outcome::DeltaApplied : Outcome::Installed;
            outcome.reason = Reason::None;
        } else if (attempt.cancelled) {
            outcome.Cancelled();
        } else {
            outcome.Failed(attempt.reason);
        }
        line += outcome.installed ? (ParsePackageName(fetch.fileName)
                                         ? "installed and recorded"
                                         : "installed, not recorded (no digest in its name)")
                                  : "not installed: " + attempt.failure;
        line += attempt.kept;
    }
    if (!attempt.fullPackage.empty() && mayFallBack) {
        client.CloseFile();
        return FallBack(client, fetch, attempt.fullPackage, installDir, window, std::move(outcome));
    }
    if (!outcome.installed) {
        ReportFailure(window, fetch.url.c_str());
    }
    return outcome;
}

// Installs the full package that the delta of fetch names instead of it.
PackageOutcome FallBack(HttpClient& client, const PackageFetch& delta,
                        const std::string& fullPackage, const std::string& installDir,
                        DownloadWindow& window, PackageOutcome outcome) {
    const PackageFetch full{
        ResolveUrl(delta.url, fullPackage), PackageFileName(fullPackage),
        delta.archivePath.substr(0, delta.archivePath.rfind('.')) + kFullPackageSuffix,
        delta.release, delta.releaseText};
    outcome.line += "; falling back to the full package " + full.fileName;
    const auto deltaName = ParsePackageName(delta.fileName);
    const auto fullName = ParsePackageName(full.fileName);
    const ReleaseFile* deltaFile = delta.File();
    const char* problem =
        full.url.empty() ? ", whose address cannot be read"
        : deltaFile != nullptr && deltaFile->fullPackage != full.fileName
            ? ", which is not the one its release names: not fetched"
        : !deltaName ? ", not fetched: the delta's file name does not say its package"
        : !fullName || deltaName->name != fullName->name ? ", which is another package: not fetched"
                                                         : nullptr;
    if (problem != nullptr) {
        outcome.line += problem;
        outcome.Failed(Reason::DamagedPackage);
        ReportFailure(window, delta.url.c_str());
        return outcome;
    }
    window.ShowNotice(GetMessageText(msg::kFullPackageFallback));
    PackageOutcome fullOutcome = FetchAndInstall(client, full, installDir, window, false);
    client.CloseFile();
    platform::RemoveLeftover(platform::PathFromAnsi(full.archivePath));
    outcome.line += ": " + fullOutcome.line;
    outcome.installed = fullOutcome.installed;
    outcome.host = fullOutcome.host;
    outcome.hostFaults.insert(outcome.hostFaults.end(), fullOutcome.hostFaults.begin(),
                              fullOutcome.hostFaults.end());
    outcome.outcome = fullOutcome.installed ? Outcome::DeltaFellBack : fullOutcome.outcome;
    outcome.reason = fullOutcome.reason;
    return outcome;
}

// Built with the package key, only a package of the vendor's signed
// release is fetched.
bool ReleaseVouchesFor(const Deployment& deployment, const PackageFetch& fetch) {
    return !deployment.SignedReleasesOnly() || fetch.File() != nullptr;
}

PackageOutcome Unvouched(DownloadWindow& window, const PackageFetch& fetch) {
    PackageOutcome outcome;
    outcome.line = "not fetched: no release the vendor signed names it";
    outcome.Failed(Reason::Signature);
    ReportFailure(window, fetch.url.c_str());
    return outcome;
}

void SayWhatItWaitsFor(void* window, const platform::FilePath& path) {
    static_cast<DownloadWindow*>(window)->ShowNotice(
        FormatMessageText(msg::kWaitingForFile, Utf8ToAnsi(platform::PathToUtf8(path))));
}

}  // namespace

bool install::DownloadPackages(const Deployment& deployment,
                               const std::vector<std::string>& packages,
                               const std::string& installDir, const std::string& clientVersion,
                               DownloadWindow* window, const RunLog& log,
                               std::vector<PackageReport>& reports, const ReleaseManifest* release,
                               const std::string& releaseText, bool keepBackups,
                               const ReleaseStage* stage) {
    if (window == nullptr || !window->IsWindowAlive()) {
        return false;
    }
    if (packages.empty()) {
        return true;
    }
    HttpClient client;
    client.SetUserAgent(BuildUserAgent(clientVersion).c_str());
    client.SetCallback(window, nullptr);
    client.SetCancelFlag(&window->cancelRequested);
    window->m_nPackageCount = static_cast<std::int32_t>(packages.size());
    // A change that waits for a file another program holds says so on the
    // window's line, from whichever thread waits.
    platform::SetHeldFileNotice(&SayWhatItWaitsFor, window);
    const struct NoticeReset {
        ~NoticeReset() { platform::SetHeldFileNotice(nullptr, nullptr); }
    } noticeReset;

    // The packages not tried, each with what stopped them.
    const auto skip = [&](std::size_t from, Outcome outcome, Reason reason) {
        for (std::size_t i = from; i < packages.size(); ++i) {
            reports.push_back({PackageFileName(packages[i]), outcome, reason, {}, {}, {}});
        }
    };
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (window->cancelRequested) {
            log.Write("download: cancelled by the user, " + std::to_string(packages.size() - i) +
                      " package(s) skipped");
            skip(i, Outcome::Cancelled, Reason::None);
            break;
        }
        // An install whose undo failed leaves its journal, which blocks the
        // next: nothing more is fetched that could not be installed.
        if (InstallTransaction::IsBlocked(installDir)) {
            log.Write("download: nothing " + std::string(i == 0 ? "" : "more ") + "fetched, " +
                      kBlocked + "; " + std::to_string(packages.size() - i) +
                      " package(s) skipped");
            skip(i, Outcome::Failed, Reason::Blocked);
            break;
        }
        const std::string& url = packages[i];
        const auto slash = url.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const PackageFetch fetch{
            url,
            url.substr(slash + 1),
            installDir + platform::kPathSeparator + kTemporaryArchivePrefix +
                std::to_string(i + 1) + kTemporaryArchiveSuffix,
            release,
            &releaseText,
            keepBackups,
            false,
            stage != nullptr ? stage->FilePath(url.substr(slash + 1)) : std::string()};
        window->m_nPackageIndex = static_cast<std::int32_t>(i);
        PackageOutcome outcome;
        // Whatever goes wrong with one package (memory that cannot be had,
        // say) fails that package, never the run.
        try {
            outcome = ReleaseVouchesFor(deployment, fetch)
                          ? FetchAndInstall(client, fetch, installDir, *window)
                          : Unvouched(*window, fetch);
        } catch (const std::exception& error) {
            outcome.line = std::string("failed: ") + error.what();
            ReportFailure(*window, url.c_str());
        }
        client.CloseFile();
        log.Write("package " + fetch.fileName + ": " + outcome.line);
        reports.push_back({fetch.fileName,
                           outcome.outcome,
                           outcome.reason,
                           outcome.host,
                           {},
                           std::move(outcome.hostFaults)});
        if (!outcome.installed && !window->cancelRequested) {
            std::this_thread::sleep_for(deployment.pauseAfterFailedPackage);
        }
        platform::RemoveLeftover(platform::PathFromAnsi(fetch.archivePath));
    }
    return true;
}
