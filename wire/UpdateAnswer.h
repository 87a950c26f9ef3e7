#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

// The answer to an update query, as the service writes it and the updater
// reads it: the data of a JSON answer (see JsonAnswer.h), {"ask_type",
// "ask_tip", "last_version", "sections"}, every member a text.
struct UpdateAnswer {
    // ask_type: what the updater is to do.
    static constexpr char kNotice[] = "1";    // show askTip, start no client
    static constexpr char kPackages[] = "2";  // fetch the sections
    static constexpr char kNothing[] = "0";   // as the updater says when none are left

    std::string askType;
    std::string askTip;
    std::string lastVersion;
    // The packages' download addresses, separated by ";".
    std::string sections;
};

// The "data" member of an update answer (see json_answer::Write).
Json::Value UpdateAnswerData(const UpdateAnswer& answer);
// An update answer's "data" member read back; nullopt when a member is not
// a text (see json_answer::ReadText). Texts are as sent, in UTF-8.
std::optional<UpdateAnswer> ReadUpdateAnswer(const Json::Value& data);

// The sections joined as the answer carries them.
std::string JoinSections(const std::vector<std::string>& addresses);
// Splits at every ";"; empty pieces are kept, and the text after the last
// ";" is always a piece: "a;;b;" gives a, "", b, "".
std::vector<std::string> SplitSections(const std::string& sections);
