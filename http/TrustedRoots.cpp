#include "http/TrustedRoots.h"

#include <openssl/x509.h>

struct TrustedRoots::Certificates {
    struct Free {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    std::vector<std::unique_ptr<X509, Free>> parsed;
};

TrustedRoots::TrustedRoots(Reader read)
    : certificates_(std::async(std::launch::async, [read = std::move(read)] {
                        return Parse(read());
                    }).share()) {}

// The shared state of std::async waits for its thread when the last
// reference goes.
TrustedRoots::~TrustedRoots() = default;

void TrustedRoots::AddTo(X509_STORE* store) const {
    for (const auto& certificate : certificates_.get()->parsed) {
        // A root the store holds already is not added twice.
        X509_STORE_add_cert(store, certificate.get());
    }
}

// A certificate OpenSSL cannot parse is left out.
std::shared_ptr<const TrustedRoots::Certificates> TrustedRoots::Parse(
    const std::vector<std::string>& encoded) {
    auto certificates = std::make_shared<Certificates>();
    for (const std::string& der : encoded) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
            certificates->parsed.emplace_back(certificate);
        }
    }
    return certificates;
}
