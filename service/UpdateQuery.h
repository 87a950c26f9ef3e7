#pragma once

#include <cstdint>
#include <string>
#include <vector>

class UpdateContext;

// The update query's codes: the request failed, or its answer was unusable.
inline constexpr std::int32_t kQueryRequestFailed = -1;
inline constexpr std::int32_t kQueryAnswerUnusable = -2;

// Asks the update service whether to update and leaves the outcome in
// context.info. True exactly when there are packages to fetch. On false,
// *code is kQueryRequestFailed or kQueryAnswerUnusable, or unchanged when the
// answer was valid but asks for no download.
bool QueryUpdate(UpdateContext& context, std::int32_t* code);

// Checks an answer already converted to the ANSI code page and fills
// context.info, leaving out the packages that update.ini lists as installed.
bool ParseUpdateAnswer(UpdateContext& context, const char* text);

// Splits at every ";"; empty pieces are kept, and the text after the last
// ";" is always a piece: "a;;b;" gives a, "", b, "".
std::vector<std::string> SplitSections(const std::string& sections);
