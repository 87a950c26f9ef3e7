#include "server/answers/ReportTickets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "http/Conversions.h"
#include "server/answers/UpdateService.h"
#include "wire/HexText.h"

namespace update_service {

namespace {

constexpr std::size_t kRandomBytes = 16;
constexpr std::size_t kMacHexDigits = 32;  // 128 bits of the HMAC
// Instances whose clocks differ a little take each other's tickets.
constexpr std::int64_t kClockSkewSeconds = 60;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string hex;
    HexEncode(std::string(reinterpret_cast<const char*>(bytes), size), hex);
    return hex;
}

}  // namespace

std::string ReportTickets::Mac(const std::string& release,
                               const std::string& issuedAndRandom) const {
    const std::string message = release + "\n" + issuedAndRandom;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
             &length) == nullptr) {
        return {};
    }
    return Hex(mac, length).substr(0, kMacHexDigits);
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
    const std::int64_t issued = std::stoll(issuedText);
    const std::string mac = Mac(release, ticket.substr(0, last));
    return !mac.empty() && EqualInConstantTime(mac, ticket.substr(last + 1)) &&
           issued <= now + kClockSkewSeconds && now - issued <= kValidSeconds;
}

}  // namespace update_service
