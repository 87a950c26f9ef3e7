/*
 * Gets the time in seconds since 1970, from the local clock or from the update service over HTTP.
 * The service's answer passes through the JSON checks before the caller's variable is written, so
 * a value put there beforehand survives every failure.
 */
#include "serviceclient/ClockQuery.h"

#include <chrono>
#include <ctime>

#include "http/HttpClient.h"
#include "record/Deployment.h"
#include "record/RunLog.h"
#include "serviceclient/QueryInputs.h"
#include "wire/JsonAnswer.h"

namespace {

constexpr char kClockPath[] = "/client_api/v1/ts";

// std::time reports failure as -1; 0, the epoch itself, is treated as no reading either.
bool IsUnusableTime(std::time_t t) {
    return t == 0 || t == static_cast<std::time_t>(-1);
}

}  // namespace

std::int64_t ReadLocalClock() {
    std::time_t t = std::time(nullptr);
    if (IsUnusableTime(t)) {
        t = std::time(nullptr);
    }
    // After two unusable readings the chrono clock decides, and its value is returned unchecked.
    if (IsUnusableTime(t)) {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    return static_cast<std::int64_t>(t);
}

bool QueryServerTime(const QueryInputs& inputs, std::int64_t* timestamp) {
    const Deployment& deployment = inputs.deployment;
    const std::string url = deployment.serviceUrl + kClockPath;
    HttpClient client;
    client.SetFormContentType();
    client.SetUserAgent(BuildUserAgent(inputs.installedVersion).c_str());
    // The same limits as the update request, so that a silent service cannot
    // hold up the run.
    client.SetTimeout(deployment.timeoutSeconds);
    client.SetConnectTimeout(deployment.connectTimeoutSeconds);
    // A failed request and an unusable answer both end in false; they differ only in the line
    // logged.
    if (!client.Get(url.c_str())) {
        inputs.log.Write("clock: the local time, the service's failed: " +
                         client.DescribeFailure());
        return false;
    }
    const std::string answer = client.GetResponse();
    if (!ParseTimeAnswer(answer.c_str(), timestamp)) {
        inputs.log.Write("clock: the local time, the service's answer was unusable");
        return false;
    }
    inputs.log.Write("clock: the service's time " + std::to_string(*timestamp));
    return true;
}

bool ParseTimeAnswer(const char* text, std::int64_t* ts) {
    const auto answer = json_answer::ParseSuccessAnswer(text);
    if (!answer) {
        return false;
    }
    // The test asks whether a number was read, not whether it is non-zero, so a "ts" of 0 is
    // accepted here.
    const auto seconds = json_answer::ReadInt32((*answer)[json_answer::kClock]);
    if (!seconds) {
        return false;
    }
    *ts = *seconds;
    return true;
}
