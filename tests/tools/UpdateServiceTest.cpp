// The reference service's choice between a version's full packages and its
// delta chain.
#include "tools/service/UpdateService.h"

#include <gtest/gtest.h>

#include <string>

#include "http/Conversions.h"
#include "record/Product.h"

namespace {

constexpr std::int64_t kNow = 1765929600;

// The digest covers the form followed directly by the secret; sign is added afterwards and is not
// part of what is signed.
std::string SignedQuery(const std::string& version) {
    const std::string form = "appkey=key&timestamp=" + std::to_string(kNow) +
                             "&version=" + version + "&client_id=" + product::kEdition;
    std::string sign;
    Md5Hex(form + "secret", sign);
    return form + "&sign=" + sign;
}

TEST(UpdateServiceTest, SendsADeltaChainOnlyWhenAskedAndSmaller) {
    std::string problem;
    auto catalogue = update_service::ParseCatalogue(
        R"({"latest_version": "3.0.0", "notice": "",
            "packages": {"2.0.0": ["full_1.zip"]}, "default": ["full_1.zip", "client_1.zip"],
            "deltas": {"1.0.0": ["d1_1.zip", "d2_1.zip"], "2.0.0": ["big_1.zip"],
                       "1.5.0": ["unknown_1.zip"]}})",
        problem);
    ASSERT_TRUE(catalogue) << problem;
    // Six different names, unknown_1.zip included; full_1.zip stands in two lists but counts once.
    EXPECT_EQ(update_service::PackageFiles(*catalogue).size(), 6u);
    // unknown_1.zip is left without a size on purpose of the 1.5.0 row. The sizes must be set
    // before the catalogue is moved into the service.
    catalogue->sizes = {{"full_1.zip", 1000},
                        {"client_1.zip", 500},
                        {"d1_1.zip", 100},
                        {"d2_1.zip", 50},
                        {"big_1.zip", 1000}};
    const update_service::UpdateService service(std::move(*catalogue), {{"key", "secret"}}, 300,
                                                "https://host");
    struct Row {
        const char* version;
        bool acceptsDeltas;
        const char* sections;
    };
    // For 1.0.0 the chain takes 100 + 50 = 150 against 1000 + 500 = 1500 for the default packages,
    // so it is sent if deltas are accepted. For 2.0.0 it is 1000 against 1000, and a tie goes to
    // the full package. 1.5.0 has a delta of unknown size and 0.9.0 has none, so both get the
    // default list.
    const Row rows[] = {
        {"1.0.0", true, R"("https://host/update/d1_1.zip;https://host/update/d2_1.zip")"},
        {"1.0.0", false, R"("https://host/update/full_1.zip;https://host/update/client_1.zip")"},
        {"2.0.0", true, R"("https://host/update/full_1.zip")"},  // the chain is not smaller
        {"1.5.0", true, R"("https://host/update/full_1.zip;https://host/update/client_1.zip")"},
        {"0.9.0", true, R"("https://host/update/full_1.zip;https://host/update/client_1.zip")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.version) + (row.acceptsDeltas ? " with" : " without"));
        const auto outcome = service.Update(SignedQuery(row.version), kNow, row.acceptsDeltas);
        EXPECT_EQ(outcome.code, 0);
        // The expected text includes both quotes, so a further file before or after the list would
        // not match.
        EXPECT_NE(outcome.answer.find(std::string("\"sections\":") + row.sections),
                  std::string::npos)
            << outcome.answer;
    }
}

TEST(UpdateServiceTest, RefusesDeltasThatAreNotListsOfFiles) {
    // A string in place of the object, a string in place of a list, and a list holding a number;
    // the message must name the field at fault.
    for (const char* deltas : {R"("x")", R"({"1.0.0": "a.zip"})", R"({"1.0.0": [1]})"}) {
        std::string problem;
        EXPECT_FALSE(update_service::ParseCatalogue(
            std::string(R"({"latest_version": "2", "deltas": )") + deltas + "}", problem));
        EXPECT_NE(problem.find("deltas"), std::string::npos);
    }
}

}  // namespace
