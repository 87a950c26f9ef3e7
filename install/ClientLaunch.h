#pragma once

#include <memory>
#include <string>

#include "platform/Process.h"

class RunLog;

// The URL without its scheme and, when a "/" remains, without the last "/"
// and what follows: https://update.example.com/ gives update.example.com.
std::string GetUrlHost(const std::string& url);

namespace install {

// Starts the client at clientExePath with the encrypted launch token, which
// names moduleDir, the updater's own directory, and the host of serviceUrl;
// whether it was started. A start that fails in a way that may pass (a
// scanner holding the new exe for a moment) is tried again, a few times
// over about five seconds; log gets a line for each try that failed.
bool LaunchClient(const std::string& moduleDir, const std::string& clientExePath,
                  const std::string& serviceUrl, const RunLog& log);
// The same start, of a client whose end the caller waits for; nullptr when
// it cannot be started.
std::unique_ptr<platform::WatchedProcess> LaunchWatchedClient(const std::string& moduleDir,
                                                              const std::string& clientExePath,
                                                              const std::string& serviceUrl,
                                                              const RunLog& log);

}  // namespace install
