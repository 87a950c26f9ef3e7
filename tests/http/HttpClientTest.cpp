#include "http/HttpClient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "http/HttpShare.h"
#include "http/TrustedRoots.h"
#include "support/HttpSettingsScope.h"
#include "support/RecordingWindow.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::TestServer;

using RecordingCallback = testing_support::RecordingWindow;
using testing_support::Report;

using testing_support::Gzip;

// 307200 bytes of 'p' with a marker letter at every 997th position: 'a' at 0, 'j' at 997, 's' at
// 1994. Neighbouring markers differ, so a part written twice or at the wrong offset changes the
// comparison.
const std::string kPackageBody = [] {
    std::string body(300 * 1024, 'p');
    for (std::size_t i = 0; i < body.size(); i += 997) {
        body[i] = static_cast<char>('a' + i % 26);  // so that a misplaced byte shows
    }
    return body;
}();

// Answers with the package's length but sends only its first half, then
// leaves it to after: false ends the connection there.
template <typename After>
void HalfThenCut(httplib::Response& res, After after) {
    res.set_content_provider(kPackageBody.size(), "application/zip",
                             [after](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Half is 153600 bytes. The first call, at offset 0, writes them
                                 // in one go; the next call comes with offset 153600 and goes to
                                 // after. A resumed request that starts at this offset gets to
                                 // after at once.
                                 const size_t half = kPackageBody.size() / 2;
                                 if (offset < half) {
                                     sink.write(kPackageBody.data() + offset, half - offset);
                                     return true;
                                 }
                                 return after(sink);
                             });
}

// Named routes, each answering one way; the server records every request.
class HttpClientTest : public testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("got:" + req.body, "text/plain");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/text", 302);
        });
        s.Post("/redirect-post", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo", 307);
        });
        for (const int status : {201, 204, 404}) {
            const std::string path = "/status/" + std::to_string(status);
            auto answer = [status](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                if (status != 204) {
                    res.set_content("error body " + std::to_string(status), "text/plain");
                }
            };
            s.Get(path, answer);
            s.Post(path, answer);
        }
        s.Get("/package.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPackageBody, "application/zip");
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/zip", [](size_t offset, httplib::DataSink& sink) {
                    if (offset < kPackageBody.size()) {
                        sink.write(kPackageBody.data() + offset,
                                   std::min<size_t>(64 * 1024, kPackageBody.size() - offset));
                    } else {
                        sink.done();
                    }
                    return true;
                });
        });
        s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(Gzip("decoded text, decoded text, decoded text"),
                            "application/octet-stream");
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            res.set_content("late", "text/plain");
        });
        s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain_.Url("/text"), 302);
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop", 302);
        });
        // Half the package, then the connection goes; the rest on request.
        s.Get("/drop/package.zip", [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Range")) {
                res.set_content(kPackageBody, "application/zip");  // httplib cuts the range
                return;
            }
            HalfThenCut(res, [](httplib::DataSink&) { return false; });
        });
        // The same, but a server that ignores Range sends the whole file again.
        s.Get("/no-ranges/package.zip", [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Range")) {
                res.status = 200;  // the whole file, not the range asked for
                res.set_chunked_content_provider(
                    "application/zip", [](size_t offset, httplib::DataSink& sink) {
                        if (offset < kPackageBody.size()) {
                            sink.write(kPackageBody.data() + offset, kPackageBody.size() - offset);
                        } else {
                            sink.done();
                        }
                        return true;
                    });
                return;
            }
            HalfThenCut(res, [](httplib::DataSink&) { return false; });
        });
        // Half the package, then nothing more, every time.
        s.Get("/stall/package.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++stalledRequests_;
            HalfThenCut(res, [this](httplib::DataSink&) {
                while (!server_.Stopping()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                return false;
            });
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(HttpClient::kMaxAnswerBytes + 1, 'b'), "text/plain");
        });
        s.Get("/gzip-bomb", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(Gzip(std::string(64 << 20, '\0')), "application/octet-stream");
        });
        // A host that sends without end, or declares more than it will
        // send; each stops once the client hangs up (or at 256 MiB).
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](size_t offset, httplib::DataSink& sink) {
                                                 static const std::string chunk(1 << 16, 'e');
                                                 return offset < (std::size_t{256} << 20) &&
                                                        sink.write(chunk.data(), chunk.size());
                                             });
        });
        s.Get("/declared-huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(std::uint64_t{8} << 30, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         static const std::string chunk(1 << 16, 'h');
                                         return offset < (std::size_t{256} << 20) &&
                                                sink.write(chunk.data(), chunk.size());
                                     });
        });
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
    }

    testing_support::PlainListener plain_;
    std::atomic<int> stalledRequests_{0};
    TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    testing_support::ScopedDirectory work_{"http-client-test"};
    // Initialised from work_, so it has to stay below it.
    const std::string downloadPath_ = work_ / "download.bin";
};

