#include "wire/SignedForm.h"

#include <gtest/gtest.h>

#include "support/OpenSslReference.h"

namespace {

TEST(SignedFormTest, SignsTheParametersFollowedByTheSecret) {
    const std::string parameters =
        "appkey=app-4711&client_id=KvRendalmoorEditionDeskA64&timestamp=1765929600&version=1.0.3";
    EXPECT_EQ(BuildSignedForm("app-4711", 1765929600, "1.0.3", "s3cret"),
              parameters + "&sign=" + openssl_reference::Md5Hex(parameters + "s3cret"));
}

TEST(SignedFormTest, ValuesStandUnescaped) {
    const std::string parameters =
        "appkey=a b&client_id=KvRendalmoorEditionDeskA64&timestamp=-1&version=1.0&x=y";
    EXPECT_EQ(BuildSignedForm("a b", -1, "1.0&x=y", "k"),
              parameters + "&sign=" + openssl_reference::Md5Hex(parameters + "k"));
}

TEST(SignedFormTest, EmptyCredentialsSignTheParametersAlone) {
    const std::string parameters =
        "appkey=&client_id=KvRendalmoorEditionDeskA64&timestamp=0&version=1.101";
    EXPECT_EQ(BuildSignedForm("", 0, "1.101", ""),
              parameters + "&sign=" + openssl_reference::Md5Hex(parameters));
}

// What the updater signs, the service reads back: the signed fields as
// sent, and a refusal for each way a form can fail its check.
TEST(SignedFormTest, TheServiceReadsBackWhatTheUpdaterSigned) {
    const std::map<std::string, std::string> secrets = {{"app-4711", "s3cret"}, {"other", "x"}};
    const std::string form = BuildSignedForm("app-4711", 1765929600, "1.0.3", "s3cret", "&to=2.0");
    std::map<std::string, std::string> fields;
    ASSERT_EQ(CheckSignedForm(form, secrets, fields), SignedFormCheck::Signed);
    EXPECT_EQ(fields,
              (std::map<std::string, std::string>{{"appkey", "app-4711"},
                                                  {"client_id", "KvRendalmoorEditionDeskA64"},
                                                  {"timestamp", "1765929600"},
                                                  {"version", "1.0.3"},
                                                  {"to", "2.0"}}));

    const struct {
        const char* what;
        std::string body;
        SignedFormCheck check;
    } refusals[] = {
        {"no signature", form.substr(0, form.rfind("&sign=")), SignedFormCheck::Unsigned},
        {"another appkey's secret", BuildSignedForm("other", 1, "1.0", "s3cret"),
         SignedFormCheck::BadSignature},
        {"an unknown appkey", BuildSignedForm("nobody", 1, "1.0", "s3cret"),
         SignedFormCheck::UnknownAppKey},
        {"a field changed after signing",
         "appkey=app-4711&version=9" + form.substr(form.find("&client_id")),
         SignedFormCheck::BadSignature},
        {"the signature cut short", form.substr(0, form.size() - 1), SignedFormCheck::BadSignature},
    };
    for (const auto& refusal : refusals) {
        std::map<std::string, std::string> ignored;
        EXPECT_EQ(CheckSignedForm(refusal.body, secrets, ignored), refusal.check) << refusal.what;
    }
}

TEST(FormFieldsTest, SplitsAtEveryAmpersandAndTheFirstEquals) {
    EXPECT_EQ(FormFields("a=1&b=x=y&c&=d&"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"a", "1"}, {"b", "x=y"}, {"c", ""}, {"", "d"}, {"", ""}}));
}

}  // namespace
