#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/RootCertificates.h"

typedef struct x509_store_st X509_STORE;

// The system's trusted root certificates for a run, which every new TLS
// connection trusts beside the configured CA. Reading them takes an eighth
// of a second under Wine and more on a machine with many, so they are read
// once, on a thread of their own from the program's first moment, and the
// first connection waits only for what is left.
class TrustedRoots {
public:
    // DER-encoded certificates.
    using Reader = std::function<std::vector<std::string>()>;

    explicit TrustedRoots(Reader read = platform::SystemRootCertificates);
    ~TrustedRoots();
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;

    // Adds the roots to a connection's store, once they have been read.
    // Safe from any thread.
    void AddTo(X509_STORE* store) const;

private:
    struct Certificates;
    static std::shared_ptr<const Certificates> Parse(const std::vector<std::string>& encoded);

    std::shared_future<std::shared_ptr<const Certificates>> certificates_;
};
