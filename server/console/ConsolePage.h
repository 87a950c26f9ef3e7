#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/catalogue/Catalogue.h"
#include "server/live/ReleaseStatus.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// How many hours the console's charts go back: 14 days.
inline constexpr int kChartHours = 14 * 24;

// What one look at the console shows.
struct ConsoleView {
    std::int64_t now = 0;
    std::string user;
    std::string formToken;
    bool mayChange = true;  // the rollouts' forms are shown
    Catalogue catalogue;    // in force
    std::vector<ReleaseStatus> releases;
    OutcomeStore::HourlyTally hourly;  // from kChartHours before now
    std::map<std::string, std::int64_t> fleet;
};

// The pages, whole: every text from the catalogue, the store or the user is
// escaped, and nothing runs but the console's own script.
std::string SignInPage(const std::string& problem);
std::string ConsolePage(const ConsoleView& view);
// What the console's script puts in place of the page's main part, every
// few seconds.
std::string ConsoleMain(const ConsoleView& view);

// text with &, <, >, " and ' as character references, for markup and
// attribute values alike.
std::string EscapeHtml(const std::string& text);

}  // namespace update_service
