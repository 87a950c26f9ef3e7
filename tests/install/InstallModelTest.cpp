// A model of what the install directory must hold, against the real
// installer. A seeded generator makes histories of one package: releases
// that add, change and drop files and turn files into folders and back,
// clients that skip releases, full packages with and without a removal
// list, deltas, the user's files dropped into the folder and package files
// changed by hand, and a failure or a stop at any step of a commit, of its
// undo or of the next run's recovery. After every run, the folder is the
// release the run installed, with the user's files in place or kept aside,
// or exactly what it was before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "install/InstallTransaction.h"
#include "install/PackageInstaller.h"
#include "platform/FileFaults.h"
#include "platform/FileSystem.h"
#include "support/TestFiles.h"
#include "support/ZipBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace file_faults = platform::file_faults;
using Files = std::map<std::string, std::string>;  // "/"-separated name -> content

constexpr char kKeptPrefix[] = "autoupdate.kept/";
constexpr int kReleases = 7;

// The names a release may use: a few at the top, a few below, so that a
// name is a file in one release and a folder in another.
const std::vector<std::string> kNames = {"a",   "b",   "c",   "d",     "a/x",   "a/y",
                                         "b/x", "c/z", "c/w", "c/w/v", "d/e/f", "e"};

bool IsBelow(const std::string& name, const std::string& folder) {
    return name.size() > folder.size() && name.rfind(folder + "/", 0) == 0;
}

// Whether name can stand beside the files: no file where it needs a folder,
// no folder where it is a file.
bool Fits(const Files& files, const std::string& name) {
    for (const auto& [other, content] : files) {
        if (other == name || IsBelow(name, other) || IsBelow(other, name)) {
            return false;
        }
    }
    return true;
}

Files ClientView(const fs::path& folder) {
    return testing_support::ReadClientFiles(folder.string());
}

bool IsKept(const std::string& name) {
    return name.rfind(kKeptPrefix, 0) == 0;
}

// What the histories did, to say how much the run covered.
struct Tally {
    std::uint64_t runs = 0;
    std::uint64_t failed = 0;   // a change of the commit or its undo failed
    std::uint64_t stopped = 0;  // the process stopped at a change
    std::uint64_t recoveriesStopped = 0;
    std::uint64_t deltas = 0;
    std::uint64_t installed = 0;
    std::uint64_t keptAside = 0;  // files the model wanted kept aside
};

class History {
public:
    History(std::uint32_t seed, const fs::path& folder, Tally& tally)
        : random_(seed), folder_(folder), tally_(tally) {
        fs::create_directories(folder_);
        MakeReleases();
    }

    // Runs the history; a description of the first run that broke the
    // model, or empty.
    std::string Run() {
        int installed = 0;  // none yet
        for (int run = 0; installed < kReleases && run < 12; ++run) {
            if (installed > 0) {
                ActAsTheUser();
            }
            const int target = std::min(kReleases, installed + 1 + Pick(3) / 2);
            const std::string broken = Install(installed, target);
            if (!broken.empty()) {
                return "run " + std::to_string(run) + " (" + std::to_string(installed) + " to " +
                       std::to_string(target) + "): " + broken;
            }
            installed = committed_ ? target : installed;
        }
        return {};
    }

    std::string Story() const { return story_; }

private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    std::string Unique(const std::string& what) { return what + "#" + std::to_string(++made_); }

    void MakeReleases() {
        releases_.push_back({});  // release 0: nothing installed
        Files files;
        while (files.size() < 3) {
            const std::string& name = kNames[Pick(static_cast<int>(kNames.size()))];
            if (Fits(files, name)) {
                files[name] = Unique("r1 " + name);
            }
        }
        releases_.push_back(files);
        for (int r = 2; r <= kReleases; ++r) {
            for (int change = 0, changes = 1 + Pick(3); change < changes; ++change) {
                Mutate(files, r);
            }
            releases_.push_back(files);
        }
    }

    // One change to a release: a file changed, added or dropped, or a file
    // turned into a folder or a folder into a file.
    void Mutate(Files& files, int release) {
        const std::string& name = kNames[Pick(static_cast<int>(kNames.size()))];
        const std::string content = Unique("r" + std::to_string(release) + " " + name);
        switch (Pick(4)) {
            case 0:
                if (files.count(name) != 0) {
                    files[name] = content;
                }
                break;
            case 1:
                if (Fits(files, name)) {
                    files[name] = content;
                }
                break;
            case 2:
                if (files.size() > 1) {
                    files.erase(name);
                }
                break;
            default:  // whatever stands in the way goes
                std::erase_if(files, [&](const auto& file) {
                    return file.first == name || IsBelow(file.first, name) ||
                           IsBelow(name, file.first);
                });
                files[name] = content;
                break;
        }
    }

