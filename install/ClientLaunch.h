#pragma once

#include <string>

// The URL without its scheme and, when a "/" remains, without the last "/"
// and what follows: https://update.example.com/ gives update.example.com.
std::string GetUrlHost(const std::string& url);
