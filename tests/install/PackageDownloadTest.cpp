#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "encoding/Digest.h"
#include "http/HttpClient.h"
#include "http/HttpSettings.h"
#include "install/DeltaPatch.h"
#include "install/DownloadWindow.h"
#include "install/InstalledPackages.h"
#include "install/PackageDownload.h"
#include "record/Messages.h"
#include "record/RunLog.h"
#include "support/HttpSettingsScope.h"
#include "support/OpenSslReference.h"
#include "support/QueryRun.h"
#include "support/RecordingWindow.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"
#include "support/ZipBuilder.h"
#include "wire/ReleaseManifest.h"

namespace {

using testing_support::JoinPath;
using testing_support::MakeZip;
using testing_support::TestServer;

using testing_support::RecordingWindow;

// Packages served under /update/ by the test server; the install directory
// is a folder of the test's own.
class DownloadPackagesTest : public testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/moved/(.*)",
                             [](const httplib::Request& req, httplib::Response& res) {
                                 res.set_redirect("/update/" + req.matches[1].str(), 302);
                             });
        // A package's first half, then the connection ends, or nothing more
        // comes; a request for the rest (Range) gets it, unless stalled.
        server_.server().Get(
            "/(cut|stall)/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
                const auto found = files_.find(req.matches[2].str());
                if (found == files_.end()) {
                    res.status = 404;
                    return;
                }
                const bool stall = req.matches[1].str() == "stall";
                stallRequests_ += stall ? 1 : 0;
                if (!stall && req.has_header("Range")) {
                    res.set_content(found->second, "application/zip");
                    return;
                }
                const std::string* zip = &found->second;
                res.set_content_provider(
                    zip->size(), "application/zip",
                    [this, zip, stall](size_t offset, size_t, httplib::DataSink& sink) {
                        if (offset < zip->size() / 2) {
                            sink.write(zip->data() + offset, zip->size() / 2 - offset);
                            return true;
                        }
                        while (stall && !server_.Stopping()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        }
                        return false;
                    });
            });
        server_.ServePackages(files_);
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
        ActiveHttpSettings().stallSeconds = 1;
        ActiveHttpSettings().floorSeconds = 1;
        ActiveHttpSettings().resumePause = {};
    }

    // Serves a package under name and returns its URL.
    std::string Serve(const std::string& name, const std::string& zip) {
        files_[name] = zip;
        return server_.Url("/update/" + name);
    }
    std::string Record() const {
        return testing_support::ReadTextFile(JoinPath(install_.path(), "update.ini"));
    }
    std::string Installed(const std::string& name) const {
        return testing_support::ReadTextFile(install_ / name);
    }
    // What the run reported, a line per package: "NAME OUTCOME[ REASON]".
    std::vector<std::string> Reported() const {
        std::vector<std::string> lines;
        for (const PackageReport& report : reports_) {
            lines.push_back(report.package + " " + OutcomeName(report.outcome) +
                            (report.reason == PackageReport::Reason::None
                                 ? ""
                                 : std::string(" ") + ReasonName(report.reason)));
        }
        return lines;
    }
    bool Download() {
        reports_.clear();
        return install::DownloadPackages(deployment_, packages_, install_.path(), version_,
                                         &window_, log_, reports_);
    }

    testing_support::ScopedDirectory install_{"download-test-install"};
    std::map<std::string, std::string> files_;  // filled before the server answers
    std::atomic<int> stallRequests_{0};         // the requests to /stall/ so far
    TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    Deployment deployment_;
    std::vector<std::string> packages_;  // the addresses to fetch
    std::string version_ = "1.0.0";
    RunLog log_;                          // writes nowhere
    std::vector<PackageReport> reports_;  // what became of each package, as reported
    RecordingWindow window_;
};

TEST_F(DownloadPackagesTest, NothingToFetchTouchesNothing) {
    EXPECT_TRUE(Download());
    EXPECT_TRUE(window_.reports.empty());
    EXPECT_EQ(window_.m_nPackageCount, 0);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(install_.path()));
}

