#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/BackgroundDigest.h"
#include "http/HttpClientCallback.h"
#include "platform/OutputFile.h"

typedef void CURL;
struct curl_slist;

enum class TransferMode : std::int32_t { None = 0, ToFile = 1, PostToMemory = 2, GetToMemory = 3 };

// One HTTP(S) transfer client over one libcurl easy handle, made for one job
// and used by one thread. Every request and every redirect is https, at most
// five redirects deep, through the proxy the user's system settings name.
// TLS is always verified, against the system's trust store and the
// certificates of ActiveHttpSettings().extraCaPem. A transfer succeeds only
// with CURLE_OK and HTTP status 200 exactly (206 for a resumed download).
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends "Content-Type: application/x-www-form-urlencoded" with every request.
    bool SetFormContentType();
    // Sends the header line ("Name: value") with every request.
    bool AddHeader(const char* line);
    // Replaces the User-Agent; null or empty text keeps the previous one.
    void SetUserAgent(const char* text);
    void SetTimeout(int seconds);
    void SetConnectTimeout(int seconds);
    // A Post then ends at a redirect instead of following it.
    void RefuseRedirects() { followRedirects = false; }
    // Neither is owned; a null callback means no reports.
    void SetCallback(CHttpClientCallback* callback, const char* progressUrl);
    // Whether a failed download reports its failure to the callback (by
    // default it does); off for a caller that tries other hosts first and
    // reports once itself.
    void SetFailureReports(bool on) { reportFailures = on; }
    // The limits of a package download, for a Get that fetches what comes
    // with a package (its signature): a time to connect, and a stall limit
    // (HttpSettings). DownloadToFile sets them itself.
    void SetDownloadLimits();
    // A download (or a Get with download limits) stops within a second of
    // *flag turning true, and fails; not owned, null for none.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }

    // GET url into filePath (replaced), with progress reports and one failure
    // report when it fails. A download that declares, or brings, more than
    // HttpSettings::maxPackageBytes, or than the free space of filePath's
    // volume less a margin, fails. An answer that is not the file (any status
    // but 200, or 206 to a Range request) writes nothing of its body, and
    // fails. A download that breaks after bytes arrived, or in which nothing
    // arrives for a while (HttpSettings::stallSeconds), goes on with a Range
    // request from where it stopped, three times at most, unless another
    // source waits. The file stays open until CloseFile, and nobody else may
    // write it meanwhile.
    bool DownloadToFile(const char* url, const char* filePath);
    // The same, going on from the bytes filePath already holds (created
    // when missing) with a Range request, as when a download of this run
    // broke: an earlier run's bytes are hashed first, and the digests cover
    // the whole file. A file that holds more than may come starts over; one
    // that holds the expected size is not asked for at all.
    bool ResumeDownloadToFile(const char* url, const char* filePath);
    // Goes on with the download that the last DownloadToFile left unfinished,
    // into the same file, from url (another host of the same bytes): a Range
    // request from where it stopped, under the same limits; from the start
    // when the last brought more than it may.
    bool ContinueDownload(const char* url);
    void CloseFile();
    // The next downloads may bring at most this many bytes (decoded), what
    // the release says the file has; 0: only the ceiling and the free space
    // bound them.
    void SetExpectedSize(std::uint64_t bytes) { expectedSize = bytes; }
    // Whether another host of the same bytes waits for the next download:
    // then a break or a stall is not asked again with Range but ends the
    // download at once, for that host to go on, and a host slower than
    // HttpSettings::floorBytesPerSecond for floorSeconds counts as stalled.
    // Off by default: the one source is asked again.
    void SetAnotherSourceWaits(bool waits) { anotherSourceWaits = waits; }
    // No download goes on past deadline (none: no bound); one that would,
    // fails.
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline = at; }
    // Whether downloads compute the MD5 (they do by default): off for a
    // caller that checks the release's SHA-256 alone.
    void SetDownloadMd5(bool on) { digest.SetMd5(on); }
    // The MD5 (unless turned off) and (with an expected size) SHA-256 of
    // the file the last download wrote, computed as the bytes arrived; once
    // per download.
    BackgroundDigest::Digests TakeDownloadDigests();
    // The bytes the last DownloadToFile wrote.
    std::uint64_t GetDownloadedBytes() const { return received; }

    // Form POST of lpData; the response keeps the headers of every response
    // received (redirects included) ahead of the body, and headerSize, when
    // given, receives their length.
    bool Post(const char* url, const char* lpData, std::int32_t* headerSize);
    // GET into the response, body only.
    bool Get(const char* lpUrl);

    const std::string& GetResponse() const { return response; }
    std::int32_t GetLastResult() const { return lastResult; }
    // Whether the last Post or Get failed because the answer, decoded, was
    // longer than kMaxAnswerBytes; such an answer is unusable, like garbage.
    bool AnswerWasTooLong() const { return answerTooLong; }
    // Why the last transfer failed, for the run log: "no connection",
    // "timed out", "TLS certificate not trusted", "HTTP status 500" and the
    // like. Never a URL or a host.
    std::string DescribeFailure() const;
    // Who the last failed download's failure lies with, by class: the
    // host's answer (Status, with FailedStatus), its pace or a break
    // (Stalled), its bytes (WrongBytes), no way to it (Unreachable); or this
    // machine (Local: the file, the disk, the proxy) or the user
    // (Cancelled).
    enum class Fault { None, Status, Stalled, WrongBytes, Unreachable, Local, Cancelled };
    Fault DownloadFault() const;
    long FailedStatus() const { return refusedStatus != 0 ? refusedStatus : lastStatus; }

    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

