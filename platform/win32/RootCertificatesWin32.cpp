#include "platform/RootCertificates.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace platform {

namespace {

struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using CertificateStore = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreCloser>;

bool ValidNow(const CERT_INFO& info) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return ::CompareFileTime(&info.NotBefore, &now) <= 0 &&
           ::CompareFileTime(&now, &info.NotAfter) <= 0;
}

// A certificate without a key usage extension may sign certificates.
bool MaySignCertificates(const CERT_CONTEXT& certificate) {
    BYTE usage[2] = {};
    ::SetLastError(ERROR_SUCCESS);
    if (::CertGetIntendedKeyUsage(certificate.dwCertEncodingType, certificate.pCertInfo, usage,
                                  sizeof(usage))) {
        return (usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
    }
    return ::GetLastError() == ERROR_SUCCESS;
}

// Both the certificate's extended key usage and the usages the store sets
// on it count; with neither, every usage is allowed.
bool MayAuthenticateServers(const CERT_CONTEXT& certificate) {
    DWORD size = 0;
    if (!::CertGetEnhancedKeyUsage(&certificate, 0, nullptr, &size)) {
        return false;
    }
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.get());
    ::SetLastError(ERROR_SUCCESS);
    if (!::CertGetEnhancedKeyUsage(&certificate, 0, usage, &size)) {
        return false;
    }
    if (usage->cUsageIdentifier == 0) {
        // None listed: every usage when there is no restriction at all,
        // none when the restrictions exclude each other.
        return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> SystemRootCertificates() {
    std::vector<std::string> roots;
    const CertificateStore store(::CertOpenSystemStoreW(0, L"ROOT"));
    if (!store) {
        return roots;
    }
    for (const CERT_CONTEXT* certificate = nullptr;
         (certificate = ::CertEnumCertificatesInStore(store.get(), certificate)) != nullptr;) {
        if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0 ||
            !ValidNow(*certificate->pCertInfo) || !MaySignCertificates(*certificate) ||
            !MayAuthenticateServers(*certificate)) {
            continue;
        }
        roots.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                           certificate->cbCertEncoded);
    }
    return roots;
}

}  // namespace platform