TEST_F(DownloadPackagesTest, MissingOrClosedWindowFetchesNothing) {
    packages_ = {Serve("pkg_1.zip", MakeZip({{"a.txt", "a"}}))};
    EXPECT_FALSE(install::DownloadPackages(deployment_, packages_, install_.path(), version_,
                                           nullptr, log_, reports_));
    window_.alive = false;
    EXPECT_FALSE(Download());
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadPackagesTest, FailedPackageIsReportedAndTheNextOneInstalled) {
    const std::string missing = server_.Url("/update/missing_1.zip");
    packages_ = {missing, Serve("pkg_abc.zip", MakeZip({{"a.txt", "second"}}))};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Download());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    const auto failures = window_.Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].url, missing);
    EXPECT_EQ(failures[0].count, 2);
    EXPECT_EQ(failures[0].index, 0);
    EXPECT_EQ(window_.reports.back().index, 1);
    EXPECT_EQ(Reported(),
              (std::vector<std::string>{"missing_1.zip failed download", "pkg_abc.zip installed"}));
    EXPECT_EQ(Installed("a.txt"), "second");
    EXPECT_EQ(Record(), "[pkg]\r\nMD5=abc\r\n");
    EXPECT_FALSE(std::filesystem::exists(install_ / "temp-1.zip"));
    EXPECT_FALSE(std::filesystem::exists(install_ / "temp-2.zip"));
    for (const auto& request : server_.Requests()) {
        EXPECT_EQ(request.Header("User-Agent"), "MarlowBridgeKvRendalmoorEditionDeskA64 1.0.0");
    }
}

TEST_F(DownloadPackagesTest, RecordNamesAndDigests) {
    packages_ = {Serve("client_x64_abc.zip", MakeZip({{"c.txt", "c"}})),
                 Serve("full.zip", MakeZip({{"f.txt", "f"}})),
                 Serve("Pkg_1.zip", MakeZip({{"p.txt", "1"}})),
                 Serve("Pkg_2.zip", MakeZip({{"p.txt", "2"}}))};
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("f.txt"), "f");  // unpacked, though not recorded
    EXPECT_EQ(Installed("p.txt"), "2");
    EXPECT_EQ(Record(), "[client]\r\nMD5=x64_abc\r\n[Pkg]\r\nMD5=2\r\n");
    EXPECT_TRUE(window_.Failures().empty());
}

TEST_F(DownloadPackagesTest, RedirectToThePackageIsFollowed) {
    Serve("pkg_7.zip", MakeZip({{"r.txt", "redirected"}}));
    packages_ = {server_.Url("/moved/pkg_7.zip")};
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("r.txt"), "redirected");
}

// A digest of 32 hex digits must be the package's MD5 (in either case).
TEST_F(DownloadPackagesTest, PackageMustMatchItsMd5Digest) {
    const std::string good = MakeZip({{"good.txt", "good"}});
    const std::string digest = testing_support::ToUpper(openssl_reference::Md5Hex(good));
    const std::string forged = "pkg_" + std::string(32, 'a') + ".zip";
    packages_ = {Serve(forged, MakeZip({{"bad.txt", "bad"}})),
                 Serve("good_" + digest + ".zip", good)};
    EXPECT_TRUE(Download());
    const auto failures = window_.Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].url, server_.Url("/update/" + forged));
    EXPECT_EQ(Reported(), (std::vector<std::string>{forged + " failed damaged-package",
                                                    "good_" + digest + ".zip installed"}));
    EXPECT_FALSE(std::filesystem::exists(install_ / "bad.txt"));
    EXPECT_EQ(Installed("good.txt"), "good");
    EXPECT_EQ(Record(), "[good]\r\nMD5=" + digest + "\r\n");
}

// A package that cannot be installed whole is reported like a failed
// transfer and recorded nowhere; the old client stays as it was.
TEST_F(DownloadPackagesTest, DamagedPackageIsReportedAndNotRecorded) {
    testing_support::WriteTextFile(install_ / "MarlowBridge.exe", "OLD GOOD CLIENT");
    const std::string damaged =
        Serve("client_2.zip", MakeZip({{"MarlowBridge.exe", "new client"},
                                       {.name = "lib.dll", .content = "lib", .crc = 1}}));
    packages_ = {damaged, Serve("data_1.zip", MakeZip({{"d.txt", "d"}}))};
    EXPECT_TRUE(Download());
    EXPECT_EQ(window_.FailedUrls(), std::vector<std::string>{damaged});
    EXPECT_EQ(Reported(), (std::vector<std::string>{"client_2.zip failed damaged-package",
                                                    "data_1.zip installed"}));
    EXPECT_EQ(Installed("MarlowBridge.exe"), "OLD GOOD CLIENT");
    EXPECT_FALSE(std::filesystem::exists(install_ / "lib.dll"));
    EXPECT_EQ(Record(), "[data]\r\nMD5=1\r\n");
}

