#pragma once

#include <cstdint>
#include <string>

// The signed form body of the update request:
//
//   appkey=A&client_id=EDITION&timestamp=T&version=V&sign=MD5(UTF-8 of the
//   same parameters followed directly by the secret)
//
// No value is URL-encoded: the service signs and reads the fields as they
// stand. extra ("&name=value..."), when given, follows version and is signed
// with the rest.
std::string BuildSignedForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& version, const std::string& secret,
                            const std::string& extra = {});
