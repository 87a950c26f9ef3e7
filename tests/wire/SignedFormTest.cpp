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

}  // namespace
