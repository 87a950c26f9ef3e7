#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

// The service's JSON answers: {"code": N, "ts": T, "msg"?: WHY, "data"?: {...}},
// code 0 for an answer, another for a refusal. None of these throws.
namespace json_answer {

inline constexpr char kCode[] = "code";
inline constexpr char kClock[] = "ts";
inline constexpr char kMessage[] = "msg";
inline constexpr char kData[] = "data";

// The answer's text as the service writes it, on one line: data when it is
// not null, the message when it is not empty.
std::string Write(int code, std::int64_t now, const Json::Value& data, const std::string& message);

// Parses text up to its first NUL as one JSON document with jsoncpp's
// Json::Reader (comments allowed); nullopt when it does not parse or its root
// is not an object.
std::optional<Json::Value> ParseObject(const char* text);

// An answer of the service that reports success: ParseObject's object, whose
// "code" reads as 0 (see ReadInt32); nullopt otherwise.
std::optional<Json::Value> ParseSuccessAnswer(const char* text);

// For the run log: "code N (message)" when text is an object whose "code" is
// a number other than 0 (the service refused the request), the message from
// "msg" when there is one; nullopt otherwise.
std::optional<std::string> DescribeRefusal(const char* text);

// A number read as a signed 32-bit integer: a fraction is cut toward zero,
// true and false read as 1 and 0. nullopt for null, a string, an array, an
// object or a number outside the 32-bit range.
std::optional<std::int32_t> ReadInt32(const Json::Value& value);

// A text member: missing or null reads as "", a string as its characters,
// true and false as "true" and "false". nullopt for a number, an array or an
// object.
std::optional<std::string> ReadText(const Json::Value& object, const char* name);

}  // namespace json_answer
