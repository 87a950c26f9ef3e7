#include "http/HttpClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <thread>
#include <vector>

#include "http/HttpSettings.h"
#include "http/HttpShare.h"
#include "http/TrustedRoots.h"
#include "platform/AsciiCase.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/Path.h"
#include "platform/Proxy.h"
#include "wire/Product.h"

namespace {

// Called as libcurl sets up each new TLS connection.
CURLcode AddTrustedRoots(CURL*, void* sslContext, void* roots) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    static_cast<const TrustedRoots*>(roots)->AddTo(store);
    return CURLE_OK;
}

constexpr char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/75.0.3770.100 Safari/537.36";
constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";
constexpr char kOnlyHttps[] = "https";
constexpr long kMaxRedirects = 5;
constexpr long kHttpOk = 200;
constexpr long kHttpPartialContent = 206;
constexpr long kHttpProxyAuthenticationRequired = 407;
constexpr int kMaxResumes = 3;
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;
// Fewer, larger receives and writes: each is a call into the system, and
// under Wine more than one.
constexpr long kDownloadBufferBytes = 512 * 1024;
// What a download leaves free on its volume at the least, for the unpacking
// that follows and for everything else on the machine.
constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{256} << 20;

// The most a download into path may bring: the ceiling, and the free space
// less the margin where it can be read.
std::uint64_t DownloadLimitFor(const std::string& path) {
    std::uint64_t limit = ActiveHttpSettings().maxPackageBytes;
    if (const auto free =
            platform::FreeSpace(platform::PathFromAnsi(platform::DirectoryPart(path)))) {
        limit = std::min(limit, *free > kFreeSpaceMargin ? *free - kFreeSpaceMargin : 0);
    }
    return limit;
}
// A download that moves less than a byte a second for the stall time is broken.
constexpr long kStallBytesPerSecond = 1;

// Transport failures after which a download may go on where it stopped.
bool IsBreak(CURLcode result) {
    switch (result) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

}  // namespace

void HttpClient::CurlDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

void HttpClient::HeaderListDeleter::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

HttpClient::HttpClient() : curl(curl_easy_init()) {
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kDefaultUserAgent);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpClient::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

    // https only, redirects included, and not in circles.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kOnlyHttps);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kOnlyHttps);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A connection that went away silently is noticed.
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    if (CURLSH* share = HttpShare::Current()) {
        curl_easy_setopt(handle, CURLOPT_SHARE, share);
    }

    // Verification stays at libcurl's defaults (peer and host name checked);
    // only the trust store is chosen here: the system's roots, read once per
    // run, and the configured CA.
    if (const TrustedRoots* roots = HttpShare::CurrentRoots()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddTrustedRoots);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, roots);
    } else {
#ifdef _WIN32
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }
    const std::string& extraCa = ActiveHttpSettings().extraCaPem;
    if (!extraCa.empty()) {
        curl_blob blob{const_cast<char*>(extraCa.data()), extraCa.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
}

HttpClient::~HttpClient() = default;

bool HttpClient::SetFormContentType() {
    return AddHeader(kFormContentType);
}

bool HttpClient::AddHeader(const char* line) {
    curl_slist* list = curl_slist_append(headers.get(), line);
    if (list != nullptr) {
        headers.release();
        headers.reset(list);
    }
    lastResult = curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    return lastResult == CURLE_OK;
}

void HttpClient::SetUserAgent(const char* text) {
    if (text != nullptr && *text != '\0') {
        lastResult = curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, text);
    }
}

void HttpClient::SetTimeout(int seconds) {
    lastResult = curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(seconds));
}

void HttpClient::SetConnectTimeout(int seconds) {
    lastResult = curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds));
}

void HttpClient::SetCallback(CHttpClientCallback* receiver, const char* url) {
    callback = receiver;
    progressUrl = url;
}

bool HttpClient::DownloadToFile(const char* url, const char* filePath) {
    return BeginDownload(url, filePath, false);
}

bool HttpClient::ResumeDownloadToFile(const char* url, const char* filePath) {
    return BeginDownload(url, filePath, true);
}

