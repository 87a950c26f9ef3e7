/*
 * Owns one libcurl share handle and publishes it, with the trusted roots, through two process-wide
 * atomics that the static getters read.
 */
#include "http/HttpShare.h"

#include <curl/curl.h>

#include <atomic>

namespace {

// Set by the one HttpShare of the process, read by the clients it outlives.
std::atomic<CURLSH*> current{nullptr};
std::atomic<const TrustedRoots*> currentRoots{nullptr};

}  // namespace

HttpShare::HttpShare(const TrustedRoots* roots) : share_(curl_share_init()) {
    currentRoots = roots;
    // Current() stays null in this case, though the roots are already published.
    if (share_ == nullptr) {
        return;
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpShare::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpShare::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    // Published last, so no client picks up a share that still lacks its locks.
    current = share_;
}

HttpShare::~HttpShare() {
    current = nullptr;
    currentRoots = nullptr;
    curl_share_cleanup(share_);
}

CURLSH* HttpShare::Current() {
    return current;
}

const TrustedRoots* HttpShare::CurrentRoots() {
    return currentRoots;
}

void HttpShare::Lock(void*, int data, int, void* self) {
    // data is libcurl's kind of shared data, such as 3 for DNS; Unlock must reduce it alike to
    // release the same mutex.
    static_cast<HttpShare*>(self)->locks_[static_cast<std::size_t>(data) % 8].lock();
}

void HttpShare::Unlock(void*, int data, void* self) {
    static_cast<HttpShare*>(self)->locks_[static_cast<std::size_t>(data) % 8].unlock();
}