// A package whose connection ends half way is fetched to its end with a
// Range request, installed and recorded; one whose bytes stop coming is
// given up within the stall limit, and the next package is still fetched.
TEST_F(DownloadPackagesTest, BrokenTransfersGoOnOrEndInTime) {
    const std::string big = "payload " + std::string(200000, 'x');
    Serve("cut_1.zip", MakeZip({{.name = "cut.bin", .content = big, .method = 0}}));
    Serve("stall_1.zip", MakeZip({{.name = "stall.bin", .content = big, .method = 0}}));
    const std::string cut = server_.Url("/cut/cut_1.zip");
    const std::string stalled = server_.Url("/stall/stall_1.zip");
    packages_ = {cut, stalled, Serve("next_1.zip", MakeZip({{"next.txt", "next"}}))};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Download());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_EQ(window_.FailedUrls(), std::vector<std::string>{stalled});
    EXPECT_EQ(Installed("cut.bin"), big);
    EXPECT_FALSE(std::filesystem::exists(install_ / "stall.bin"));
    EXPECT_EQ(Installed("next.txt"), "next");
    EXPECT_EQ(Record(), "[cut]\r\nMD5=1\r\n[next]\r\nMD5=1\r\n");
}

// A release of one package, client_1.zip, as the vendor signed it; hosts
// where it lies, in order.
ReleaseManifest ReleaseOf(const std::string& zip, std::vector<std::string> hosts = {}) {
    ReleaseManifest release;
    release.edition = "KvRendalmoorEditionDeskA64";
    release.version = "2.0.0";
    release.sequence = 3;
    release.expires = 4102444800;
    release.hosts = std::move(hosts);
    release.files = {{"client_1.zip", zip.size(), Sha256Hex(zip.data(), zip.size()), ""}};
    release.offers = {{"default", {"client_1.zip"}}};
    return release;
}

// Built with the package key, a package is fetched only when its release
// names it, may bring no more than the release's size, and is unpacked only
// with the release's SHA-256; the install records the release with it.
TEST_F(DownloadPackagesTest, APackageMustBeTheBytesItsReleaseNames) {
    const std::string zip = MakeZip({{"MarlowBridge.exe", "signed client"}});
    std::string changed = zip;
    changed[changed.size() / 2] ^= 0x01;
    const std::string longer = zip + std::string(1 << 20, 'x');
    ReleaseManifest grown = ReleaseOf(zip);
    grown.files[0].size = longer.size();  // the size of the endless stream, the hash of the zip
    struct Row {
        const char* name;
        std::string served;
        std::optional<ReleaseManifest> release;
        bool keySet = true;
        const char* reported;
        const char* logged;
    };
    const Row cases[] = {
        {"its bytes", zip, ReleaseOf(zip), true, "client_1.zip installed",
         "SHA-256 matches its release, "},
        {"changed bytes of the same size", changed, ReleaseOf(zip), true,
         "client_1.zip failed signature", "download sent bytes that are not its release's"},
        {"more bytes than the release names", longer, ReleaseOf(zip), true,
         "client_1.zip failed download", "more than the "},
        {"the right size, another hash", longer, grown, true, "client_1.zip failed signature",
         "not its release's"},
        {"no release names it", zip, std::nullopt, true, "client_1.zip failed signature",
         "not fetched: no release the vendor signed names it"},
        {"no key, no release: as ever", zip, std::nullopt, false, "client_1.zip installed",
         "digest not checked, installed and recorded"},
    };
    deployment_.pauseAfterFailedPackage = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(install_.path());
        std::filesystem::create_directories(install_.path());
        testing_support::WriteTextFile(install_ / "MarlowBridge.exe", "OLD GOOD CLIENT");
        files_.clear();
        packages_ = {Serve("client_1.zip", c.served)};
        deployment_.packagePublicKeys =
            c.keySet ? std::vector<std::string>{std::string(32, 'k')} : std::vector<std::string>{};
        const std::size_t requestsBefore = server_.Requests().size();
        const testing_support::ScopedDirectory logs{"download-test-log"};
        RunLog log;
        log.Open(logs.path());
        window_.Reset();
        reports_.clear();
        EXPECT_TRUE(install::DownloadPackages(
            deployment_, packages_, install_.path(), version_, &window_, log, reports_,
            c.release ? &*c.release : nullptr, c.release ? "the signed release" : ""));
        const bool installed = std::string(c.reported) == "client_1.zip installed";
        EXPECT_EQ(Installed("MarlowBridge.exe"), installed ? "signed client" : "OLD GOOD CLIENT");
        EXPECT_EQ(Reported(), std::vector<std::string>{c.reported});
        EXPECT_EQ(window_.FailedUrls().size(), installed ? 0u : 1u);
        EXPECT_EQ(std::filesystem::exists(install_ / "update.ini"), installed);
        EXPECT_EQ(std::filesystem::exists(install_ / "autoupdate.release"),
                  installed && c.release.has_value());
        if (installed && c.release) {
            EXPECT_EQ(Installed("autoupdate.release"), "the signed release");
        }
        const std::string text = testing_support::ReadTextFile(logs / "autoupdate.log");
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        if (!c.release && c.keySet) {
            EXPECT_EQ(server_.Requests().size(), requestsBefore) << "nothing is asked for";
        }
    }
}