TEST_F(HttpClientTest, GetHoldsTheBodyAndSendsTheDefaultHeaders) {
    HttpClient client;
    ASSERT_TRUE(client.Get(server_.Url("/text").c_str()));
    EXPECT_EQ(client.GetResponse(), "hello");
    // 0 is CURLE_OK. This value tells about the transfer alone; the HTTP status shows in what Get
    // returns.
    EXPECT_EQ(client.GetLastResult(), 0);

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/text");
    EXPECT_EQ(requests[0].Header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/75.0.3770.100 Safari/537.36");
    EXPECT_NE(requests[0].Header("Accept-Encoding").find("gzip"), std::string::npos);
    EXPECT_EQ(requests[0].Header("Content-Type"), "");
}

TEST_F(HttpClientTest, PostSendsTheFormAndKeepsHeadersAheadOfTheBody) {
    HttpClient client;
    ASSERT_TRUE(client.SetFormContentType());
    client.SetUserAgent(BuildUserAgent("2.0.0").c_str());
    // Starts at -1 so that a Post that never fills it in fails the check below instead of passing
    // by chance.
    std::int32_t headerSize = -1;
    ASSERT_TRUE(client.Post(server_.Url("/echo").c_str(), "a=1&b=2", &headerSize));
    ASSERT_GT(headerSize, 0);
    EXPECT_EQ(client.GetResponse().substr(0, 9), "HTTP/1.1 ");
    // With a header size asked for, the response holds the header lines first and the body after
    // them, so headerSize is the offset at which the body begins.
    EXPECT_EQ(client.GetResponse().substr(static_cast<size_t>(headerSize)), "got:a=1&b=2");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "a=1&b=2");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Header("User-Agent"), "MarlowBridgeKvRendalmoorEditionDeskA64 2.0.0");
}

