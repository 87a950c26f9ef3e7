/*
 * Makes self-signed certificates with OpenSSL, adds them to the current user's Windows root store
 * and checks which of them SystemRootCertificates returns. Each row of kCases goes through
 * MakeRoot to become DER, through UserRoots into the store, and is then searched for byte by byte
 * in the result. The UserRoots object has to outlive that read, because its destructor takes the
 * certificates out again.
 */
#include "platform/RootCertificates.h"

#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <wincrypt.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

struct RootCase {
    const char* name;
    const char* keyUsage;          // null: no key usage extension
    const char* extendedKeyUsage;  // null: none
    // Both limits are days counted from now: -365 and -1 make a certificate that began a year ago
    // and ended yesterday.
    long notBeforeDays;
    long notAfterDays;
    bool trusted;
};

// Each row that expects false breaks a single condition, so a failure points to the check
// concerned.
const RootCase kCases[] = {
    {"a CA with no restriction", "keyCertSign, cRLSign", nullptr, -1, 365, true},
    {"a CA for TLS servers", "keyCertSign", "serverAuth", -1, 365, true},
    {"a CA for TLS servers among others", "keyCertSign", "codeSigning, serverAuth", -1, 365, true},
    {"a CA without key usage", nullptr, nullptr, -1, 365, true},
    {"a CA for code signing only", "keyCertSign", "codeSigning", -1, 365, false},
    {"a key that cannot sign certificates", "digitalSignature", nullptr, -1, 365, false},
    {"an expired CA", "keyCertSign", nullptr, -365, -1, false},
    {"a CA not valid yet", "keyCertSign", nullptr, 1, 365, false},
};

// Returns void because ASSERT_NE requires it. The certificate is its own issuer in the context,
// and X509_add_ext stores a copy, so the extension is freed here.
void AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr) << value;
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate as the case describes it, DER-encoded, with a
// name of its own.
std::string MakeRoot(const RootCase& root, const std::string& commonName) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509* x = certificate.get();
    // The field counts from zero: 2 means X.509 v3, the version that can carry extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), root.notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), root.notAfterDays * 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // The issuer is the subject itself, and the key set next is the one that signs, which makes
    // this a root.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key.get());
    AddExtension(x, NID_basic_constraints, "critical, CA:TRUE");
    if (root.keyUsage != nullptr) {
        AddExtension(x, NID_key_usage, root.keyUsage);
    }
    if (root.extendedKeyUsage != nullptr) {
        AddExtension(x, NID_ext_key_usage, root.extendedKeyUsage);
    }
    // Signing comes last because the signature covers the name, dates, key and extensions; a
    // change after it would make the signature invalid.
    X509_sign(x, key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so the bytes are copied into the
    // string and the buffer is released with OPENSSL_free.
    const int size = i2d_X509(x, &der);
    std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return encoded;
}

// The user's root store, holding the test's certificates until it ends.
class UserRoots {
public:
    UserRoots()
        : store_(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                 L"ROOT")) {}
    // Deleting a certificate from the store also frees its context, so no separate free follows.
    // The store is closed after that.
    ~UserRoots() {
        for (const CERT_CONTEXT* added : added_) {
            ::CertDeleteCertificateFromStore(added);
        }
        ::CertCloseStore(store_, 0);
    }
    // A copy would delete the same contexts and close the same handle a second time.
    UserRoots(const UserRoots&) = delete;
    UserRoots& operator=(const UserRoots&) = delete;

    bool Add(const std::string& der) {
        const CERT_CONTEXT* added = nullptr;
        // CERT_STORE_ADD_NEW refuses a certificate that is already there, so the destructor
        // removes only what this object put in.
        if (!::CertAddEncodedCertificateToStore(
                store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &added)) {
            return false;
        }
        added_.push_back(added);
        // Wine keeps a registry store's changes until told to write them.
        return ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr) != FALSE;
    }

private:
    HCERTSTORE store_;
    std::vector<const CERT_CONTEXT*> added_;
};

TEST(RootCertificatesTest, OnlyRootsValidTodayForServersAreTrusted) {
    UserRoots roots;
    // The random number gives the certificates of this run names that differ from those of other
    // runs.
    const std::string run = std::to_string(std::random_device{}());
    std::vector<std::string> made;
    for (const RootCase& root : kCases) {
        made.push_back(
            MakeRoot(root, std::string("autoupdate test root ") + run + " " + root.name));
        ASSERT_TRUE(roots.Add(made.back())) << root.name;
    }

    const std::vector<std::string> trusted = platform::SystemRootCertificates();
    for (std::size_t i = 0; i < made.size(); ++i) {
        // The result may hold the machine's own roots as well, so each certificate is looked up
        // instead of comparing whole lists.
        const bool found = std::find(trusted.begin(), trusted.end(), made[i]) != trusted.end();
        EXPECT_EQ(found, kCases[i].trusted) << kCases[i].name;
    }
}

}  // namespace

#endif
