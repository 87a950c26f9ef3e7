#pragma once

#include <cstdint>
#include <string>

#include "serviceclient/UpdateInfo.h"

struct QueryInputs;

// The update query's codes: the request failed, or its answer was unusable.
inline constexpr std::int32_t kQueryRequestFailed = -1;
inline constexpr std::int32_t kQueryAnswerUnusable = -2;

// Asks the update service whether to update, and returns its answer: none
// of packages to fetch (HasPackagesToFetch) while the latest version lies
// outside the policy's version pin. With none, *code is kQueryRequestFailed
// or kQueryAnswerUnusable, or unchanged when the answer was valid but asks
// for no download.
UpdateInfo QueryUpdate(const QueryInputs& inputs, std::int32_t* code);

// Checks an answer, UTF-8 JSON as the service sends it, and fills info with
// its texts in the ANSI code page, leaving out the packages that update.ini
// lists as installed. Parsing comes first, so that a trail byte of the ANSI
// code page (0x5C in Big5, say) cannot end a string.
bool ParseUpdateAnswer(const QueryInputs& inputs, const char* text, UpdateInfo& info);
