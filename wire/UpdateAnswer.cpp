#include "wire/UpdateAnswer.h"

#include "wire/JsonAnswer.h"

namespace {

constexpr char kAskType[] = "ask_type";
constexpr char kAskTip[] = "ask_tip";
constexpr char kLastVersion[] = "last_version";
constexpr char kSections[] = "sections";
constexpr char kSectionSeparator = ';';

}  // namespace

Json::Value UpdateAnswerData(const UpdateAnswer& answer) {
    Json::Value data;
    data[kLastVersion] = answer.lastVersion;
    data[kAskType] = answer.askType;
    if (!answer.askTip.empty()) {
        data[kAskTip] = answer.askTip;
    }
    data[kSections] = answer.sections;
    return data;
}

std::optional<UpdateAnswer> ReadUpdateAnswer(const Json::Value& data) {
    const auto askType = json_answer::ReadText(data, kAskType);
    const auto askTip = json_answer::ReadText(data, kAskTip);
    const auto lastVersion = json_answer::ReadText(data, kLastVersion);
    const auto sections = json_answer::ReadText(data, kSections);
    if (!askType || !askTip || !lastVersion || !sections) {
        return std::nullopt;
    }
    return UpdateAnswer{*askType, *askTip, *lastVersion, *sections};
}

std::string JoinSections(const std::vector<std::string>& addresses) {
    std::string sections;
    for (const std::string& address : addresses) {
        sections += (sections.empty() ? "" : std::string(1, kSectionSeparator)) + address;
    }
    return sections;
}

std::vector<std::string> SplitSections(const std::string& sections) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto end = sections.find(kSectionSeparator); end != std::string::npos;
         end = sections.find(kSectionSeparator, start)) {
        pieces.push_back(sections.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(sections.substr(start));
    return pieces;
}