TEST_F(HttpClientTest, PostHeaderSizeCoversTheRedirectsHeaders) {
    HttpClient client;
    client.SetFormContentType();
    std::int32_t headerSize = 0;
    ASSERT_TRUE(client.Post(server_.Url("/redirect-post").c_str(), "x=1", &headerSize));
    const std::string& response = client.GetResponse();
    EXPECT_EQ(response.substr(static_cast<size_t>(headerSize)), "got:x=1");
    // The header part holds the block of the 307 answer as well as that of the final one. A caller
    // that cut at the end of the first block would take the second for the body.
    EXPECT_NE(response.substr(0, static_cast<size_t>(headerSize)).find("307"), std::string::npos);
    EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(HttpClientTest, EmptyPostBodyIsSentWithContentLengthZero) {
    HttpClient client;
    ASSERT_TRUE(client.Post(server_.Url("/echo").c_str(), "", nullptr));
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The length has to be stated even for an empty body, so that the server knows that nothing
    // follows.
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, RedirectIsFollowed) {
    HttpClient client;
    ASSERT_TRUE(client.Get(server_.Url("/redirect").c_str()));
    EXPECT_EQ(client.GetResponse(), "hello");
}

TEST_F(HttpClientTest, EveryStatusButTwoHundredFails) {
    // 201 and 204 are successes in HTTP terms, yet the client takes 200 alone as success, for Get,
    // Post and DownloadToFile alike.
    for (const std::string status : {"201", "204", "404"}) {
        const std::string url = server_.Url("/status/" + status);
        HttpClient getter;
        EXPECT_FALSE(getter.Get(url.c_str())) << status;
        EXPECT_EQ(getter.GetLastResult(), 0) << "the transfer itself worked";
        HttpClient poster;
        EXPECT_FALSE(poster.Post(url.c_str(), "a=1", nullptr)) << status;
        HttpClient downloader;
        EXPECT_FALSE(downloader.DownloadToFile(url.c_str(), downloadPath_.c_str())) << status;
    }
}

TEST_F(HttpClientTest, GzipCodedAnswerIsDecoded) {
    HttpClient client;
    ASSERT_TRUE(client.Get(server_.Url("/gzip").c_str()));
    EXPECT_EQ(client.GetResponse(), "decoded text, decoded text, decoded text");
}

TEST_F(HttpClientTest, EmptyUserAgentKeepsThePreviousOne) {
    HttpClient client;
    client.SetUserAgent("first agent");
    // Neither an empty string nor a null pointer clears the agent; both calls leave the first one
    // in force.
    client.SetUserAgent("");
    client.SetUserAgent(nullptr);
    ASSERT_TRUE(client.Get(server_.Url("/text").c_str()));
    EXPECT_EQ(server_.Requests().at(0).Header("User-Agent"), "first agent");
}

TEST_F(HttpClientTest, DownloadWritesTheFileAndReportsProgress) {
    RecordingCallback callback;
    HttpClient client;
    client.SetCallback(&callback, nullptr);
    ASSERT_TRUE(client.DownloadToFile(server_.Url("/package.zip").c_str(), downloadPath_.c_str()));
    // The file is closed before it is read back, so the comparison does not depend on what the
    // client still holds open.
    client.CloseFile();
    EXPECT_EQ(testing_support::ReadTextFile(downloadPath_), kPackageBody);

    ASSERT_FALSE(callback.reports.empty());
    EXPECT_TRUE(callback.Failures().empty());
    const Report& last = callback.reports.back();
    // The null URL given to SetCallback shows up as this text in progress reports. Failure reports
    // carry the request's URL instead, as the 404 test shows.
    EXPECT_EQ(last.url, "(null)");
    EXPECT_EQ(last.total, static_cast<double>(kPackageBody.size()));
    EXPECT_EQ(last.now, static_cast<double>(kPackageBody.size()));
}

TEST_F(HttpClientTest, DownloadWithoutContentLengthReportsTotalZero) {
    RecordingCallback callback;
    HttpClient client;
    client.SetCallback(&callback, "progress-url");
    ASSERT_TRUE(client.DownloadToFile(server_.Url("/chunked").c_str(), downloadPath_.c_str()));
    client.CloseFile();
    EXPECT_EQ(testing_support::ReadTextFile(downloadPath_), kPackageBody);
    ASSERT_FALSE(callback.reports.empty());
    for (const auto& report : callback.reports) {
        EXPECT_EQ(report.url, "progress-url");
        // Without a Content-Length the total stays 0 in all reports, even the last, so whoever
        // shows progress must not divide by it; now still counts up to the full size.
        EXPECT_EQ(report.total, 0.0);
    }
    EXPECT_EQ(callback.reports.back().now, static_cast<double>(kPackageBody.size()));
}

// A download is bounded: one that declares more, or brings more (decoded,
// for a gzip-coded body of a few kilobytes), than the ceiling ends there,
// with its own reason and one failure report.
TEST_F(HttpClientTest, DownloadLargerThanTheCeilingEnds) {
    constexpr std::uint64_t kCeiling = 1 << 20;
    ActiveHttpSettings().maxPackageBytes = kCeiling;
    for (const char* path : {"/endless", "/declared-huge", "/gzip-bomb"}) {
        SCOPED_TRACE(path);
        RecordingCallback callback;
        HttpClient client;
        client.SetCallback(&callback, nullptr);
        EXPECT_FALSE(client.DownloadToFile(server_.Url(path).c_str(), downloadPath_.c_str()));
        client.CloseFile();
        EXPECT_EQ(client.DescribeFailure(),
                  "larger than 1048576 bytes, the most the ceiling and the free space allow");
        EXPECT_LE(std::filesystem::file_size(downloadPath_), kCeiling);
        EXPECT_EQ(callback.Failures().size(), 1u);
    }
    // Up to the ceiling itself, a download goes through.
    ActiveHttpSettings().maxPackageBytes = kPackageBody.size();
    HttpClient client;
    EXPECT_TRUE(client.DownloadToFile(server_.Url("/package.zip").c_str(), downloadPath_.c_str()));
}

// An error page is no part of the file: nothing of it is written, so that
// another host can go on from the good bytes.
TEST_F(HttpClientTest, FailedDownloadReportsOnceAndWritesNothingOfTheErrorPage) {
    RecordingCallback callback;
    HttpClient client;
    client.SetCallback(&callback, nullptr);
    const std::string url = server_.Url("/status/404");
    EXPECT_FALSE(client.DownloadToFile(url.c_str(), downloadPath_.c_str()));
    client.CloseFile();
    const auto failures = callback.Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].url, url);
    EXPECT_EQ(client.DescribeFailure(), "HTTP status 404");
    EXPECT_EQ(client.GetDownloadedBytes(), 0u);
    EXPECT_EQ(testing_support::ReadTextFile(downloadPath_), "");
}

