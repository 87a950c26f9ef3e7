#pragma once

#include <optional>
#include <string>

// What a package entry's stored name becomes in the install directory.

// A stored name in UTF-8: as it is when flagged UTF-8, or when it is valid
// UTF-8 and made on Unix, whose tools write UTF-8 without the flag; else
// converted from the ANSI code page, the writer's as far as can be known.
// Converted before anything splits it: a GBK or Big5 trail byte can be "\".
std::string EntryNameAsUtf8(const std::string& storedName, bool flaggedUtf8, bool madeOnUnix);

// A stored name made relative so that nothing lands outside the target: a
// leading drive prefix and leading separators are dropped, so are "."
// components and everything up to and including the last ".." component.
// "/" and "\" both separate; the result uses "/".
std::string MakeEntryNameRelative(const std::string& storedName);

// The name an entry is installed under, relative to the install directory
// with "/" separators: the cleaned stored name, with the updater's own
// "autoupdate.exe" at the top turned into "autoupdatecpy.exe". nullopt for a
// name the package may not carry: empty once cleaned, a component with ":"
// (an alternate stream), a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// with or without extension), a short-name alias ("~" and digits before the
// extension, as in MARLOW~1.EXE), a trailing dot or space, or a control
// character; or a name that the updater keeps for itself at the top of the
// install directory (its records, its work and kept folders, its lock and the package
// manifest).
std::optional<std::string> InstalledEntryName(const std::string& storedName);

// The name of a file that a package removes: one InstalledEntryName keeps as
// it is ("/"-separated, nothing to clean); nullopt for any other, and for
// the files that are never removed: besides the updater's own names, the
// updater itself and the client's executable.
std::optional<std::string> RemovedEntryName(const std::string& name);

// The updater's own names at the top of the install directory.
inline constexpr char kInstalledPackagesName[] = "update.ini";
// Which files each package put in place (see OwnershipRecord.h).
inline constexpr char kOwnershipRecordName[] = "autoupdate.files";
// The signed manifest of the release installed last, which says the highest
// release sequence this installation has seen (see wire/ReleaseManifest.h).
inline constexpr char kReleaseRecordName[] = "autoupdate.release";
// The releases put back after their first start failed on this machine,
// which it does not install again (see RevertedReleases.h).
inline constexpr char kRevertedRecordName[] = "autoupdate.reverted";
// Where files that no package put there, or that someone changed, are moved
// aside to when an update must take their place; never deleted.
inline constexpr char kKeptFolderName[] = "autoupdate.kept";
inline constexpr char kWorkFolderName[] = "autoupdate.work";
// The run's claim on the install directory, held while it runs.
inline constexpr char kLockFileName[] = "autoupdate.lock";
// The installation's id in outcome reports (see
// serviceclient/InstallationId.h).
inline constexpr char kInstallationIdFileName[] = "autoupdate.installation";
// The installation's place in staged rollouts (see service/RolloutBucket.h).
inline constexpr char kRolloutBucketFileName[] = "autoupdate.rollout";
// A package's entry that says what else it does (see PackageManifest.h).
inline constexpr char kManifestName[] = "autoupdate.manifest";

// Whether a name at the top of the install directory is one of the work
// folders: each transaction has its own, kWorkFolderName and a suffix.
bool IsWorkFolderName(const std::string& name);
