#pragma once

#include <array>
#include <mutex>

typedef void CURLSH;
class TrustedRoots;

// What the transfers of a run share: connections, TLS sessions and DNS
// answers, so that the run sets up TLS once per host rather than once per
// request, and the system's trusted roots, read once. The entry point makes
// one after the library's global set-up and lets it go before the clean-up;
// while it exists every HttpClient uses it.
class HttpShare {
public:
    // roots, when given, outlive the share.
    explicit HttpShare(const TrustedRoots* roots = nullptr);
    ~HttpShare();
    HttpShare(const HttpShare&) = delete;
    HttpShare& operator=(const HttpShare&) = delete;

    // The share in force, or null.
    static CURLSH* Current();
    // The roots of the share in force, or null.
    static const TrustedRoots* CurrentRoots();

private:
    static void Lock(void* handle, int data, int access, void* self);
    static void Unlock(void* handle, int data, void* self);

    CURLSH* share_;
    // One lock per kind of shared data, as libcurl asks: the worker thread
    // and the download thread may both use the share.
    std::array<std::mutex, 8> locks_;
};
