// The classic double-based progress function is the one the download window
// is written against; keep libcurl from flagging it as deprecated.
#define CURL_DISABLE_DEPRECATION 1
#include "service/HttpClient.h"

#include <curl/curl.h>

#include <cassert>
#include <cstring>

#include "app/Product.h"
#include "service/ServiceConfig.h"

namespace {

// Stays in force until SetUserAgent gets a text that is not empty.
constexpr char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/75.0.3770.100 Safari/537.36";
constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";
constexpr long kHttpOk = 200;

}  // namespace

void HttpClient::CurlDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

void HttpClient::HeaderListDeleter::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

// Sets what holds for each transfer of this client. libcurl keeps this as the target of
// WriteCallback, so the object must stay at its address while the handle is in use.
HttpClient::HttpClient() : curl(curl_easy_init()) {
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kDefaultUserAgent);
    // libcurl unpacks the gzip itself, so WriteCallback receives the plain body.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpClient::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

    // Verification stays at libcurl's defaults (peer and host name checked);
    // only the trust store is chosen here.
#ifdef _WIN32
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // Read once, here: a later change of the configuration does not reach a client that already
    // exists. CURL_BLOB_COPY gives libcurl its own copy of the text.
    const std::string& extraCa = ActiveServiceConfig().extraCaPem;
    if (!extraCa.empty()) {
        curl_blob blob{const_cast<char*>(extraCa.data()), extraCa.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
}

HttpClient::~HttpClient() = default;

bool HttpClient::SetFormContentType() {
    curl_slist* list = curl_slist_append(headers.get(), kFormContentType);
    if (list != nullptr) {
        // The append returns the head of the list that headers already owns, if there was one.
        // Without the release, reset would free the list just extended. A failed append returns
        // null and leaves the old list with its owner.
        headers.release();
        headers.reset(list);
    }
    // libcurl stores this pointer, not a copy, so the list has to outlive the transfers that use
    // it.
    lastResult = curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    return lastResult == CURLE_OK;
}

void HttpClient::SetUserAgent(const char* text) {
    if (text != nullptr && *text != '\0') {
        // libcurl copies the string, so callers may pass the c_str() of a temporary, as
        // QueryServerTime does.
        lastResult = curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, text);
    }
}

// Covers the whole transfer, connecting included; 0 means no limit.
void HttpClient::SetTimeout(int seconds) {
    lastResult = curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(seconds));
}

// Here 0 selects libcurl's default of 300 seconds.
void HttpClient::SetConnectTimeout(int seconds) {
    lastResult = curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds));
}

// The receiver is not owned and must live through the transfers that report to it.
void HttpClient::SetCallback(CHttpClientCallback* receiver, const char* url) {
    callback = receiver;
    progressUrl = url;
}

// Opens the file first, then lets WriteCallback fill it. The file is not closed here, whether the
// download succeeds or fails; that is left to CloseFile.
bool HttpClient::DownloadToFile(const char* url, const char* filePath) {
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url);
    if (file.Create(std::string(filePath), platform::OutputFile::Mode::ReplaceShared)) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        // libcurl leaves progress reports off by default and would not call ProgressCallback
        // without this.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, &HttpClient::ProgressCallback);
        curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, this);
        mode = TransferMode::ToFile;
        if (PerformAndCheck()) {
            return true;
        }
    }
    // Reached when the file could not be created as well as when the transfer failed.
    if (callback != nullptr) {
        ReportFailure(*callback, url);
    }
    return false;
}

void HttpClient::CloseFile() {
    file.Close();
}

// The response holds the headers followed by the body, and headerSize tells the caller where to
// split it. After redirects the size covers the header blocks of all the responses. A caller that
// does not need it passes null.
bool HttpClient::Post(const char* url, const char* lpData, std::int32_t* headerSize) {
    assert(lpData != NULL);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
    // Used in place, not copied: lpData outlives the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, lpData);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(lpData)));
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    mode = TransferMode::PostToMemory;
    // WriteCallback only appends, so the bytes of an earlier transfer would otherwise stay in
    // front.
    response.clear();
    const bool ok = PerformAndCheck();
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
    // Puts a handle that has already posted back to GET.
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, lpUrl);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    mode = TransferMode::GetToMemory;
    response.clear();
    return PerformAndCheck();
}

// libcurl returns CURLE_OK for an error page too, so the status is checked as well. Only 200
// passes: a 404 or a 204 counts as a failure.
bool HttpClient::PerformAndCheck() {
    lastResult = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return lastResult == CURLE_OK && status == kHttpOk;
}

// Returning anything but length makes libcurl end the transfer with a write error; a closed file
// or an unset mode does this by returning 0.
size_t HttpClient::WriteCallback(char* data, size_t size, size_t count, void* client) {
    auto* self = static_cast<HttpClient*>(client);
    const size_t length = size * count;
    switch (self->mode) {
        case TransferMode::ToFile:
            return self->file.IsOpen() ? self->file.Write(data, length) : 0;
        case TransferMode::PostToMemory:
        case TransferMode::GetToMemory:
            self->response.append(data, length);
            return length;
        case TransferMode::None:
            break;
    }
    return 0;
}

// Returning 0 lets the transfer go on. dlTotal is 0 while the size is unknown.
int HttpClient::ProgressCallback(void* client, double dlTotal, double dlNow, double, double) {
    auto* self = static_cast<HttpClient*>(client);
    if (self->callback != nullptr) {
        self->callback->OnProgress(self->progressUrl, dlTotal, dlNow);
    }
    return 0;
}

std::string BuildUserAgent(const std::string& version) {
    return std::string(product::kName) + product::kEdition + " " + version;
}
