/*
 * Exercises a folder that lies beside an install directory and gathers a release's packages before
 * they are installed. A stage is claimed first, then prepared for one manifest text; a download
 * grows as a part file and becomes the package's own file once it is kept. The first fixture works
 * on such files by hand, to pin down the rules of the folder. The second adds a local server and
 * runs the fetch and the install against it, judging them by the files left on disk and the
 * requests the server has counted.
 */
#include "install/ReleaseStage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "encoding/Digest.h"
#include "http/HttpSettings.h"
#include "install/PackageDownload.h"
#include "install/StagedFetch.h"
#include "record/Deployment.h"
#include "record/RunLog.h"
#include "support/HttpSettingsScope.h"
#include "support/RecordingWindow.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"
#include "support/ZipBuilder.h"
#include "wire/ReleaseManifest.h"

namespace {

using testing_support::MakeZip;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

// A signed release of the packages given (name, bytes), offered to every
// version.
ReleaseManifest ReleaseOf(const std::map<std::string, std::string>& packages,
                          const std::string& version = "2.0.0") {
    ReleaseManifest release;
    release.edition = "KvRendalmoorEditionDeskA64";
    release.version = version;
    release.sequence = 3;
    release.expires = 4102444800;
    // Size and SHA-256 are taken from the bytes handed in, so a copy altered afterwards no longer
    // matches the manifest. The map is walked in name order, which puts a_1.zip before b_1.zip in
    // both lists.
    for (const auto& [name, bytes] : packages) {
        release.files.push_back({name, bytes.size(), Sha256Hex(bytes.data(), bytes.size()), ""});
        release.offers["default"].push_back(name);
    }
    return release;
}

// The stage is matched to a release by this text, so later calls need the same text that
// PrepareFor was given.
std::string TextOf(const ReleaseManifest& release) {
    return SerializeReleaseManifest(release) + "signature (not checked here)\n";
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The stage of an install directory of the test's own.
class ReleaseStageTest : public testing::Test {
protected:
    // The stage is a sibling of install_, so the scoped directory does not take it along. A
    // missing path is no error to remove_all, which suits a test that has already discarded its
    // stage.
    void TearDown() override { std::filesystem::remove_all(install_.path() + ".stage"); }

    testing_support::ScopedDirectory install_{"stage-test-install"};
};

// The stage lies beside the install directory, holds one release, and of it
// only the files the release names: what it held of another, or any other
// file, goes when it is prepared.
TEST_F(ReleaseStageTest, HoldsOneReleaseAndOnlyItsFiles) {
    const ReleaseManifest first = ReleaseOf({{"a_1.zip", "aaaa"}, {"b_1.zip", "bb"}});
    const ReleaseManifest second = ReleaseOf({{"c_1.zip", "cc"}}, "2.1.0");
    const std::vector<std::string> packages = {"https://h/update/a_1.zip",
                                               "https://h/update/b_1.zip"};
    ReleaseStage stage(install_.path());
    EXPECT_FALSE(stage.Exists());
    ASSERT_EQ(stage.Claim(), platform::LockFile::Outcome::Taken);
    EXPECT_EQ(stage.Folder(), install_.path() + ".stage");
    // The claim alone ties the stage to no release; PrepareFor does that.
    EXPECT_FALSE(stage.IsForARelease());
    ASSERT_TRUE(stage.PrepareFor(TextOf(first), first));
    EXPECT_TRUE(stage.IsFor(TextOf(first)));
    EXPECT_FALSE(stage.IsFor(TextOf(second)));

    WriteTextFile(stage.PartPath("a_1.zip"), "aaaa");
    WriteTextFile(stage.PartPath("b_1.zip"), "b");
    WriteTextFile(stage.Folder() + "/dropped.exe", "not the release's");
    // Neither package is in place yet: a_1.zip has its 4 bytes but is still a part, and b_1.zip
    // has 1 byte of 2.
    EXPECT_FALSE(stage.HoldsAll(TextOf(first), first, packages));
    ASSERT_TRUE(stage.Keep("a_1.zip"));
    EXPECT_FALSE(Exists(stage.PartPath("a_1.zip")));
    EXPECT_EQ(ReadTextFile(stage.FilePath("a_1.zip")), "aaaa");
    EXPECT_FALSE(stage.HoldsAll(TextOf(first), first, packages)) << "b is not whole yet";

    // Preparing again for the same text is how a later run picks up: kept files and parts of the
    // release survive, and only the stray file goes.
    ASSERT_TRUE(stage.PrepareFor(TextOf(first), first));
    EXPECT_FALSE(Exists(stage.Folder() + "/dropped.exe"));
    EXPECT_EQ(ReadTextFile(stage.PartPath("b_1.zip")), "b") << "kept, to go on from";
    // Written straight to its final path, without Keep: HoldsAll goes by what lies there, and the
    // 1-byte part still beside it does not matter.
    WriteTextFile(stage.FilePath("b_1.zip"), "bb");
    EXPECT_TRUE(stage.HoldsAll(TextOf(first), first, packages));
    EXPECT_FALSE(stage.HoldsAll(TextOf(second), first, packages)) << "another release's text";

    // A new text empties the stage of the old release, the kept a_1.zip as well as the unfinished
    // b_1.zip.
    ASSERT_TRUE(stage.PrepareFor(TextOf(second), second));
    EXPECT_TRUE(stage.IsFor(TextOf(second)));
    EXPECT_FALSE(Exists(stage.FilePath("a_1.zip")));
    EXPECT_FALSE(Exists(stage.PartPath("b_1.zip")));

    EXPECT_TRUE(stage.Discard());
    EXPECT_FALSE(stage.Exists());
}

// One run fetches into the stage at a time; the claim goes with its holder.
TEST_F(ReleaseStageTest, OneClaimAtATime) {
    // On the heap, so that the claim can be let go while the second stage is still alive and can
    // try again.
    auto first = std::make_unique<ReleaseStage>(install_.path());
    ASSERT_EQ(first->Claim(), platform::LockFile::Outcome::Taken);
    ReleaseStage second(install_.path());
    EXPECT_EQ(second.Claim(), platform::LockFile::Outcome::HeldElsewhere);
    first.reset();
    EXPECT_EQ(second.Claim(), platform::LockFile::Outcome::Taken);
}

// A staged file counts only with its release's size and SHA-256.
TEST_F(ReleaseStageTest, CheckTakesOnlyTheReleasesBytes) {
    const std::string bytes = MakeZip({{"MarlowBridge.exe", "client"}});
    // The entry is copied out, since the manifest it comes from is gone at the end of this
    // statement.
    const ReleaseFile file = ReleaseOf({{"a_1.zip", bytes}}).files[0];
    std::string changed = bytes;
    // Flipping one bit leaves the length as it was, so only the SHA-256 can tell this row from the
    // good one.
    changed[changed.size() / 2] ^= 0x01;
    struct Row {
        const char* name;
        std::string staged;
        bool good;
    };
    const Row cases[] = {
        {"its bytes", bytes, true},
        {"a byte changed", changed, false},
        {"shorter", bytes.substr(1), false},
        {"longer", bytes + "x", false},
    };
    const std::string path = install_ / "a_1.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(path, c.staged);
        // Made anew for each row and gone before the next one writes to the same path, which
        // Windows may refuse while the file is open.
        platform::InputFile held;
        const auto digests = ReleaseStage::Check(path, file, held);
        // Fatal on a mismatch, because the lines below read through the optional.
        ASSERT_EQ(digests.has_value(), c.good);
        if (c.good) {
            EXPECT_EQ(digests->sha256, file.sha256);
            // An MD5 is 16 bytes, so 32 hex digits; only the length is compared here.
            EXPECT_EQ(digests->md5.size(), 32u);
        }
    }
    platform::InputFile held;
    EXPECT_FALSE(ReleaseStage::Check(install_ / "missing.zip", file, held));
}

// A real fetch into the stage from the test server, and an install from it.
class StagedFetchTest : public ReleaseStageTest {
protected:
    void SetUp() override {
        // The map is still empty here and is filled further down. The server has to look into it
        // when a request comes, which is also what lets a test change a package after this point.
        server_.ServePackages(files_);
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
        ActiveHttpSettings().resumePause = {};
        // Method 0 stores the entry uncompressed. Deflate would shrink the run of 200000 equal
        // letters to almost nothing, while stored the archive is longer than its 200014 bytes of
        // content, enough to cut in half and resume.
        client_ = MakeZip({{.name = "MarlowBridge.exe",
                            .content = "staged client " + std::string(200000, 'c'),
                            .method = 0}});
        data_ = MakeZip({{"data/readme.txt", "staged data"}});
        files_ = {{"client_1.zip", client_}, {"data_1.zip", data_}};
        // Computed from the unchanged bytes, so a later change to files_ makes the server disagree
        // with the release.
        release_ = ReleaseOf(files_);
        packages_ = {server_.Url("/update/client_1.zip"), server_.Url("/update/data_1.zip")};
        ASSERT_EQ(stage_.Claim(), platform::LockFile::Outcome::Taken);
        ASSERT_TRUE(stage_.PrepareFor(TextOf(release_), release_));
    }
    // The claim first: Windows removes no file that is open.
    void TearDown() override {
        stage_.Discard();
        ReleaseStageTest::TearDown();
    }
    bool Fetch() { return install::FetchIntoStage(stage_, packages_, release_, "1.0.0", log_); }
    // The requests for a package so far, with their Range header ("" for none).
    std::vector<std::string> RangesAskedFor(const std::string& name) const {
        std::vector<std::string> ranges;
        // Counts from the start of the test, in the order of the server's list; a caller that
        // wants only the latest requests has to skip the earlier ones.
        for (const auto& request : server_.Requests()) {
            if (request.path == "/update/" + name) {
                ranges.push_back(request.Header("Range"));
            }
        }
        return ranges;
    }