// The release's hosts are tried in order: the next takes over from one that
// is down, answers an error page, sends other bytes or more than the
// release names (from the start), and from one that stalls or trickles
// (from where its good bytes end, with a Range request, at once: the host
// left is not asked again). A next host that ignores the Range request
// starts the file over. The log names every host tried and how it failed;
// the report, the host that served the package and how the other failed.
TEST_F(DownloadPackagesTest, TheReleasesHostsAreTriedInOrder) {
    const std::string zip = MakeZip({{"MarlowBridge.exe", std::string(300000, 'c')}});
    for (const int status : {404, 503}) {
        server_.server().Get("/error" + std::to_string(status) + "/(.*)",
                             [status](const httplib::Request&, httplib::Response& res) {
                                 res.status = status;
                                 res.set_content("<html>not here, try later</html>", "text/html");
                             });
    }
    // A good start, then an error page in place of the rest, under 200.
    server_.server().Get("/turns/(.*)", [zip](const httplib::Request&, httplib::Response& res) {
        const std::string page = "<html>502 Bad Gateway</html>";
        std::string body = zip.substr(0, zip.size() / 2) + page;
        body.resize(zip.size(), ' ');
        res.set_content(body, "application/zip");
    });
    // A byte every tenth of a second: far below the floor, never stalled.
    server_.server().Get("/trickle/(.*)", [this, zip](const httplib::Request&,
                                                      httplib::Response& res) {
        res.set_content_provider(zip.size(), "application/zip",
                                 [this, zip](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (server_.Stopping()) {
                                         return false;
                                     }
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     sink.write(zip.data() + offset, 1);
                                     return true;
                                 });
    });
    TestServer second;
    std::map<std::string, std::string> secondFiles{{"client_1.zip", zip}};
    second.ServePackages(secondFiles);
    // The whole file, whatever Range asks.
    second.server().Get("/whole/(.*)", [zip](const httplib::Request&, httplib::Response& res) {
        res.status = 200;  // else the server labels it 206 when asked for a range
        res.set_chunked_content_provider("application/zip", [zip](size_t, httplib::DataSink& sink) {
            sink.write(zip.data(), zip.size());
            sink.done();
            return true;
        });
    });
    second.Start();
    const std::string downHost = testing_support::UnusedUrl("/update/");
    const struct {
        const char* name;
        std::string firstHost;
        std::string firstBytes;  // what the first host has under the name
        const char* secondFolder;
        bool resumed;
        const char* firstFailure;  // as the log says it
        const char* reported;      // the report's host fault
    } cases[] = {
        {"the first host down", downHost, zip, "/update/", false, "failed, no connection",
         "host-unreachable"},
        {"the first host answers 404 with a page", server_.Url("/error404/"), zip, "/update/",
         false, "failed, HTTP status 404", "host-error-404"},
        {"the first host answers 503 with a page", server_.Url("/error503/"), zip, "/update/",
         false, "failed, HTTP status 503", "host-error-503"},
        {"the first host sends other bytes", server_.Url("/update/"), std::string(zip.size(), 'w'),
         "/update/", false, "sent bytes that are not its release's", "host-bytes"},
        {"the first host answers 200, then an error page", server_.Url("/turns/"), zip, "/update/",
         false, "sent bytes that are not its release's", "host-bytes"},
        {"the first host sends more than the release names", server_.Url("/update/"),
         zip + std::string(1 << 20, 'x'), "/update/", false, "failed, ", "host-bytes"},
        {"the first host stalls half way", server_.Url("/stall/"), zip, "/update/", true,
         "failed, timed out", "host-stalled"},
        {"the first host trickles", server_.Url("/trickle/"), zip, "/update/", true,
         "failed, timed out", "host-stalled"},
        {"the first stalls, the second ignores Range", server_.Url("/stall/"), zip, "/whole/", true,
         "failed, timed out", "host-stalled"},
    };
    deployment_.pauseAfterFailedPackage = {};
    deployment_.packagePublicKeys = {std::string(32, 'k')};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(install_.path());
        std::filesystem::create_directories(install_.path());
        files_["client_1.zip"] = c.firstBytes;
        const ReleaseManifest release = ReleaseOf(zip, {c.firstHost, second.Url(c.secondFolder)});
        const std::size_t secondBefore = second.Requests().size();
        const int stallsBefore = stallRequests_;
        packages_ = {server_.Url("/update/client_1.zip")};
        reports_.clear();
        window_.Reset();
        const testing_support::ScopedDirectory logs{"download-test-log"};
        RunLog log;
        log.Open(logs.path());
        EXPECT_TRUE(install::DownloadPackages(deployment_, packages_, install_.path(), version_,
                                              &window_, log, reports_, &release,
                                              "the signed release"));
        EXPECT_EQ(Installed("MarlowBridge.exe"), std::string(300000, 'c'));
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].outcome, PackageReport::Outcome::Installed);
        EXPECT_EQ(reports_[0].host, OriginOf(second.Url()));
        ASSERT_EQ(reports_[0].hostFaults.size(), 1u);
        EXPECT_EQ(reports_[0].hostFaults[0].host, OriginOf(c.firstHost));
        EXPECT_EQ(reports_[0].hostFaults[0].fault, c.reported);
        EXPECT_TRUE(window_.FailedUrls().empty());
        const auto requests = second.Requests();
        ASSERT_EQ(requests.size(), secondBefore + 1);
        EXPECT_EQ(requests.back().headers.count("Range") == 1, c.resumed);
        const std::string text = testing_support::ReadTextFile(logs / "autoupdate.log");
        const std::string tried = OriginOf(c.firstHost) + " " + c.firstFailure;
        const auto at = text.find("after " + tried);
        EXPECT_NE(at, std::string::npos) << text.substr(0, 2000);
        EXPECT_EQ(text.find(tried, at + 6 + tried.size()), std::string::npos)
            << "the first host is left at once, not asked again";
        EXPECT_NE(text.find("from " + OriginOf(second.Url())), std::string::npos);
        if (c.firstHost == server_.Url("/stall/")) {
            EXPECT_EQ(stallRequests_ - stallsBefore, 1) << "the stalled host is not asked again";
        }
    }
}

