// The update answer: what the service writes, the updater reads back.
#include "wire/UpdateAnswer.h"

#include <gtest/gtest.h>

#include "wire/JsonAnswer.h"

namespace {

TEST(UpdateAnswerTest, TheUpdaterReadsBackWhatTheServiceWrote) {
    const UpdateAnswer answers[] = {
        {UpdateAnswer::kPackages, "", "2.0.0",
         JoinSections({"https://h/update/a_1.zip", "https://h/update/b_2.zip"})},
        {UpdateAnswer::kNotice, "维护中 \"maintenance\"", "1.0", ""},
        {UpdateAnswer::kPackages, "", "1.0", ""},
    };
    for (const UpdateAnswer& sent : answers) {
        const std::string text = json_answer::Write(0, 1765929600, UpdateAnswerData(sent), "");
        const auto parsed = json_answer::ParseSuccessAnswer(text.c_str());
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ((*parsed)["ts"].asInt64(), 1765929600);
        const auto read = ReadUpdateAnswer((*parsed)["data"]);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->askType, sent.askType);
        EXPECT_EQ(read->askTip, sent.askTip);
        EXPECT_EQ(read->lastVersion, sent.lastVersion);
        EXPECT_EQ(read->sections, sent.sections);
    }
}

TEST(UpdateAnswerTest, ARefusalIsNoSuccessAndSaysWhy) {
    const std::string text = json_answer::Write(403, 5, Json::Value(), "bad signature");
    EXPECT_FALSE(json_answer::ParseSuccessAnswer(text.c_str()));
    EXPECT_EQ(json_answer::DescribeRefusal(text.c_str()), "code 403 (bad signature)");
}

TEST(UpdateAnswerTest, AMemberThatIsNoTextIsUnusable) {
    Json::Value data = UpdateAnswerData({UpdateAnswer::kPackages, "", "2.0", ""});
    data["sections"] = 7;
    EXPECT_FALSE(ReadUpdateAnswer(data));
}

TEST(UpdateAnswerTest, SectionsSplitBackIntoTheAddressesJoined) {
    const std::vector<std::string> addresses = {"https://a/1.zip", "https://b/2.zip",
                                                "https://c/3.zip"};
    EXPECT_EQ(SplitSections(JoinSections(addresses)), addresses);
    EXPECT_EQ(SplitSections(JoinSections({})), std::vector<std::string>{""});
}

}  // namespace