    // Between runs, the user saves files into the folder (its own names,
    // at the top or in a folder of the release) and changes package files.
    void ActAsTheUser() {
        const Files now = ClientView(folder_);
        if (Pick(2) == 0) {
            std::vector<std::string> folders{""};
            for (const auto& [name, content] : now) {
                if (!IsKept(name) && name.find('/') != std::string::npos) {
                    folders.push_back(name.substr(0, name.rfind('/') + 1));
                }
            }
            const std::string name =
                folders[Pick(static_cast<int>(folders.size()))] + "u" + std::to_string(Pick(3));
            if (now.count(name) == 0 && !fs::exists(folder_ / name)) {
                Write(name, Unique("the user's " + name));
            }
        }
        if (Pick(3) == 0) {
            std::vector<std::string> ours;
            for (const auto& [name, content] : now) {
                if (content.rfind('r', 0) == 0) {
                    ours.push_back(name);
                }
            }
            if (!ours.empty()) {
                const std::string& name = ours[Pick(static_cast<int>(ours.size()))];
                Write(name, Unique("changed by hand " + name));
            }
        }
    }

    void Write(const std::string& name, const std::string& content) {
        fs::create_directories((folder_ / name).parent_path());
        testing_support::WriteTextFile((folder_ / name).string(), content);
        story_ += "  the user writes " + name + "\n";
    }

    // The package that brings target over installed: full (with or without
    // a removal list against the release before it) or, over the release
    // just before, a delta of what changed.
    std::string Package(int installed, int target, bool& delta) {
        const Files& to = releases_[target];
        const Files& before = releases_[target - 1];
        delta = installed == target - 1 && installed > 0 && Pick(3) == 0;
        std::vector<testing_support::ZipEntry> entries;
        for (const auto& [name, content] : to) {
            const auto old = before.find(name);
            if (!delta || old == before.end() || old->second != content) {
                entries.push_back({name, content});
            }
        }
        if (entries.empty()) {  // a delta of nothing: the full package
            delta = false;
            for (const auto& [name, content] : to) {
                entries.push_back({name, content});
            }
        }
        const bool removals = delta || Pick(2) == 0;
        std::string manifest = "autoupdate manifest 1\n";
        for (const auto& [name, content] : before) {
            if (removals && to.count(name) == 0) {
                manifest += "remove " + name + "\n";
            }
        }
        if (delta) {
            manifest += "full p_00000000000000000000000000000000.zip\n";
        }
        entries.push_back({"autoupdate.manifest", manifest});
        story_ += std::string("  ") +
                  (delta      ? "delta"
                   : removals ? "full, removals"
                              : "full") +
                  " to release " + std::to_string(target) + "\n";
        return testing_support::MakeZip(entries);
    }

    // The folder once target is installed over it, kept files apart, and
    // what must be kept aside.
    void Expect(const Files& before, int installed, int target, bool delta, Files& expected,
                std::vector<std::string>& kept) const {
        const Files& to = releases_[target];
        const Files& from = releases_[installed];
        expected = to;
        for (const auto& [name, content] : before) {
            if (IsKept(name)) {
                continue;
            }
            const bool packages = from.count(name) != 0;
            if (to.count(name) != 0) {
                // Replaced; a delta leaves what it does not bring.
                const auto old = from.find(name);
                if (delta && old != from.end() && old->second == to.at(name)) {
                    expected[name] = content;
                }
                continue;
            }
            const bool changed = packages && content != from.at(name);
            const bool inTheWay = !Fits(to, name);
            if (packages && !changed) {
                continue;  // dropped: gone
            }
            if (changed || inTheWay) {
                kept.push_back(content);
                continue;
            }
            expected[name] = content;  // the user's, out of the way
        }
    }