// A release's package gets a bound over all its hosts from its size: the
// last host, which only a stall would end, cannot trickle it for ever.
TEST_F(DownloadPackagesTest, NoHostHoldsAPackagePastItsBound) {
    const std::string zip = MakeZip({{"MarlowBridge.exe", std::string(300000, 'c')}});
    server_.server().Get(
        "/trickle/(.*)", [this, zip](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                zip.size(), "application/zip",
                [this, zip](size_t offset, size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return !server_.Stopping() && sink.write(zip.data() + offset, 1);
                });
        });
    ActiveHttpSettings().packageBoundBase = std::chrono::seconds(1);
    deployment_.pauseAfterFailedPackage = {};
    deployment_.packagePublicKeys = {std::string(32, 'k')};
    const ReleaseManifest release = ReleaseOf(zip, {server_.Url("/trickle/")});
    packages_ = {server_.Url("/update/client_1.zip")};
    const testing_support::ScopedDirectory logs{"download-test-log"};
    RunLog log;
    log.Open(logs.path());
    EXPECT_TRUE(install::DownloadPackages(deployment_, packages_, install_.path(), version_,
                                          &window_, log, reports_, &release, "the signed release"));
    EXPECT_EQ(Reported(), std::vector<std::string>{"client_1.zip failed download"});
    ASSERT_EQ(reports_.size(), 1u);
    ASSERT_EQ(reports_[0].hostFaults.size(), 1u);
    EXPECT_EQ(reports_[0].hostFaults[0].fault, "host-stalled");
    const std::string text = testing_support::ReadTextFile(logs / "autoupdate.log");
    EXPECT_NE(text.find("failed, took longer than a package of its size may take"),
              std::string::npos)
        << text;
}

