#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The signed form body of the update request:
//
//   appkey=A&client_id=EDITION&timestamp=T&version=V&sign=MD5(UTF-8 of the
//   same parameters followed directly by the secret)
//
// No value is URL-encoded: the service signs and reads the fields as they
// stand. extra ("&name=value..."), when given, follows version and is signed
// with the rest.
// The form's fields, as the updater writes them and the service reads them.
namespace form_field {
inline constexpr char kAppKey[] = "appkey";
inline constexpr char kClientId[] = "client_id";
inline constexpr char kTimestamp[] = "timestamp";
inline constexpr char kVersion[] = "version";
}  // namespace form_field

std::string BuildSignedForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& version, const std::string& secret,
                            const std::string& extra = {});

// What the service finds when it checks a signed form.
enum class SignedFormCheck { Signed, Unsigned, UnknownAppKey, BadSignature };

// Checks body as the service receives it (UTF-8 already) with the secret of
// its appkey among secrets (appkey -> secret), and leaves the signed fields
// in fields, the first of a name given twice. The signature covers the text
// before the last "&sign=" exactly as sent: "&" inside a value would shift
// fields, so nothing is reassembled from them.
SignedFormCheck CheckSignedForm(const std::string& body,
                                const std::map<std::string, std::string>& secrets,
                                std::map<std::string, std::string>& fields);

// The fields of a form body in the order they came, as sent: split at "&",
// each at its first "=", nothing unescaped.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);
