/*
 * Returns an empty list of root certificates, so this platform contributes none of its own.
 */
#include "platform/RootCertificates.h"

namespace platform {

std::vector<std::string> SystemRootCertificates() {
    return {};
}

}  // namespace platform