// A close by the user half way through a slow download stops it at once:
// nothing of it is installed or recorded, and the packages left are not
// fetched.
TEST_F(DownloadPackagesTest, CloseByTheUserStopsTheDownloads) {
    const std::string big = "payload " + std::string(200000, 'x');
    Serve("slow_1.zip", MakeZip({{.name = "slow.bin", .content = big, .method = 0}}));
    const std::string slow = server_.Url("/stall/slow_1.zip");
    const std::string next = Serve("next_1.zip", MakeZip({{"next.txt", "next"}}));
    packages_ = {slow, next};
    ActiveHttpSettings().stallSeconds = 60;
    window_.closeAfterBytes = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Download());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(std::filesystem::exists(install_ / "slow.bin"));
    EXPECT_FALSE(std::filesystem::exists(install_ / "update.ini"));
    EXPECT_EQ(Reported(),
              (std::vector<std::string>{"slow_1.zip cancelled", "next_1.zip cancelled"}));
    for (const auto& request : server_.Requests()) {
        EXPECT_NE(request.path, "/update/next_1.zip");
    }
}

// An install whose undo failed leaves a journal that blocks the next: once
// one is there, nothing more is fetched, and the log says why.
TEST_F(DownloadPackagesTest, ABlockedInstallStopsTheDownloadsBeforeTheNextPackage) {
    RunLog log;
    log.Open(install_.path());
    deployment_.pauseAfterFailedPackage = {};
    const std::string first = Serve("first_1.zip", MakeZip({{"a.txt", "a"}}));
    server_.server().Get(
        "/blocking/first_1.zip", [&](const httplib::Request&, httplib::Response& res) {
            // What a failed undo leaves, while the first package downloads.
            std::filesystem::create_directories(install_ / "autoupdate.work/backup");
            testing_support::WriteTextFile(install_ / "autoupdate.work/journal",
                                           "autoupdate journal 5\nundoing\n");
            res.set_content(files_["first_1.zip"], "application/zip");
        });
    packages_ = {server_.Url("/blocking/first_1.zip"),
                 Serve("second_1.zip", MakeZip({{"b.txt", "b"}}))};
    EXPECT_TRUE(install::DownloadPackages(deployment_, packages_, install_.path(), version_,
                                          &window_, log, reports_));
    for (const auto& request : server_.Requests()) {
        EXPECT_NE(request.path, "/update/second_1.zip");
    }
    const std::string text = testing_support::ReadTextFile(install_ / RunLog::kFileName);
    EXPECT_NE(text.find("not installed: an interrupted install that could not be undone blocks "
                        "installs"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("nothing more fetched, an interrupted install that could not be undone "
                        "blocks installs; 1 package(s) skipped"),
              std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(install_ / "a.txt"));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"first_1.zip failed blocked",
                                                    "second_1.zip failed blocked"}));
}

// A file to download into that cannot be made is its own reason in the log,
// not the failure of the transfer before it.
TEST_F(DownloadPackagesTest, FileThatCannotBeMadeIsItsOwnReason) {
    RunLog log;
    log.Open(install_.path());
    std::filesystem::create_directories(install_ / "temp-2.zip");  // in the way
    deployment_.pauseAfterFailedPackage = {};
    packages_ = {server_.Url("/update/missing_1.zip"), Serve("pkg_1.zip", MakeZip({{"a", "a"}}))};
    EXPECT_TRUE(install::DownloadPackages(deployment_, packages_, install_.path(), version_,
                                          &window_, log, reports_));
    const std::string text = testing_support::ReadTextFile(install_ / RunLog::kFileName);
    EXPECT_NE(text.find("missing_1.zip: download failed, HTTP status 404"), std::string::npos)
        << text;
    EXPECT_NE(text.find("pkg_1.zip: download failed, the file to download into could not be "
                        "created"),
              std::string::npos)
        << text;
}

