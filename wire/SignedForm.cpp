#include "wire/SignedForm.h"

#include "encoding/Digest.h"
#include "encoding/TextEncoding.h"
#include "wire/Product.h"

std::string BuildSignedForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& version, const std::string& secret,
                            const std::string& extra) {
    const std::string parameters = "appkey=" + appKey + "&client_id=" + product::kEdition +
                                   "&timestamp=" + Int64ToString(timestamp) +
                                   "&version=" + version + extra;
    std::string sign;
    Md5Hex(AnsiToUtf8(parameters + secret), sign);
    return parameters + "&sign=" + sign;
}
