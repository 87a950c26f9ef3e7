#include "wire/SignedForm.h"

#include "encoding/Digest.h"
#include "encoding/TextEncoding.h"
#include "wire/Product.h"

namespace {

constexpr char kSignField[] = "&sign=";

}  // namespace

std::string BuildSignedForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& version, const std::string& secret,
                            const std::string& extra) {
    using namespace form_field;
    const std::string parameters =
        std::string(kAppKey) + "=" + appKey + "&" + kClientId + "=" + product::kEdition + "&" +
        kTimestamp + "=" + Int64ToString(timestamp) + "&" + kVersion + "=" + version + extra;
    std::string sign;
    Md5Hex(AnsiToUtf8(parameters + secret), sign);
    return parameters + kSignField + sign;
}

SignedFormCheck CheckSignedForm(const std::string& body,
                                const std::map<std::string, std::string>& secrets,
                                std::map<std::string, std::string>& fields) {
    const auto signAt = body.rfind(kSignField);
    if (signAt == std::string::npos) {
        return SignedFormCheck::Unsigned;
    }
    const std::string signedPart = body.substr(0, signAt);
    const std::string sign = body.substr(signAt + std::string(kSignField).size());
    for (const auto& [name, value] : FormFields(signedPart)) {
        fields.emplace(name, value);
    }
    const auto appKey = fields.find(form_field::kAppKey);
    const auto secret = appKey == fields.end() ? secrets.end() : secrets.find(appKey->second);
    if (secret == secrets.end()) {
        return SignedFormCheck::UnknownAppKey;
    }
    std::string expected;
    Md5Hex(signedPart + secret->second, expected);
    return EqualInConstantTime(expected, sign) ? SignedFormCheck::Signed
                                               : SignedFormCheck::BadSignature;
}

std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string field = body.substr(start, end - start);
        const auto equals = field.find('=');
        fields.emplace_back(field.substr(0, equals),
                            equals == std::string::npos ? "" : field.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}