    std::map<std::string, std::string> files_;  // filled before the server answers
    // Declared after files_, so it is destroyed first and never outlives the map it serves from.
    testing_support::TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    std::string client_;
    std::string data_;
    ReleaseManifest release_;
    std::vector<std::string> packages_;
    ReleaseStage stage_{install_.path()};
    RunLog log_;  // writes nowhere
};

// Each package is kept once it checks; the stage then holds the release, and
// nothing of it is fetched again.
TEST_F(StagedFetchTest, FetchesEachPackageOnceAndKeepsItWhole) {
    EXPECT_TRUE(Fetch());
    EXPECT_TRUE(stage_.HoldsAll(TextOf(release_), release_, packages_));
    EXPECT_EQ(ReadTextFile(stage_.FilePath("client_1.zip")), client_);
    EXPECT_FALSE(Exists(stage_.PartPath("client_1.zip")));
    EXPECT_TRUE(std::filesystem::is_empty(install_.path())) << "the install directory is untouched";
    // The total covers both packages, so an equal count after the second fetch means that it sent
    // no request at all.
    const std::size_t asked = server_.Requests().size();
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(server_.Requests().size(), asked);
}

// What a run that was stopped left goes on with a Range request; bytes that
// do not check, or more than the release names, start over.
TEST_F(StagedFetchTest, GoesOnFromWhatAnEarlierRunLeft) {
    std::string wrongHalf = client_.substr(0, client_.size() / 2);
    // Byte 100 lies within the part already on disk. The resume therefore starts at the usual
    // offset, and the damage shows only when the finished file is checked.
    wrongHalf[100] ^= 0x01;
    struct Row {
        const char* name;
        std::string left;
        std::vector<std::string> ranges;
    };
    const std::string half = std::to_string(client_.size() / 2);
    // The part's length is the next offset to ask for: 1000 bytes on disk cover 0 to 999 and give
    // "bytes=1000-". The wrong half costs two requests, the resumed one and then a whole one
    // without a Range. A part that is too long goes straight to the whole one, and a complete part
    // needs none.
    const Row cases[] = {
        {"half of it", client_.substr(0, client_.size() / 2), {"bytes=" + half + "-"}},
        {"half, one byte wrong", wrongHalf, {"bytes=" + half + "-", ""}},
        {"more than the release names", client_ + "x", {""}},
        {"all of it, not yet kept", client_, {}},
    };
    packages_ = {server_.Url("/update/client_1.zip")};
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file kept by the row before would satisfy the fetch without a request. In the first
        // row there is nothing to remove, which is no error.
        std::filesystem::remove(stage_.FilePath("client_1.zip"));
        WriteTextFile(stage_.PartPath("client_1.zip"), c.left);
        EXPECT_TRUE(Fetch());
        EXPECT_EQ(ReadTextFile(stage_.FilePath("client_1.zip")), client_);
        const auto ranges = RangesAskedFor("client_1.zip");
        // The list keeps growing over the rows, so only the entries added since the last row are
        // compared.
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + before, ranges.end()), c.ranges);
        before = ranges.size();
    }
}

