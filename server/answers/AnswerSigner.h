#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/SigningKey.h"

namespace update_service {

// The service's side of signed answers: its online key, and the vendor's
// delegation that lends the key the right to sign them.
class AnswerSigner {
public:
    // nullopt, with the reason in problem, unless delegationText opens with
    // packageKey (raw), is for this edition, names onlineKey and has not
    // expired at now.
    static std::optional<AnswerSigner> Make(SigningKey onlineKey, const std::string& delegationText,
                                            const std::string& packageKey, std::int64_t now,
                                            std::string& problem);

    // The headers that sign answer, made for the query whose body is request
    // and whose nonce header is nonce, naming manifest ("URL SHA256", or
    // empty); none when the query sent no nonce of form: an updater that
    // sends none checks no signature.
    std::vector<std::pair<std::string, std::string>> Headers(const std::string& nonce,
                                                             const std::string& request,
                                                             const std::string& answer,
                                                             const std::string& manifest) const;

    // The secret of the report tickets: the same for every instance that
    // holds this online key, and for nobody else.
    std::string TicketSecret() const;

private:
    AnswerSigner(SigningKey key, std::string delegationHex)
        : key_(std::move(key)), delegationHex_(std::move(delegationHex)) {}

    SigningKey key_;
    std::string delegationHex_;
};

}  // namespace update_service
