#pragma once

#include <string>
#include <vector>

namespace platform {

// The root certificates that the system trusts for TLS servers, DER-encoded:
// on Windows its "ROOT" store, without those that are not valid today or
// whose usages exclude signing certificates or server authentication.
// Elsewhere none: the TLS library's own trust store applies there.
std::vector<std::string> SystemRootCertificates();

}  // namespace platform
