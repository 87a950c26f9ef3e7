// The packager's signed release files, read back as the updater and the
// service read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "encoding/Hex.h"
#include "encoding/Digest.h"
#include "support/OpenSslReference.h"
#include "support/TestFiles.h"
#include "tools/PackagerCommand.h"
#include "wire/Delegation.h"
#include "wire/Ed25519.h"
#include "wire/ReleaseManifest.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::RunPackager;
using testing_support::ScopedDirectory;
using testing_support::WriteTextFile;

// Each test starts with a fresh folder: two keys, and a packages folder with a full package, the
// delta to it and a data package. Dividing the folder by a name gives a string and binds tighter
// than +, so each path is complete before it joins the text around it.
class ReleaseSigningTest : public testing::Test {
protected:
    void SetUp() override {
        vendorKey_ = NewKey("vendor.pem");
        onlineKey_ = NewKey("online.pem");
        fs::create_directories(folder_ / "before");
        fs::create_directories(folder_ / "after");
        fs::create_directories(folder_ / "data");
        // Both releases of app.dll are 4096 bytes long and differ in the last 96 only.
        WriteTextFile(folder_ / "before/app.dll", std::string(4096, 'a'));
        WriteTextFile(folder_ / "after/app.dll", std::string(4000, 'a') + std::string(96, 'b'));
        WriteTextFile(folder_ / "data/notes.txt", "notes");
        // The full package comes first, because the delta's --delta argument is the path of this
        // very file.
        full_ = Package("--name app --input " + folder_ / "after" + " --output-dir " +
                        folder_ / "packages");
        delta_ = Package("--name app --input " + folder_ / "after" + " --output-dir " +
                         folder_ / "deltas" + " --previous " + folder_ / "before" + " --delta " +
                         folder_ / "packages" + "/" + full_);
        // Manifest() hands the packager a single folder of packages, so the delta, made in a
        // folder of its own, is copied there.
        fs::copy_file(folder_ / "deltas" + "/" + delta_, folder_ / "packages" + "/" + delta_);
        data_ = Package("--name data --input " + folder_ / "data" + " --output-dir " +
                        folder_ / "packages");
    }

    // A new key's file in the folder; its public key, raw.
    std::string NewKey(const std::string& name) {
        // The packager writes the key file that --sign-key takes later and prints the public key
        // in hex. The check is an EXPECT_ because a fatal assertion needs a function that returns
        // void.
        const auto run = RunPackager("--generate-key " + folder_ / name);
        EXPECT_TRUE(run.succeeded) << run.output;
        std::string raw;
        HexDecode(run.output, raw);
        return raw;
    }

    std::string Package(const std::string& arguments) {
        const auto run = RunPackager(arguments);
        EXPECT_TRUE(run.succeeded) << run.output;
        // The first line is the package's file name, without its folder; output with no line end
        // is taken whole, as find then gives npos.
        return run.output.substr(0, run.output.find('\n'));
    }

    // extra goes last, so the text before it is the same in each call; RefusesWhatCannotBeSigned
    // relies on this when it looks up positions in Manifest("").
    std::string Manifest(const std::string& extra) {
        return "--release-manifest " + folder_ / "release.manifest" + " --packages " +
               folder_ / "packages" + " --version 2.0.0 --sequence 12" +
               " --expires 2027-02-01T00:00:00Z --sign-key " + folder_ / "vendor.pem" + " " + extra;
    }

    // Hashes the file on disk, so that the manifest's digest is compared with the bytes a client
    // would get.
    std::string FileSha256(const std::string& name) {
        const std::string bytes = ReadTextFile(folder_ / "packages" + "/" + name);
        return Sha256Hex(bytes.data(), bytes.size());
    }

    ScopedDirectory folder_{"release-signing"};
    std::string vendorKey_, onlineKey_, full_, delta_, data_;
};