    // One run: the package staged and committed, perhaps failing or
    // stopping at some step, then the next run's recovery, perhaps stopped
    // too, then a clean one. Empty when the folder is as the model says.
    std::string Install(int installed, int target) {
        const Files before = ClientView(folder_);
        bool delta = false;
        const fs::path archive = folder_.parent_path() / "package.zip";
        testing_support::WriteTextFile(archive.string(), Package(installed, target, delta));

        ++tally_.runs;
        tally_.deltas += delta;
        const int fault = Pick(10);
        tally_.failed += fault < 3;
        tally_.stopped += fault >= 3 && fault < 6;
        const std::uint64_t k = 1 + static_cast<std::uint64_t>(Pick(45));
        if (fault < 3) {
            file_faults::Arm(k, file_faults::Action::Fail,
                             Pick(2) == 0 ? 0 : k + 1 + static_cast<std::uint64_t>(Pick(20)));
        } else if (fault < 6) {
            file_faults::Arm(k, file_faults::Action::Halt);
        } else {
            file_faults::Arm(0, file_faults::Action::Fail);
        }
        story_ += fault < 3   ? "  fails at change " + std::to_string(k) + "\n"
                  : fault < 6 ? "  stops at change " + std::to_string(k) + "\n"
                              : "  runs clean\n";
        committed_ = false;
        {
            const std::string digest = "r" + std::to_string(target);
            auto transaction = InstallTransaction::Begin(folder_.string());
            committed_ = transaction && StagePackage(archive.string(), *transaction) &&
                         transaction->StageRecord("p", digest) && transaction->Commit();
        }
        file_faults::Disarm();
        if (fault < 6 && Pick(3) == 0) {
            const std::uint64_t stop = 1 + static_cast<std::uint64_t>(Pick(15));
            story_ += "  the next recovery stops at change " + std::to_string(stop) + "\n";
            ++tally_.recoveriesStopped;
            file_faults::Arm(stop, file_faults::Action::Halt);
            RecoverInterruptedInstall(folder_.string());
            file_faults::Disarm();
        }
        if (RecoverInterruptedInstall(folder_.string()) == Recovery::Blocked ||
            InstallTransaction::IsBlocked(folder_.string())) {
            return "blocked after a clean recovery";
        }
        const Files after = ClientView(folder_);
        const std::string record = ReadRecord();
        if (!committed_) {
            // A halted commit may have reached its point of no return.
            committed_ = record == "r" + std::to_string(target) && target != installed;
        }
        if (!committed_) {
            if (after != before) {
                return "not installed, yet the folder changed" + Diff(before, after);
            }
            return record == (installed == 0 ? "" : "r" + std::to_string(installed))
                       ? ""
                       : "not installed, yet the record says " + record;
        }
        Files expected;
        std::vector<std::string> kept;
        Expect(before, installed, target, delta, expected, kept);
        ++tally_.installed;
        tally_.keptAside += kept.size();
        Files inPlace;
        std::multiset<std::string> keptNow;
        for (const auto& [name, content] : after) {
            if (IsKept(name)) {
                keptNow.insert(content);
            } else {
                inPlace[name] = content;
            }
        }
        if (inPlace != expected) {
            return "installed, yet the folder is not the release" + Diff(expected, inPlace);
        }
        for (const auto& [name, content] : before) {
            if (IsKept(name) && keptNow.count(content) == 0) {
                return "a file kept before is gone: " + name;
            }
        }
        for (const std::string& content : kept) {
            if (keptNow.count(content) == 0) {
                return "not kept aside: " + content;
            }
        }
        return {};
    }

    std::string ReadRecord() const {
        const fs::path path = folder_ / "update.ini";
        if (!fs::exists(path)) {
            return "";
        }
        const std::string text = testing_support::ReadTextFile(path.string());
        const auto at = text.find("MD5=");
        return at == std::string::npos ? "?" : text.substr(at + 4, text.find('\r', at) - at - 4);
    }

    static std::string Diff(const Files& want, const Files& got) {
        std::string text;
        for (const auto& [name, content] : want) {
            const auto found = got.find(name);
            if (found == got.end()) {
                text += "\n    missing " + name + " (" + content + ")";
            } else if (found->second != content) {
                text += "\n    " + name + " is " + found->second + ", not " + content;
            }
        }
        for (const auto& [name, content] : got) {
            if (want.count(name) == 0) {
                text += "\n    extra " + name + " (" + content + ")";
            }
        }
        return text;
    }

    std::mt19937 random_;
    fs::path folder_;
    std::vector<Files> releases_;
    int made_ = 0;
    bool committed_ = false;
    std::string story_;
    Tally& tally_;
};

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// AUTOUPDATE_MODEL_HISTORIES and AUTOUPDATE_MODEL_SEED make the run longer,
// or another one (scripts/fuzz.sh); a failure names the seed that repeats it.
TEST(InstallModelTest, EveryRunEndsAtTheReleaseWithTheUsersFilesOrAtTheOldOneWhole) {
#ifdef _WIN32
    constexpr std::uint64_t kHistories = 30;
#else
    constexpr std::uint64_t kHistories = 800;
#endif
    const std::uint64_t histories = FromEnvironment("AUTOUPDATE_MODEL_HISTORIES", kHistories);
    const std::uint64_t firstSeed = FromEnvironment("AUTOUPDATE_MODEL_SEED", 1);
    file_faults::SetFlushes(false);  // the faults stand in for the power cuts
    testing_support::ScopedDirectory work("install-model");
    Tally tally;
    for (std::uint64_t i = 0; i < histories; ++i) {
        const auto seed = static_cast<std::uint32_t>(firstSeed + i);
        const fs::path folder = fs::path(work.path()) / std::to_string(i) / "install";
        History history(seed, folder, tally);
        const std::string broken = history.Run();
        file_faults::Disarm();
        ASSERT_EQ(broken, "") << "seed " << seed << "\n" << history.Story();
        fs::remove_all(folder.parent_path());
    }
    file_faults::SetFlushes(true);
    std::printf(
        "%llu histories from seed %llu: %llu runs, %llu failing and %llu stopping at a "
        "change, %llu recoveries stopped, %llu deltas; %llu installed, %llu files kept "
        "aside\n",
        static_cast<unsigned long long>(histories), static_cast<unsigned long long>(firstSeed),
        static_cast<unsigned long long>(tally.runs), static_cast<unsigned long long>(tally.failed),
        static_cast<unsigned long long>(tally.stopped),
        static_cast<unsigned long long>(tally.recoveriesStopped),
        static_cast<unsigned long long>(tally.deltas),
        static_cast<unsigned long long>(tally.installed),
        static_cast<unsigned long long>(tally.keptAside));
}

}  // namespace
