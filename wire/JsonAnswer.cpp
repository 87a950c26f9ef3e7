#include "wire/JsonAnswer.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>

namespace json_answer {

std::string Write(int code, std::int64_t now, const Json::Value& data, const std::string& message) {
    Json::Value answer;
    answer[kCode] = code;
    answer[kClock] = static_cast<Json::Int64>(now);
    if (!message.empty()) {
        answer[kMessage] = message;
    }
    if (!data.isNull()) {
        answer[kData] = data;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, answer);
}

std::optional<Json::Value> ParseObject(const char* text) {
    try {
        Json::Reader reader;
        Json::Value root;
        if (!reader.parse(text, root) || !root.isObject()) {
            return std::nullopt;
        }
        return root;
    } catch (const std::exception&) {  // jsoncpp throws past its nesting limit
        return std::nullopt;
    }
}

std::optional<Json::Value> ParseSuccessAnswer(const char* text) {
    auto root = ParseObject(text);
    if (!root || ReadInt32((*root)[kCode]) != 0) {
        return std::nullopt;
    }
    return root;
}

std::optional<std::string> DescribeRefusal(const char* text) {
    const auto root = ParseObject(text);
    if (!root) {
        return std::nullopt;
    }
    const auto code = ReadInt32((*root)[kCode]);
    if (!code || *code == 0) {
        return std::nullopt;
    }
    const Json::Value& message = (*root)[kMessage];
    return "code " + std::to_string(*code) +
           (message.isString() ? " (" + message.asString() + ")" : std::string());
}

std::optional<std::int32_t> ReadInt32(const Json::Value& value) {
    if (!(value.isNumeric() || value.isBool()) || !value.isConvertibleTo(Json::intValue)) {
        return std::nullopt;
    }
    try {
        return value.asInt();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> ReadText(const Json::Value& object, const char* name) {
    const Json::Value& member = object[name];
    if (member.isNull()) {
        return std::string();
    }
    if (member.isString()) {
        return member.asString();
    }
    if (member.isBool()) {
        return std::string(member.asBool() ? "true" : "false");
    }
    return std::nullopt;
}

}  // namespace json_answer
