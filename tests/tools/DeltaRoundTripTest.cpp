// The packager's delta against the installer: a release made from the one
// before with autoupdate-package --delta, installed over a copy of the one
// before, must give the new release byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "install/InstallTransaction.h"
#include "install/PackageInstaller.h"
#include "support/TestFiles.h"
#include "tools/PackagerCommand.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // "/"-separated name, bytes
using testing_support::NoiseBytes;
using testing_support::ScopedDirectory;

void WriteTree(const fs::path& folder, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / name).parent_path());
        testing_support::WriteTextFile((folder / name).string(), bytes);
    }
}

Files ReadTree(const fs::path& folder) {
    return testing_support::ReadTree(folder.string());
}

// Runs the packager; the package's path, or empty when it refused.
std::string Package(const std::string& arguments) {
    const auto run = testing_support::RunPackager(arguments);
    if (!run.succeeded) {
        std::printf("autoupdate-package said: %s", run.output.c_str());
        return {};
    }
    return run.output.substr(0, run.output.find('\n'));
}

class DeltaRoundTripTest : public ::testing::Test {
protected:
    // Makes the full package of after and the delta from before to it;
    // false when the packager refused the delta.
    bool MakePackages(const Files& before, const Files& after) {
        WriteTree(folder_ / "before", before);
        WriteTree(folder_ / "after", after);
        const std::string common = "--name data --input " + (folder_ / "after").string();
        full_ = Package(common + " --output-dir " + (folder_ / "full").string());
        if (full_.empty()) {
            return false;
        }
        const std::string delta = common + " --output-dir " + (folder_ / "delta").string() +
                                  " --previous " + (folder_ / "before").string() + " --delta " +
                                  (folder_ / "full" / full_).string();
        delta_ = Package(delta);
        // The same inputs give the same bytes, and so the same name.
        EXPECT_EQ(Package(delta), delta_);
        return !delta_.empty();
    }

    // A fresh install directory holding files.
    std::string Installed(const Files& files) {
        const fs::path target = folder_ / testing_support::UniqueName("installed");
        fs::create_directories(target);
        WriteTree(target, files);
        return target.string();
    }

    std::string DeltaPath() const { return (folder_ / "delta" / delta_).string(); }
    std::string FullPath() const { return (folder_ / "full" / full_).string(); }

    ScopedDirectory scoped_{"delta-round-trip"};
    fs::path folder_ = scoped_.path();
    std::string full_;
    std::string delta_;
};