TEST_F(HttpClientTest, DownloadIntoAMissingDirectorySendsNoRequest) {
    RecordingCallback callback;
    HttpClient client;
    client.SetCallback(&callback, nullptr);
    const std::string url = server_.Url("/package.zip");
    const std::string path = testing_support::JoinPath(
        testing_support::JoinPath(testing_support::ExecutableDirectory(), "no-such-dir"), "x.zip");
    EXPECT_FALSE(client.DownloadToFile(url.c_str(), path.c_str()));
    // The target cannot be opened, and the client finds this out before it connects. The caller
    // still gets one report, marked as a failure by kFailureReportValue in both numbers.
    ASSERT_EQ(callback.reports.size(), 1u);
    EXPECT_EQ(callback.reports[0].url, url);
    EXPECT_EQ(callback.reports[0].total, kFailureReportValue);
    EXPECT_EQ(callback.reports[0].now, kFailureReportValue);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientTest, AnswerAfterTheTimeLimitFails) {
    HttpClient client;
    client.SetTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get(server_.Url("/slow").c_str()));
    EXPECT_NE(client.GetLastResult(), 0);
    // The server answers after three seconds, so ending sooner shows that the client gave up by
    // itself and did not just reject a late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(BuildUserAgentTest, JoinsProductEditionAndVersion) {
    EXPECT_EQ(BuildUserAgent("1.101"), "MarlowBridgeKvRendalmoorEditionDeskA64 1.101");
    // An empty version still leaves the separating space at the end.
    EXPECT_EQ(BuildUserAgent(""), "MarlowBridgeKvRendalmoorEditionDeskA64 ");
}

// TLS is verified: a certificate for another host, or from a CA that is not
// trusted, makes every transfer fail.
TEST(HttpClientTlsTest, UntrustedCertificatesFail) {
    for (const auto certificate :
         {TestServer::Certificate::WrongHost, TestServer::Certificate::UnknownCa}) {
        TestServer server(certificate);
        server.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        server.Start();
        testing_support::HttpSettingsScope settings;
        HttpClient client;
        EXPECT_FALSE(client.Get(server.Url("/text").c_str()));
        EXPECT_NE(client.GetLastResult(), 0);
        EXPECT_TRUE(client.GetResponse().empty());
    }
}

TEST(HttpClientTlsTest, NothingListeningFails) {
    HttpClient client;
    EXPECT_FALSE(client.Get(testing_support::UnusedUrl("/text").c_str()));
    EXPECT_NE(client.GetLastResult(), 0);
}

}  // namespace

namespace {

TEST_F(HttpClientTest, EveryRequestAndRedirectIsHttps) {
    HttpClient getter;
    // The first request is HTTPS and goes out; it is the redirect to the plain listener that is
    // refused. The download below starts with a plain URL and fails on the first step.
    EXPECT_FALSE(getter.Get(server_.Url("/to-http").c_str()));
    EXPECT_EQ(getter.GetLastResult(), 1) << "CURLE_UNSUPPORTED_PROTOCOL";

    HttpClient downloader;
    RecordingCallback callback;
    downloader.SetCallback(&callback, nullptr);
    const std::string plainPackage = plain_.Url("/update/pkg_1.zip");
    EXPECT_FALSE(downloader.DownloadToFile(plainPackage.c_str(), downloadPath_.c_str()));
    EXPECT_EQ(callback.FailedUrls(), std::vector<std::string>{plainPackage});
    EXPECT_EQ(plain_.Requests(), 0) << "nothing may go out in the clear";
}

TEST_F(HttpClientTest, RedirectLoopEndsAfterFive) {
    HttpClient client;
    EXPECT_FALSE(client.Get(server_.Url("/loop").c_str()));
    EXPECT_EQ(client.GetLastResult(), 47) << "CURLE_TOO_MANY_REDIRECTS";
    // The first request plus five followed redirects make six; the sixth redirect is not followed.
    EXPECT_EQ(server_.Requests().size(), 6u);
}

TEST_F(HttpClientTest, DroppedDownloadGoesOnWithARangeRequest) {
    ActiveHttpSettings().resumePause = {};
    const struct {
        const char* route;
        double reportedTotal;  // chunked: unknown
    } cases[] = {{"/drop/package.zip", static_cast<double>(kPackageBody.size())},
                 {"/no-ranges/package.zip", 0.0}};
    for (const auto& [route, reportedTotal] : cases) {
        SCOPED_TRACE(route);
        HttpClient client;
        RecordingCallback callback;
        client.SetCallback(&callback, nullptr);
        ASSERT_TRUE(client.DownloadToFile(server_.Url(route).c_str(), downloadPath_.c_str()));
        client.CloseFile();
        EXPECT_EQ(testing_support::ReadTextFile(downloadPath_), kPackageBody);
        std::string md5;
        Md5Hex(kPackageBody, md5);
        const auto digests = client.TakeDownloadDigests();
        EXPECT_EQ(digests.md5, md5);
        EXPECT_EQ(digests.sha256, "") << "no release: nothing to check a SHA-256 against";
        EXPECT_TRUE(callback.Failures().empty());
        // The reports cover the whole file across both requests.
        ASSERT_FALSE(callback.reports.empty());
        EXPECT_EQ(callback.reports.back().now, static_cast<double>(kPackageBody.size()));
        EXPECT_EQ(callback.reports.back().total, reportedTotal);
    }
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].Header("Range"),
              "bytes=" + std::to_string(kPackageBody.size() / 2) + "-");
}

