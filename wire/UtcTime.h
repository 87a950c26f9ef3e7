#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Times as the catalogue and the signed release files write them:
// "2026-12-20T08:00:00Z", UTC to the second.
std::optional<std::int64_t> ParseUtcTime(const std::string& text);
std::string FormatUtcTime(std::int64_t secondsSince1970);