TEST_F(DeltaRoundTripTest, EveryKindOfChangeEndsAsTheNewRelease) {
    const std::string big = NoiseBytes(300000, 1);
    std::string inserted = big;
    inserted.insert(150000, NoiseBytes(2000, 2));
    std::string edited = big;
    edited.replace(1000, 50, NoiseBytes(50, 3));
    struct Row {
        const char* what;
        Files before;
        Files after;
    };
    const Row rows[] = {
        {"unchanged", {{"a.dll", big}, {"b.txt", "b"}}, {{"a.dll", big}, {"b.txt", "c"}}},
        {"bytes inserted in the middle", {{"bin/a.dll", big}}, {{"bin/a.dll", inserted}}},
        {"bytes changed", {{"a.dll", big}}, {{"a.dll", edited}}},
        {"added", {{"a.dll", big}}, {{"a.dll", big}, {"new/b.dll", NoiseBytes(1000, 4)}}},
        {"removed", {{"a.dll", big}, {"old/b.dll", "b"}}, {{"a.dll", big}}},
        {"smaller sent whole", {{"a.dll", big}}, {{"a.dll", "tiny"}}},
        {"emptied", {{"a.dll", big}}, {{"a.dll", ""}}},
        {"a file turned into a folder",
         {{"a", "file"}, {"b", big}},
         {{"a/b.txt", "in a folder"}, {"b", edited}}},
        {"a folder turned into a file", {{"a/b/c.txt", "deep"}, {"a/d.txt", "d"}}, {{"a", "file"}}},
        {"all at once",
         {{"a.dll", big}, {"b.dll", big}, {"c.txt", "c"}, {"d/e.txt", "e"}},
         {{"a.dll", inserted}, {"b.dll", edited}, {"c.txt", "c"}, {"f.txt", "f"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(folder_);
        ASSERT_TRUE(MakePackages(row.before, row.after));
        const std::string target = Installed(row.before);
        ASSERT_TRUE(InstallPackage(DeltaPath(), target));
        Files installed = ReadTree(target);
        installed.erase("update.ini");
        EXPECT_TRUE(installed == row.after);
        // What did not change is not sent again.
        if (row.after.count("a.dll") != 0 && row.after.at("a.dll").size() > 1000) {
            EXPECT_LT(fs::file_size(DeltaPath()) * 10, fs::file_size(FullPath()));
        }
    }
}

// A base changed by hand fails the delta before anything moves; the full
// package it names installs over the same files.
TEST_F(DeltaRoundTripTest, AChangedBaseFailsTheDeltaAndTheFullPackageInstalls) {
    const std::string big = NoiseBytes(300000, 1);
    std::string edited = big;
    edited.replace(1000, 50, NoiseBytes(50, 3));
    const Files before{{"a.dll", big}, {"gone.txt", "g"}};
    const Files after{{"a.dll", edited}};
    ASSERT_TRUE(MakePackages(before, after));
    Files changedByHand = before;
    changedByHand["a.dll"][5] ^= 1;
    const std::string target = Installed(changedByHand);

    const auto transaction = InstallTransaction::Begin(target);
    ASSERT_TRUE(transaction);
    const StageOutcome staged = StagePackage(DeltaPath(), *transaction);
    EXPECT_EQ(staged.result, StageOutcome::Result::BaseMismatch);
    EXPECT_EQ(staged.fullPackage, full_);
    EXPECT_FALSE(InstallPackage(DeltaPath(), target));
    EXPECT_TRUE(ReadTree(target) == changedByHand);

    ASSERT_TRUE(InstallPackage(FullPath(), target));
    Files installed = ReadTree(target);
    installed.erase("update.ini");
    installed.erase("gone.txt");  // only a delta or --previous removes
    EXPECT_TRUE(installed == after);
}

}  // namespace

namespace {

// A full package that does not hold what the input holds would give delta
// clients and fallback clients different files: the packager refuses it.
TEST_F(DeltaRoundTripTest, AFullPackageOfOtherFilesIsRefused) {
    const Files before{{"a.dll", "a1"}, {"b.txt", "b1"}};
    const Files after{{"a.dll", "a2"}, {"b.txt", "b1"}};
    const struct {
        const char* what;
        Files full;
    } stale[] = {
        {"a file differs", {{"a.dll", "a3"}, {"b.txt", "b1"}}},
        {"a file is missing", {{"a.dll", "a2"}}},
        {"a file too many", {{"a.dll", "a2"}, {"b.txt", "b1"}, {"c.txt", "c"}}},
    };
    WriteTree(folder_ / "before", before);
    WriteTree(folder_ / "after", after);
    for (const auto& row : stale) {
        SCOPED_TRACE(row.what);
        const fs::path input = folder_ / testing_support::UniqueName("stale");
        WriteTree(input, row.full);
        const fs::path output = input.string() + "-package";
        const std::string full =
            Package("--name data --input " + input.string() + " --output-dir " + output.string());
        ASSERT_FALSE(full.empty());
        EXPECT_EQ(Package("--name data --input " + (folder_ / "after").string() + " --output-dir " +
                          (folder_ / "stale-delta").string() + " --previous " +
                          (folder_ / "before").string() + " --delta " + (output / full).string()),
                  "");
    }
    EXPECT_TRUE(MakePackages(before, after));
}

}  // namespace