// Attributes from a package made on Windows never wedge later updates: a
// read-only file and a hidden, system one are replaced by the next package,
// both packages are recorded, and the next query finds nothing to fetch.
TEST_F(DownloadPackagesTest, AttributesOfAPackageNeverWedgeTheNext) {
    constexpr std::uint32_t kReadOnly = 0x01;
    constexpr std::uint32_t kHiddenSystem = 0x02 | 0x04;
    const std::string first = Serve(
        "first_1.zip", MakeZip({{"tools.cfg", "1", kReadOnly}, {"Thumbs.db", "1", kHiddenSystem}}));
    const std::string second =
        Serve("second_2.zip",
              MakeZip({{"tools.cfg", "2", kReadOnly}, {"Thumbs.db", "2", kHiddenSystem}}));
    packages_ = {first};
    ASSERT_TRUE(Download());
    packages_ = {second};
    ASSERT_TRUE(Download());
    EXPECT_TRUE(window_.Failures().empty());
    EXPECT_EQ(Installed("tools.cfg"), "2");
    EXPECT_EQ(Installed("Thumbs.db"), "2");
    EXPECT_EQ(Record(), "[first]\r\nMD5=1\r\n[second]\r\nMD5=2\r\n");
    const auto installed = ReadInstalledPackages(installed_packages::PathIn(install_.path()));
    EXPECT_TRUE(installed_packages::IsInstalled("first_1.zip", installed));
    EXPECT_TRUE(installed_packages::IsInstalled("second_2.zip", installed));
}

// A package name with capitals is recorded with them and found again.
TEST_F(DownloadPackagesTest, NextQuerySkipsWhatWasRecorded) {
    const std::string first = Serve("App_1.zip", MakeZip({{"a.txt", "a"}}));
    packages_ = {first};
    ASSERT_TRUE(Download());

    testing_support::QueryRun next;
    next.installDir = install_.path();
    next.installedVersion = version_;
    const std::string answer = R"({"code":0,"ts":1,"data":{"ask_type":"2","sections":")" + first +
                               ";" + server_.Url("/update/b_1.zip") + R"("}})";
    ASSERT_TRUE(next.Parse(answer));
    EXPECT_EQ(next.info.packages, std::vector<std::string>{server_.Url("/update/b_1.zip")});
}

// A delta of core.dll as the packager makes them (zstd --patch-from), from
// kPatchBase to PatchResult(): under the build that has no encoder too.
std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}
const std::string kPatchBase = Repeated("MarlowBridge core v1\n", 200);
std::string PatchResult() {
    return kPatchBase.substr(0, 2100) + "patched line\n" + kPatchBase.substr(2100);
}
const std::string kPatch(
    "\x28\xb5\x2f\xfd\x60\x75\x0f\xcd\x00\x00\x68\x70\x61\x74\x63\x68\x65\x64\x20\x6c\x69"
    "\x6e\x65\x0a\x02\x00\x31\x20\x02\xf4\x3f\x06\xe8\xcf\x20",
    35);

class DeltaDownloadTest : public DownloadPackagesTest {
protected:
    // Serves the full package of the release and its delta (which also
    // removes old.txt); installs the release before, core.dll as given.
    // fullPackage names the full package "data" (or another) of the release.
    void SetUpRelease(const std::string& installedCore, bool serveFull = true,
                      const std::string& fullPackage = "data") {
        const std::string full = MakeZip({{"core.dll", PatchResult()}});
        std::string digest;
        Md5Hex(full, digest);
        fullName_ = fullPackage + "_" + digest + ".zip";
        if (serveFull) {
            Serve(fullName_, full);
        }
        const std::string result = PatchResult();
        const std::string manifest = "autoupdate manifest 1\nremove old.txt\npatch 4200 " +
                                     Sha256Hex(kPatchBase.data(), kPatchBase.size()) + " 4213 " +
                                     Sha256Hex(result.data(), result.size()) + " core.dll\nfull " +
                                     fullName_ + "\n";
        const std::string delta = MakeZip({{.name = "core.dll", .content = kPatch, .method = 0},
                                           {"autoupdate.manifest", manifest}});
        Md5Hex(delta, digest);
        packages_ = {Serve("data_" + digest + ".zip", delta)};
        testing_support::WriteTextFile(install_ / "core.dll", installedCore);
        testing_support::WriteTextFile(install_ / "old.txt", "old");
        log_.Open(install_.path());
    }
    std::string Log() const { return testing_support::ReadTextFile(install_ / RunLog::kFileName); }
    bool Requested(const std::string& name) {
        for (const auto& request : server_.Requests()) {
            if (request.path == "/update/" + name) {
                return true;
            }
        }
        return false;
    }