private:
    struct CurlDeleter {
        void operator()(CURL* handle) const;
    };
    struct HeaderListDeleter {
        void operator()(curl_slist* list) const;
    };

    static size_t WriteCallback(char* data, size_t size, size_t count, void* client);
    static int ProgressCallback(void* client, std::int64_t dlTotal, std::int64_t dlNow,
                                std::int64_t ulTotal, std::int64_t ulNow);
    std::size_t WriteToFile(const char* data, std::size_t length);
    bool Perform(const char* url);
    bool PerformAndCheck(const char* url);
    bool BeginDownload(const char* url, const char* filePath, bool resume);
    bool TakeBytesKept(const char* filePath);
    bool DownloadWithResume(const char* url);
    // The last failure's class and words, decided in one place for both.
    struct Failure {
        Fault fault;
        std::string description;
    };
    Failure LastFailure() const;

    std::unique_ptr<CURL, CurlDeleter> curl;
    platform::OutputFile file;
    std::int32_t lastResult = 0;
    long lastStatus = 0;
    std::string response;
    TransferMode mode = TransferMode::None;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    const char* progressUrl = nullptr;
    CHttpClientCallback* callback = nullptr;
    bool reportFailures = true;
    const std::atomic<bool>* cancel = nullptr;
    bool followRedirects = true;

    // The download in progress: body bytes in the file, those already there
    // when the current attempt began, whether its body has begun, and the
    // digest of what the file holds.
    std::uint64_t received = 0;
    std::uint64_t attemptOffset = 0;
    bool bodyStarted = false;
    BackgroundDigest digest;
    bool answerTooLong = false;
    // The last DownloadToFile could not create its file: no request was sent.
    bool outputNotCreated = false;
    // What the download in progress may bring at most (decoded), and whether
    // it declared or brought more.
    std::uint64_t downloadLimit = 0;
    bool downloadTooLarge = false;
    std::uint64_t expectedSize = 0;
    bool anotherSourceWaits = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool deadlinePassed = false;
    // The status of a download's answer that was not the file: its body is
    // not written.
    long refusedStatus = 0;
};

// relative (a URL, or a path) read against the URL base, as a browser
// reads a link; empty when either cannot be read so.
std::string ResolveUrl(const std::string& base, const std::string& relative);

// "MarlowBridgeKvRendalmoorEditionDeskA64 " followed by the client version:
// the User-Agent of every request the updater sends.
std::string BuildUserAgent(const std::string& version);

// "https://host:port" of an https URL, in lowercase; empty for any other.
std::string OriginOf(const std::string& url);

// The value of the header name in the last header block of headers (as a
// Post's response keeps them); empty without one.
std::string LastHeaderValue(const std::string& headers, const std::string& name);
