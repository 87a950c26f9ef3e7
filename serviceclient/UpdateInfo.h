#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wire/UpdateAnswer.h"

struct ReleaseManifest;

// The service's answer, as the update query returns it to the workflow.
struct UpdateInfo {
    // How the run ends: by launching the client, or by showing tip instead.
    static constexpr std::int32_t kLaunchStatus = 4;
    static constexpr std::int32_t kNoticeStatus = 3;

    std::int32_t status = kLaunchStatus;
    std::string latestVersion;
    // "1" a notice for the user, "2" packages to fetch, "0" nothing to fetch.
    std::string updateFlag = "0";
    std::string tip;
    // Download addresses still to install, in the service's order.
    std::vector<std::string> packages;
    // The file names of every package the answer offered, installed or not.
    std::vector<std::string> offered;
    // With the package key built in: the vendor's signed release that the
    // packages belong to, and its text as served, which the install records.
    std::shared_ptr<const ReleaseManifest> release;
    std::string releaseText;
    // Where the service takes a report of what became of them; empty when
    // it asks for none; and the ticket the report carries, when the answer
    // gave one.
    std::string reportUrl;
    std::string reportTicket;
    // The service's clock less the local one, as the query found it.
    std::int64_t serviceClockOffset = 0;

    bool HasPackagesToFetch() const { return updateFlag == UpdateAnswer::kPackages; }
};