    std::string fullName_;
};

// The delta fits: it is applied, removes what the release dropped, and is
// recorded as the full package it stands for, which is never fetched.
TEST_F(DeltaDownloadTest, ADeltaThatFitsIsRecordedAsItsFullPackage) {
    SetUpRelease(kPatchBase);
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("core.dll"), PatchResult());
    EXPECT_FALSE(std::filesystem::exists(install_ / "old.txt"));
    EXPECT_EQ(Record(), "[data]\r\nMD5=" + fullName_.substr(5, 32) + "\r\n");
    EXPECT_FALSE(Requested(fullName_));
    EXPECT_TRUE(window_.Failures().empty());
    EXPECT_TRUE(window_.notices.empty());
    ASSERT_EQ(Reported().size(), 1u);
    EXPECT_EQ(Reported()[0].substr(Reported()[0].find(' ')), " delta-applied");
}

// A base changed by hand: nothing of the delta is applied; the full package
// is fetched and installed in the same run, and the window's line and the
// log say so. Without the full package, the files stay as they were.
TEST_F(DeltaDownloadTest, AChangedBaseFallsBackVisiblyToTheFullPackage) {
    std::string changed = kPatchBase;
    changed[10] = 'X';
    SetUpRelease(changed);
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("core.dll"), PatchResult());
    EXPECT_EQ(Installed("old.txt"), "old");  // the full package removes nothing
    EXPECT_EQ(Record(), "[data]\r\nMD5=" + fullName_.substr(5, 32) + "\r\n");
    EXPECT_TRUE(Requested(fullName_));
    EXPECT_TRUE(window_.Failures().empty());
    EXPECT_EQ(window_.notices, std::vector<std::string>{GetMessageText(msg::kFullPackageFallback)});
    EXPECT_NE(Log().find("the installed files are not the ones this delta was made against, or "
                         "could not be read; "
                         "falling back to the full package " +
                         fullName_ + ": "),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("installed and recorded"), std::string::npos);
    ASSERT_EQ(Reported().size(), 1u);
    EXPECT_EQ(Reported()[0].substr(Reported()[0].find(' ')), " delta-fell-back");
}

// A delta's full package must be of its own name: it is recorded in its
// place.
TEST_F(DeltaDownloadTest, AFullPackageOfAnotherNameIsNotFetched) {
    std::string changed = kPatchBase;
    changed[10] = 'X';
    SetUpRelease(changed, true, "client");
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("core.dll"), changed);
    EXPECT_FALSE(Requested(fullName_));
    ASSERT_EQ(window_.Failures().size(), 1u);
    EXPECT_EQ(window_.Failures()[0].url, packages_[0]);
    EXPECT_NE(Log().find("which is another package: not fetched"), std::string::npos) << Log();
}

// A delta whose file name does not say its package could stand for any
// package: its full package is not fetched.
TEST_F(DeltaDownloadTest, ADeltaWithoutItsPackageNameDoesNotFallBack) {
    std::string changed = kPatchBase;
    changed[10] = 'X';
    SetUpRelease(changed);
    const std::string delta = files_[packages_[0].substr(packages_[0].rfind('/') + 1)];
    packages_ = {Serve("datadelta.zip", delta)};
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("core.dll"), changed);
    EXPECT_FALSE(Requested(fullName_));
    EXPECT_EQ(window_.Failures().size(), 1u);
    EXPECT_NE(Log().find("the delta's file name does not say its package"), std::string::npos)
        << Log();
}

TEST_F(DeltaDownloadTest, AFallbackThatFailsLeavesTheFilesAsTheyWere) {
    std::string changed = kPatchBase;
    changed[10] = 'X';
    SetUpRelease(changed, false);
    EXPECT_TRUE(Download());
    EXPECT_EQ(Installed("core.dll"), changed);
    EXPECT_EQ(Installed("old.txt"), "old");
    EXPECT_FALSE(std::filesystem::exists(install_ / "update.ini"));
    ASSERT_EQ(window_.Failures().size(), 1u);
    EXPECT_EQ(window_.Failures()[0].url, server_.Url("/update/" + fullName_));
    EXPECT_EQ(window_.notices.size(), 1u);
}

}  // namespace
