// An answer's signature headers, as a service or anyone on the way may send
// them: the manifest reference and the signature, checked against a
// statement made of the rest of the input. Nothing verifies without the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "serviceclient/ReleaseCheck.h"
#include "wire/SignedAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::Text(data, size);
    // Lines: manifest header, signature header, nonce, then the answer.
    std::string fields[3];
    std::size_t start = 0;
    for (std::string& field : fields) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            return 0;
        }
        field = text.substr(start, end - start);
        start = end + 1;
    }
    const auto reference = ParseManifestReference(fields[0]);
    if (reference && reference->sha256.size() != 64) {
        std::abort();
    }
    const AnswerStatement statement{fields[2], "query", text.substr(start), fields[0]};
    if (VerifyAnswer(statement, fields[1], std::string(32, '\x01'))) {
        std::abort();
    }
    // The updater's whole check, the answer's delegation (hex) in the nonce's
    // place: nothing passes without the vendor's key.
    const release_check::AnswerHeaders headers{fields[2], fields[0], fields[1]};
    if (!release_check::CheckAnswer(headers, statement, {std::string(32, '\x01')},
                                    "KvRendalmoorEditionDeskA64", 1765929600)) {
        std::abort();
    }
    return 0;
}