TEST_F(HttpClientTest, StalledDownloadEndsWithinTheLimit) {
    ActiveHttpSettings().stallSeconds = 1;
    ActiveHttpSettings().resumePause = {};
    HttpClient client;
    RecordingCallback callback;
    client.SetCallback(&callback, nullptr);
    const std::string url = server_.Url("/stall/package.zip");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.DownloadToFile(url.c_str(), downloadPath_.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(client.GetLastResult(), 28) << "CURLE_OPERATION_TIMEDOUT";
    EXPECT_EQ(callback.FailedUrls(), std::vector<std::string>{url});
    EXPECT_EQ(stalledRequests_, 2) << "the first broke after half; the second brought nothing";
}

TEST_F(HttpClientTest, AnswersLongerThanTheLimitAreRefused) {
    for (const char* route : {"/big", "/gzip-bomb"}) {
        SCOPED_TRACE(route);
        HttpClient client;
        EXPECT_FALSE(client.Get(server_.Url(route).c_str()));
        EXPECT_TRUE(client.AnswerWasTooLong());
        // The part received before the refusal may stay in the response, but within the limit, so
        // AnswerWasTooLong() is what tells a cut answer from a short one.
        EXPECT_LE(client.GetResponse().size(), HttpClient::kMaxAnswerBytes);
    }
    HttpClient small;
    EXPECT_TRUE(small.Get(server_.Url("/text").c_str()));
    EXPECT_FALSE(small.AnswerWasTooLong());
}

// While a share exists, the run's requests to one host use one connection.
TEST_F(HttpClientTest, SharedStateKeepsTheConnection) {
    // Declared outside the loop because each client is destroyed at the end of its pass; the
    // connection survives only in the share.
    HttpShare share;
    for (int i = 0; i < 3; ++i) {
        HttpClient client;
        ASSERT_TRUE(client.Get(server_.Url("/text").c_str()));
    }
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The same client port means the same TCP connection, as a new one would normally get a port
    // of its own.
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
}

// Turns the test CA from PEM into DER, the binary form in which TrustedRoots is given its
// certificates here.
std::string TestCaDer() {
    const std::string pem = testing_support::TestCaPem();
    // A length of -1 makes OpenSSL measure the text up to its terminating zero. The BIO reads from
    // pem without copying it, so pem has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), -1), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> ca(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    // A null pointer makes i2d_X509 allocate the buffer itself and store its address here. The
    // bytes are copied into a string before OPENSSL_free releases it.
    unsigned char* der = nullptr;
    const int size = i2d_X509(ca.get(), &der);
    std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return encoded;
}

// Without a configured CA, a connection trusts the roots the share carries,
// read once for the run; what does not parse is left out.
TEST_F(HttpClientTest, TheSharesRootsAreTrusted) {
    ActiveHttpSettings().extraCaPem.clear();
    struct Case {
        const char* name;
        std::vector<std::string> roots;
        bool trusted;
    };
    const Case cases[] = {
        {"no roots", {}, false},
        {"the test CA", {TestCaDer()}, true},
        {"damaged bytes, then the test CA", {"not a certificate", TestCaDer()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        TrustedRoots roots([&] {
            ++reads;
            return c.roots;
        });
        HttpShare share(&roots);
        for (int i = 0; i < 2; ++i) {
            HttpClient client;
            EXPECT_EQ(client.Get(server_.Url("/text").c_str()), c.trusted);
        }
        EXPECT_EQ(reads, 1);
    }
}

}  // namespace
