/*
 * Makes and checks report tickets of the form TIME-RANDOM-MAC without storing any of them. The
 * constructor keys one HMAC context, and Mac works on a copy of it for both Issue and Check, so a
 * ticket checks when the same secret and release give the same MAC. If keying fails, the context
 * stays null, Mac returns an empty text, Issue hands out nothing and Check refuses all tickets.
 */
#include "server/answers/ReportTickets.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "server/answers/UpdateService.h"

namespace update_service {

namespace {

constexpr std::size_t kRandomBytes = 16;
constexpr std::size_t kMacHexDigits = 32;  // 128 bits of the HMAC
// Instances whose clocks differ a little take each other's tickets.
constexpr std::int64_t kClockSkewSeconds = 60;

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(const EVP_MAC_CTX* context) const {
        EVP_MAC_CTX_free(const_cast<EVP_MAC_CTX*>(context));
    }
};

// An HMAC-SHA-256 context keyed with secret; null when OpenSSL has none.
std::shared_ptr<const EVP_MAC_CTX> KeyedHmac(const std::string& secret) {
    const std::unique_ptr<EVP_MAC, MacFree> hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(hmac ? EVP_MAC_CTX_new(hmac.get())
                                                              : nullptr);
    // OpenSSL's parameter takes a pointer to char that is not const, hence the array; the length 0
    // makes it measure the text itself.
    char digest[] = "SHA256";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    if (!context ||
        EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), parameters) != 1) {
        return nullptr;
    }
    return std::shared_ptr<const EVP_MAC_CTX>(context.release(), MacContextFree());
}

}  // namespace

ReportTickets::ReportTickets(const std::string& secret) : keyed_(KeyedHmac(secret)) {}

std::string ReportTickets::Mac(const std::string& release,
                               const std::string& issuedAndRandom) const {
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(
        keyed_ ? EVP_MAC_CTX_dup(keyed_.get()) : nullptr);
    // The line break marks where the release ends. Without it, release "2.1" with a time of "17"
    // and release "2.11" with a time of "7" would begin the same message.
    const std::string message = release + "\n" + issuedAndRandom;
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (!context ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        EVP_MAC_final(context.get(), mac, &length, sizeof mac) != 1) {
        return {};
    }
    return LowercaseHex(mac, length).substr(0, kMacHexDigits);
}

std::string ReportTickets::Issue(const std::string& release, std::int64_t now) const {
    const std::string random = RandomHex(kRandomBytes);
    if (random.empty()) {
        return {};
    }
    const std::string issuedAndRandom = std::to_string(now) + "-" + random;
    const std::string mac = Mac(release, issuedAndRandom);
    return mac.empty() ? std::string() : issuedAndRandom + "-" + mac;
}

bool ReportTickets::Check(const std::string& ticket, const std::string& release,
                          std::int64_t now) const {
    // In "1000-ab-cd" first is 4 and last is 7. Fewer than two hyphens make them equal or npos,
    // and a leading hyphen gives an empty time; both are refused.
    const auto first = ticket.find('-');
    const auto last = ticket.rfind('-');
    // At most 18 digits: the time always fits in 64 bits.
    if (first == std::string::npos || first == last || first == 0 || first > 18) {
        return false;
    }
    const std::string issuedText = ticket.substr(0, first);
    if (issuedText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // The MAC is not checked yet, so this text can be anything a client sent; the tests above
    // leave 1 to 18 digits, on which stoll does not throw.
    const std::int64_t issued = std::stoll(issuedText);
    const std::string mac = Mac(release, ticket.substr(0, last));
    // An empty MAC means failure and must not match a ticket that ends in a hyphen. A ticket
    // issued at 1000 holds from 940 to 87400, both included.
    return !mac.empty() && EqualInConstantTime(mac, ticket.substr(last + 1)) &&
           issued <= now + kClockSkewSeconds && now - issued <= kValidSeconds;
}

}  // namespace update_service