bool HttpClient::BeginDownload(const char* url, const char* filePath, bool resume) {
    CURL* handle = curl.get();
    received = 0;
    digest.Finish();  // starts anew
    // Only a release's package has a SHA-256 to be checked against.
    digest.SetSha256(expectedSize > 0);
    downloadLimit = DownloadLimitFor(filePath);
    if (expectedSize > 0) {
        downloadLimit = std::min(downloadLimit, expectedSize);
    }
    downloadTooLarge = false;
    using Mode = platform::OutputFile::Mode;
    outputNotCreated = !file.Create(std::string(filePath), resume ? Mode::Append : Mode::Replace) ||
                       (resume && !TakeBytesKept(filePath));
    if (!outputNotCreated) {
        mode = TransferMode::ToFile;
        // A file kept whole needs no request: its digest tells whether it is good.
        if (resume && expectedSize > 0 && received == expectedSize) {
            return true;
        }
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
        SetDownloadLimits();
        if (DownloadWithResume(url)) {
            return true;
        }
    }
    if (callback != nullptr && reportFailures) {
        ReportFailure(*callback, url);
    }
    return false;
}

// The bytes an earlier run left are hashed as if they had just arrived;
// more than may come, and the file starts over.
bool HttpClient::TakeBytesKept(const char* filePath) {
    platform::InputFile kept;
    if (!kept.Open(platform::PathFromAnsi(filePath))) {
        return false;
    }
    if (kept.Size() > downloadLimit) {
        return file.Restart();
    }
    std::vector<char> buffer(kDownloadBufferBytes);
    while (received < kept.Size()) {
        const std::size_t count = kept.ReadAt(received, buffer.data(), buffer.size());
        if (count == 0) {
            return false;
        }
        digest.Update(buffer.data(), count);
        received += count;
    }
    return true;
}

void HttpClient::SetDownloadLimits() {
    CURL* handle = curl.get();
    const HttpSettings& config = ActiveHttpSettings();
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpClient::ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(config.downloadConnectTimeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     anotherSourceWaits ? config.floorBytesPerSecond : kStallBytesPerSecond);
    curl_easy_setopt(
        handle, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(anotherSourceWaits ? config.floorSeconds : config.stallSeconds));
}

// Each attempt after the first asks for the rest with a Range request; a
// server that answers it with the whole file (200) starts the file anew.
bool HttpClient::DownloadWithResume(const char* url) {
    CURL* handle = curl.get();
    const std::chrono::milliseconds firstPause = ActiveHttpSettings().resumePause;
    for (int resumes = 0;; ++resumes) {
        attemptOffset = received;
        bodyStarted = false;
        const std::string range = std::to_string(received) + "-";
        curl_easy_setopt(handle, CURLOPT_RANGE, received > 0 ? range.c_str() : nullptr);
        const bool done = Perform(url);
        const long status = lastStatus;
        if (done && (status == kHttpOk || (attemptOffset > 0 && status == kHttpPartialContent))) {
            return true;
        }
        const bool broke =
            !done && IsBreak(static_cast<CURLcode>(lastResult)) && received > attemptOffset;
        if (!broke || resumes == kMaxResumes || anotherSourceWaits) {
            return false;
        }
        std::this_thread::sleep_for(firstPause * (1 << resumes));
    }
}

bool HttpClient::ContinueDownload(const char* url) {
    if (outputNotCreated || mode != TransferMode::ToFile) {
        return false;
    }
    SetDownloadLimits();  // whether another source waits may have changed
    if (downloadTooLarge) {
        // What came is more than may come: nothing of it is kept.
        if (!file.Restart()) {
            return false;
        }
        received = 0;
        digest.Finish();
        downloadTooLarge = false;
    }
    if (DownloadWithResume(url)) {
        return true;
    }
    if (callback != nullptr && reportFailures) {
        ReportFailure(*callback, url);
    }
    return false;
}

void HttpClient::CloseFile() {
    file.Close();
}

BackgroundDigest::Digests HttpClient::TakeDownloadDigests() {
    return digest.Finish();
}

bool HttpClient::Post(const char* url, const char* lpData, std::int32_t* headerSize) {
    assert(lpData != NULL);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
    // Used in place, not copied: lpData outlives the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, lpData);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(lpData)));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    mode = TransferMode::PostToMemory;
    const bool ok = PerformAndCheck(url);
    if (headerSize != nullptr) {
        long size = 0;
        curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &size);
        *headerSize = static_cast<std::int32_t>(size);
    }
    return ok;
}