TEST_F(ReleaseSigningTest, AManifestNamesEachPackageWithItsSizeAndDigest) {
    const auto run = RunPackager(Manifest("--offer default=" + full_ + "," + data_ +
                                          " --offer 1.101=" + full_ + " --deltas 1.0.0=" + delta_ +
                                          " --host https://cdn-a.example/u/ --rollback"));
    ASSERT_TRUE(run.succeeded) << run.output;
    std::string problem;
    const auto manifest =
        OpenReleaseManifest(ReadTextFile(folder_ / "release.manifest"), {vendorKey_}, problem);
    ASSERT_TRUE(manifest) << problem;
    EXPECT_EQ(manifest->edition, "KvRendalmoorEditionDeskA64");
    EXPECT_EQ(manifest->version, "2.0.0");
    EXPECT_EQ(manifest->sequence, 12u);
    // The --expires of Manifest(), 2027-02-01T00:00:00Z, in seconds since 1970.
    EXPECT_EQ(manifest->expires, 1801440000);
    EXPECT_TRUE(manifest->rollback);
    EXPECT_EQ(manifest->hosts, std::vector<std::string>{"https://cdn-a.example/u/"});
    // 1.0.0 has a delta but no offer of its own, so it gets the default list, in the order given;
    // 1.101 has its own.
    EXPECT_EQ(manifest->OfferFor("1.0.0"), (std::vector<std::string>{full_, data_}));
    EXPECT_EQ(manifest->OfferFor("1.101"), std::vector<std::string>{full_});
    // full_ is named by two offers and by the delta, yet is listed once: with data_ and delta_
    // that makes three.
    ASSERT_EQ(manifest->files.size(), 3u);
    for (const std::string& name : {full_, data_, delta_}) {
        const ReleaseFile* file = manifest->Find(name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(file->size, fs::file_size(folder_ / "packages" + "/" + name)) << name;
        EXPECT_EQ(file->sha256, FileSha256(name)) << name;
    }
    // The delta stands for the full package it names inside.
    EXPECT_EQ(manifest->Find(delta_)->fullPackage, full_);
    // The online key's signature is not the vendor's.
    EXPECT_FALSE(
        OpenReleaseManifest(ReadTextFile(folder_ / "release.manifest"), {onlineKey_}, problem));
}

TEST_F(ReleaseSigningTest, ADeltaBringsItsFullPackageAlong) {
    // No offer names full_ here; only the delta refers to it. It must be in the manifest all the
    // same, for a client whose files do not match the delta's base.
    ASSERT_TRUE(
        RunPackager(Manifest("--offer default=" + data_ + " --deltas 1.0.0=" + delta_)).succeeded);
    std::string problem;
    const auto manifest =
        OpenReleaseManifest(ReadTextFile(folder_ / "release.manifest"), {vendorKey_}, problem);
    ASSERT_TRUE(manifest) << problem;
    ASSERT_NE(manifest->Find(full_), nullptr);
    EXPECT_FALSE(manifest->Find(full_)->IsDelta());
}

TEST_F(ReleaseSigningTest, RefusesWhatCannotBeSigned) {
    // In order: a package that does not exist, an offer without a list, a host without https, a
    // full package passed as a delta, a date without a time, and a number with a letter after it.
    // The replaced lengths, 20 and 13, are those of the searched texts.
    const std::string cases[] = {
        Manifest("--offer default=missing_0.zip"),
        Manifest("--offer default"),
        Manifest("--offer default=" + full_ + " --host http://cdn.example/u/"),
        Manifest("--offer default=" + full_ + " --deltas 1.0.0=" + full_),
        Manifest("--offer default=" + full_)
            .replace(Manifest("").find("2027-02-01T00:00:00Z"), 20, "2027-02-01"),
        Manifest("--offer default=" + full_)
            .replace(Manifest("").find("--sequence 12"), 13, "--sequence 12x"),
    };
    for (const std::string& arguments : cases) {
        const auto run = RunPackager(arguments);
        EXPECT_FALSE(run.succeeded) << arguments;
        EXPECT_NE(run.output.find("autoupdate-package: "), std::string::npos) << run.output;
        // A refused run must leave no manifest behind. The cases share one folder, so a file
        // written by one would fail the later ones too.
        EXPECT_FALSE(fs::exists(folder_ / "release.manifest")) << arguments;
    }
}

TEST_F(ReleaseSigningTest, ADelegationLendsTheOnlineKeyUntilItExpires) {
    std::string onlineHex;
    HexEncode(onlineKey_, onlineHex);
    // Shared by the accepted run and the refused ones, so that these differ in the key alone.
    const std::string common = " --expires 2027-03-01T00:00:00Z --sign-key " +
                               folder_ / "vendor.pem" + " --output " + folder_ / "delegation";
    ASSERT_TRUE(RunPackager("--delegate " + onlineHex + common).succeeded);
    std::string problem;
    const auto delegation =
        OpenDelegation(ReadTextFile(folder_ / "delegation"), {vendorKey_}, problem);
    ASSERT_TRUE(delegation) << problem;
    EXPECT_EQ(delegation->onlineKey, onlineKey_);
    // 2027-03-01T00:00:00Z: 28 days, or 2419200 seconds, after the manifest's 1801440000.
    EXPECT_EQ(delegation->expires, 1803859200);

    // The offline key never delegates to itself, and a key must be one.
    std::string vendorHex;
    HexEncode(vendorKey_, vendorHex);
    EXPECT_FALSE(RunPackager("--delegate " + vendorHex + common).succeeded);
    // Four hex digits make two bytes, where an Ed25519 public key has 32.
    EXPECT_FALSE(RunPackager("--delegate 1234" + common).succeeded);
}

}  // namespace
