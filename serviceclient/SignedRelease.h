#pragma once

#include <cstdint>
#include <string>

struct QueryInputs;
struct UpdateInfo;

// The update query as an updater built with the vendor's package key sends
// it: the nonce that makes its answer its own, and the body the answer's
// signature covers.
struct SignedQuery {
    std::string nonce;
    std::string body;
};

// Believes the update answer (headers and body as they came, info filled
// from the body) only once its signature, its delegation and the
// release manifest it names all pass, and then only for packages of that
// release: info.release is set. False, with the failed check in the
// log, when any fails; the answer then asks for nothing, and *code says
// whether to warn. An answer that asks for nothing, on an installation whose
// newest release has expired, says so in the log.
bool AcceptSignedAnswer(const QueryInputs& inputs, UpdateInfo& info, const SignedQuery& query,
                        const std::string& headers, const std::string& answer, std::int32_t* code);
