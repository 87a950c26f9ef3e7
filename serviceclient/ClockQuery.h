#pragma once

#include <cstdint>

struct QueryInputs;

// Seconds since 1970-01-01 UTC from the local clock.
std::int64_t ReadLocalClock();

// Asks the update service for its time (GET "/client_api/v1/ts"). On true the
// service's time is at timestamp; on false it is left as it was. Every
// failure is silent: the caller goes on with the local clock.
bool QueryServerTime(const QueryInputs& inputs, std::int64_t* timestamp);

// Parses a clock answer {"code":0,"ts":N}: true when it is an object whose
// "code" reads as 0 and whose "ts" is a 32-bit number; the update query
// checks its own answer with it too.
bool ParseTimeAnswer(const char* text, std::int64_t* ts);