bool HttpClient::Get(const char* lpUrl) {
    assert(lpUrl != NULL);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    mode = TransferMode::GetToMemory;
    return PerformAndCheck(lpUrl);
}

// One request to url, through the run's proxy, or the one the system names
// for it.
bool HttpClient::Perform(const char* url) {
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url);
    const HttpSettings& config = ActiveHttpSettings();
    const auto proxy = config.proxySettled
                           ? config.proxy
                           : platform::SystemProxyFor(url, config.automaticProxyLimit).choice;
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->proxy.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy ? proxy->noProxy.c_str() : nullptr);
    // A proxy that asks who the user is may pick its method: Basic, Digest,
    // or a Windows logon (NTLM, Negotiate) through SSPI. Each takes the login
    // that Credential Manager keeps for the proxy, if any; without one, the
    // Windows logons go as the logged-on user, which an empty user name asks
    // of SSPI. A proxy that none of them satisfies ends the transfer with
    // its 407.
    const auto login =
        proxy && !proxy->proxy.empty() ? platform::StoredProxyLogin(proxy->proxy) : std::nullopt;
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, login ? login->user.c_str() : "");
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, login ? login->password.c_str() : "");
    response.clear();
    answerTooLong = false;
    outputNotCreated = false;
    refusedStatus = 0;
    deadlinePassed = false;
    lastResult = curl_easy_perform(handle);
    lastStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &lastStatus);
    return lastResult == CURLE_OK;
}

bool HttpClient::PerformAndCheck(const char* url) {
    return Perform(url) && lastStatus == kHttpOk;
}

std::string HttpClient::DescribeFailure() const {
    return LastFailure().description;
}

HttpClient::Fault HttpClient::DownloadFault() const {
    return LastFailure().fault;
}

HttpClient::Failure HttpClient::LastFailure() const {
    if (outputNotCreated) {
        return {Fault::Local, "the file to download into could not be created"};
    }
    if (refusedStatus != 0) {
        return {Fault::Status, "HTTP status " + std::to_string(refusedStatus)};
    }
    if (deadlinePassed) {
        return {Fault::Stalled, "took longer than a package of its size may take"};
    }
    if (static_cast<CURLcode>(lastResult) == CURLE_ABORTED_BY_CALLBACK) {
        return {Fault::Cancelled, "cancelled"};
    }
    long proxyStatus = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus == kHttpProxyAuthenticationRequired ||
        lastStatus == kHttpProxyAuthenticationRequired) {
        return {Fault::Local, "the proxy refused every login it was offered (HTTP status 407)"};
    }
    switch (static_cast<CURLcode>(lastResult)) {
        case CURLE_OK:
            return lastStatus == kHttpOk
                       ? Failure{Fault::None, "no failure"}
                       : Failure{Fault::Status, "HTTP status " + std::to_string(lastStatus)};
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {Fault::Local, "no connection"};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return {Fault::Unreachable, "no connection"};
        case CURLE_OPERATION_TIMEDOUT:
            return {Fault::Stalled, "timed out"};
        case CURLE_PEER_FAILED_VERIFICATION: {
            // OpenSSL accepted the chain when the name is what failed.
            long verified = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_SSL_VERIFYRESULT, &verified);
            return {Fault::Unreachable, verified == 0 ? "TLS certificate for another host"
                                                      : "TLS certificate not trusted"};
        }
        case CURLE_SSL_CONNECT_ERROR:
            return {Fault::Unreachable, "TLS handshake failed"};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {Fault::Unreachable, "not https"};
        case CURLE_TOO_MANY_REDIRECTS:
            return {Fault::Unreachable, "too many redirects"};
        case CURLE_WRITE_ERROR:
            // Past the size its release names is the host's; past the free
            // space, or a file that cannot be written, is this machine's.
            if (answerTooLong) {
                return {Fault::Local, "answer too long"};
            }
            if (downloadTooLarge && downloadLimit == expectedSize) {
                return {Fault::WrongBytes, "more than the " + std::to_string(expectedSize) +
                                               " bytes its release names"};
            }
            return {Fault::Local, downloadTooLarge
                                      ? "larger than " + std::to_string(downloadLimit) +
                                            " bytes, the most the ceiling and the free space allow"
                                      : "could not be written"};
        default:
            // Broke off, or stopped answering.
            return {Fault::Stalled, "transfer failed (libcurl " + std::to_string(lastResult) + ")"};
    }
}