// Bytes that are not the release's are never kept.
TEST_F(StagedFetchTest, BytesThatAreNotTheReleasesAreNotKept) {
    // Same length, one bit off: the transfer itself succeeds and only the digest is wrong.
    files_["client_1.zip"][client_.size() / 2] ^= 0x01;
    // One bad package makes the result false but does not end the run: data_1.zip comes second in
    // the list and is still fetched and kept.
    EXPECT_FALSE(Fetch());
    EXPECT_FALSE(Exists(stage_.FilePath("client_1.zip")));
    EXPECT_EQ(ReadTextFile(stage_.FilePath("data_1.zip")), data_) << "the other is kept";
    EXPECT_FALSE(stage_.HoldsAll(TextOf(release_), release_, packages_));
}

// The next start installs from the stage without asking for a package; a
// staged file changed since is fetched anew.
TEST_F(StagedFetchTest, TheNextStartInstallsFromTheStage) {
    ASSERT_TRUE(Fetch());
    // Taken after the background fetch, so that whatever the install asks for shows as the
    // difference.
    const std::size_t asked = server_.Requests().size();
    WriteTextFile(install_ / "MarlowBridge.exe", "OLD CLIENT");
    std::string changed = data_;
    changed[changed.size() / 2] ^= 0x01;
    // Changed after it was kept, with its size intact, so the install has to check the content
    // again rather than rely on the earlier check.
    WriteTextFile(stage_.FilePath("data_1.zip"), changed);

    Deployment deployment;
    deployment.pauseAfterFailedPackage = {};
    deployment.packagePublicKeys = {std::string(32, 'k')};
    testing_support::RecordingWindow window;
    std::vector<PackageReport> reports;
    const testing_support::ScopedDirectory logs{"stage-test-log"};
    RunLog log;
    log.Open(logs.path());
    // Uses the stage the fixture still has claimed, and the same text it was prepared with.
    ASSERT_TRUE(install::DownloadPackages(deployment, packages_, install_.path(), "1.0.0", &window,
                                          log, reports, &release_, TextOf(release_), false,
                                          &stage_));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, PackageReport::Outcome::Installed);
    EXPECT_EQ(reports[1].outcome, PackageReport::Outcome::Installed);
    EXPECT_EQ(ReadTextFile(install_ / "MarlowBridge.exe"),
              "staged client " + std::string(200000, 'c'));
    EXPECT_EQ(ReadTextFile(install_ / "data/readme.txt"), "staged data");
    EXPECT_TRUE(window.FailedUrls().empty());
    EXPECT_EQ(RangesAskedFor("client_1.zip").size(), 1u) << "only the background fetch asked";
    // The request more is for data_1.zip, as client_1.zip was asked for just once.
    EXPECT_EQ(server_.Requests().size(), asked + 1) << "the changed one, anew";
    const std::string text = ReadTextFile(logs / "autoupdate.log");
    // The search stops before the time taken, which differs from run to run.
    EXPECT_NE(text.find("package client_1.zip: " + std::to_string(client_.size()) +
                        " bytes from the stage, checked in "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("package data_1.zip: its staged copy no longer checks against its "
                        "release, fetched anew; "),
              std::string::npos)
        << text;
}

}  // namespace