// libcurl is C: nothing may be thrown through it, so a failure here aborts
// the transfer instead.
size_t HttpClient::WriteCallback(char* data, size_t size, size_t count, void* client) {
    auto* self = static_cast<HttpClient*>(client);
    const size_t length = size * count;
    try {
        switch (self->mode) {
            case TransferMode::ToFile:
                return self->WriteToFile(data, length);
            case TransferMode::PostToMemory:
            case TransferMode::GetToMemory:
                if (self->response.size() + length > kMaxAnswerBytes) {
                    self->answerTooLong = true;
                    return 0;
                }
                self->response.append(data, length);
                return length;
            case TransferMode::None:
                break;
        }
    } catch (...) {
    }
    return 0;
}

std::size_t HttpClient::WriteToFile(const char* data, std::size_t length) {
    if (!file.IsOpen()) {
        return 0;
    }
    if (!bodyStarted) {
        bodyStarted = true;
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status != kHttpOk && (status != kHttpPartialContent || attemptOffset == 0)) {
            // An error page, or anything else that is not the file: none of
            // it goes into the file, whose bytes so far stay good.
            refusedStatus = status;
            return 0;
        }
        if (attemptOffset > 0 && status == kHttpOk) {
            // The whole file again, not the rest of it.
            if (!file.Restart()) {
                return 0;
            }
            received = 0;
            attemptOffset = 0;
            digest.Finish();
        }
        // A declared length too large ends the download before its bytes
        // come; for a gzip-coded body it is the coded length, and the
        // decoded bytes are counted below.
        curl_off_t declared = -1;
        curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > 0 && static_cast<std::uint64_t>(declared) > downloadLimit - received) {
            downloadTooLarge = true;
            return 0;
        }
    }
    if (length > downloadLimit - received) {
        downloadTooLarge = true;
        return 0;
    }
    const std::size_t written = file.Write(data, length);
    digest.Update(data, written);
    received += written;
    return written;
}

// The reports cover the whole file, what earlier attempts brought included.
// Called at least once a second while a download runs, bytes or not, so a
// cancel stops it at once.
int HttpClient::ProgressCallback(void* client, std::int64_t dlTotal, std::int64_t dlNow,
                                 std::int64_t, std::int64_t) {
    auto* self = static_cast<HttpClient*>(client);
    if (self->cancel != nullptr && self->cancel->load()) {
        return 1;  // CURLE_ABORTED_BY_CALLBACK
    }
    if (self->deadline && std::chrono::steady_clock::now() >= *self->deadline) {
        self->deadlinePassed = true;
        return 1;
    }
    if (self->callback != nullptr) {
        const auto offset = static_cast<double>(self->attemptOffset);
        try {
            self->callback->OnProgress(self->progressUrl,
                                       dlTotal > 0 ? static_cast<double>(dlTotal) + offset : 0.0,
                                       static_cast<double>(dlNow) + offset);
        } catch (...) {
            // A report that cannot be made is dropped; the transfer goes on.
        }
    }
    return 0;
}

std::string ResolveUrl(const std::string& base, const std::string& relative) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    char* resolved = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        return {};
    }
    std::string text = resolved;
    curl_free(resolved);
    return text;
}

std::string BuildUserAgent(const std::string& version) {
    return std::string(product::kName) + product::kEdition + " " + version;
}

std::string OriginOf(const std::string& url) {
    const std::string https = "https://";
    if (!platform::EqualsIgnoringAsciiCase(url.substr(0, https.size()), https)) {
        return {};
    }
    const auto end = url.find_first_of("/?#", https.size());
    return platform::ToLowerAscii(url.substr(0, end));
}

std::string LastHeaderValue(const std::string& headers, const std::string& name) {
    const auto lastBlock = headers.rfind("HTTP/");
    std::string value;
    std::size_t start = lastBlock == std::string::npos ? 0 : lastBlock;
    while (start < headers.size()) {
        auto end = headers.find('\n', start);
        if (end == std::string::npos) {
            end = headers.size();
        }
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos &&
            platform::EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
            value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
        }
        start = end + 1;
    }
    return value;
}
