/*
 * Builds the console's HTML as strings, keeping no state between calls. ConsolePage wraps what
 * ConsoleMain returns: a header, the fleet's table and one section per release, which joins its
 * controls, figures, failing shares, failure table and hourly chart. All of it is drawn from one
 * ConsoleView, and a release's place in view.releases decides which catalogue entry and which
 * earlier release it is paired with. The helpers return finished markup, so text is escaped where
 * it is put in and must not be escaped again further up.
 */
#include "server/console/ConsolePage.h"

#include <algorithm>
#include <cstdio>

#include "wire/PackageReport.h"
#include "wire/UtcTime.h"

namespace update_service {

namespace {

constexpr char kTitle[] = "Release console";
// The chart's rows: each this high in the drawing, its tallest bar a bit
// lower.
constexpr int kRowHeight = 40;
constexpr int kTallestBar = 38;
// Ends at the closing head tag; each page adds its own body after it, as the sign-in page and the
// console differ there.
constexpr char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<title>Release console</title>"
    "<link rel=\"stylesheet\" href=\"/console/assets/console.css\">"
    "<script src=\"/console/assets/console.js\" defer></script></head>";

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

// The format must take exactly one double. snprintf cuts the result at 63 characters, so a longer
// format loses its end instead of overrunning the buffer.
std::string Fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Divides by 1024 until the value is below it or the last unit is reached: 1536 gives "1.5 KiB",
// and anything from 1024 TiB up stays in TiB. Below 1024 the whole number is printed without a
// decimal.
std::string HumanBytes(std::int64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? Number(bytes) + " bytes" : Fixed(value, "%.1f ") + units[unit];
}

// A hidden field of every form: the release and the session's form token.
std::string Hidden(const char* name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
           EscapeHtml(value) + "\">";
}

// The action serves both as the last part of the form's path and as the value of its "do" button.
// The fields parameter is put in as markup, unescaped, so it must be built here and not come from
// data.
std::string Control(const char* action, const std::string& release, const std::string& formToken,
                    const std::string& fields, const char* button) {
    return "<form method=\"post\" action=\"/console/" + std::string(action) + "\">" +
           Hidden("release", release) + Hidden("form_token", formToken) + fields +
           "<button type=\"submit\" name=\"do\" value=\"" + action + "\">" + button +
           "</button></form>";
}

std::string Controls(const Release& release, const std::string& formToken) {
    const std::string percent =
        "<label>Percentage <input type=\"number\" name=\"percent\" min=\"0\" max=\"100\" "
        "step=\"0.1\" required inputmode=\"decimal\"></label>";
    // Halt and Resume exclude each other, by the state of the rollout when the view was made; the
    // percentage form is there in both states.
    return "<div class=\"controls\">" +
           (release.rollout.halted ? Control("resume", release.version, formToken, "", "Resume")
                                   : Control("halt", release.version, formToken, "", "Halt")) +
           Control("percent", release.version, formToken, percent, "Set percentage") + "</div>";
}

std::string Waves(const Rollout& rollout) {
    // A rollout with one wave or none gets no line, as there is no sequence to show.
    if (rollout.waves.size() < 2) {
        return "";
    }
    std::string waves;
    for (const Rollout::Wave& wave : rollout.waves) {
        // "%g" drops needless zeros, so 5 prints as "5 %" and 12.5 as "12.5 %". The separator is
        // left out while waves is still empty, which is only before the first wave.
        waves += (waves.empty() ? "" : ", ") + Fixed(wave.percent, "%g %%") + " from " +
                 FormatUtcTime(wave.from);
    }
    return "<p class=\"waves\">Waves: " + EscapeHtml(waves) + "</p>";
}

// What a figure counts, said beside it: a release's packages make several
// package outcomes for one installation.
constexpr char kCountsAnswers[] = "answers that offered it";
constexpr char kCountsOutcomes[] = "package outcomes";
constexpr char kCountsInstallations[] = "installations";
constexpr char kCountsNetworks[] = "networks";

// The value goes in unescaped; the callers pass the digits that Number makes. Anything textual
// would have to go through EscapeHtml first.
std::string Figure(const char* label, const char* counts, const char* name,
                   const std::string& value) {
    return "<div><dt>" + std::string(label) + " <small class=\"counts\">" + counts +
           "</small></dt><dd data-name=\"" + name + "\">" + value + "</dd></div>";
}

std::string FailingShare(const ReleaseStatus& status) {
    // Without this, a release nobody has reported on would divide by zero. With 3 failed of 40
    // reports the share below is "7.5 %".
    if (status.reports == 0) {
        return "no installation reported";
    }
    return Fixed(
        100.0 * static_cast<double>(status.failedReports) / static_cast<double>(status.reports),
        "%.1f %%");
}

std::string Share(const ReleaseStatus& status, const ReleaseStatus* before) {
    std::string text =
        "<p class=\"share\">Installations failing: <strong data-name=\"failing-share\">" +
        FailingShare(status) + "</strong>";
    // There is no release before for the oldest one in the catalogue, nor for those only the store
    // knows; the line then ends after this release's own share.
    if (before != nullptr) {
        text += "; the release before, " + EscapeHtml(before->version) +
                ": <span data-name=\"failing-share-before\">" + FailingShare(*before) + "</span>";
    }
    return text + "</p>";
}

// Which rule halts the release by itself, and where it stands.
std::string HaltRule(const ReleaseStatus& status) {
    if (status.haltRule.empty()) {
        return "<p class=\"rule\">No rule halts it by itself.</p>";
    }
    return "<p class=\"rule\">Halts by itself at <span data-name=\"halt-rule\">" +
           EscapeHtml(status.haltRule) +
           "</span>; failing as it counts: <strong data-name=\"rule-failing-share\">" +
           Fixed(status.ruleFailingPercent, "%.1f %%") + "</strong></p>";
}

// Per reason, the installations that failed for it, and the failed package
// outcomes: one installation may fail a package at every start.
std::string Failures(const ReleaseStatus& status) {
    if (status.failures.empty()) {
        return "<p class=\"failures\">No failures.</p>";
    }
    std::string rows;
    // The rows follow status.failures; the installations are looked up beside it, and a reason
    // missing from that map shows 0. A reason found only in failingInstallations gets no row.
    for (const auto& [reason, count] : status.failures) {
        const auto installations = status.failingInstallations.find(reason);
        rows += "<tr><td class=\"reason\">" + EscapeHtml(reason) +
                "</td><td data-installations-reason=\"" + EscapeHtml(reason) + "\">" +
                (installations != status.failingInstallations.end() ? Number(installations->second)
                                                                    : std::string("0")) +
                "</td><td data-reason=\"" + EscapeHtml(reason) + "\">" + Number(count) +
                "</td></tr>";
    }
    return "<table class=\"failures\"><caption>Failures, by reason</caption><thead><tr>"
           "<th scope=\"col\">Reason</th><th scope=\"col\">Installations</th>"
           "<th scope=\"col\">Package outcomes</th></tr></thead><tbody>" +
           rows + "</tbody></table>";
}

// One row of the chart: a bar per hour that counted anything, each with its
// count, scaled to the row's busiest hour; a bar's x is its hour since the
// row's first (data-first-hour, seconds since 1970).
std::string ChartRow(const std::string& label, const std::string& series,
                     const std::map<std::int64_t, std::int64_t>& counts, std::int64_t firstHour) {
    // Stays 0 when the row has no counts: the chart is then drawn without bars and its label says
    // at most 0.
    std::int64_t peak = 0;
    for (const auto& entry : counts) {
        peak = std::max(peak, entry.second);
    }
    std::string bars;
    for (const auto& [hour, count] : counts) {
        // Integer arithmetic, multiplied before it is divided so that small counts keep their
        // share. With a peak of 200, a count of 50 gives 50 * 38 / 200 = 9, and a count of 1 gives
        // 0, which is raised to 1 so that the hour stays visible. The inner max keeps the divisor
        // from being 0.
        const auto height =
            std::max<std::int64_t>(1, count * kTallestBar / std::max<std::int64_t>(peak, 1));
        // SVG's y runs downwards, so a bar stands on the row's floor by starting at the row height
        // less its own: a height of 9 starts at y 31. The x is in whole hours, matching the
        // viewBox, whose width is kChartHours.
        bars += "<rect x=\"" + Number((hour - firstHour) / kHour) + "\" y=\"" +
                Number(kRowHeight - height) + "\" width=\"1\" height=\"" + Number(height) +
                "\" data-count=\"" + Number(count) + "\"/>";
    }
    return "<div class=\"series\"><span class=\"label\">" + EscapeHtml(label) +
           "</span><svg class=\"bars\" data-series=\"" + EscapeHtml(series) +
           "\" data-first-hour=\"" + Number(firstHour) + "\" viewBox=\"0 0 " + Number(kChartHours) +
           " " + Number(kRowHeight) + "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
           EscapeHtml(label) + " per hour, at most " + Number(peak) + "\">" + bars +
           "</svg><span class=\"peak\">" + Number(peak) + "</span></div>";
}

std::string Chart(const std::map<std::int64_t, std::map<std::string, std::int64_t>>& hours,
                  std::int64_t firstHour) {
    // Installs as the status counts them; failures by reason.
    std::map<std::string, std::map<std::int64_t, std::int64_t>> series;
    // Turns the tally round, from names within each hour to hours within each series, since a
    // chart row needs one series across all its hours.
    for (const auto& [hour, counts] : hours) {
        for (const auto& [name, count] : counts) {
            // Several outcome names may count as installed, so their counts are summed per hour.
            // This test and the next are independent: a name that passes both adds to both series.
            if (CountsAsInstalled(name)) {
                series["installs"][hour] += count;
            }
            // rfind with position 0 can match only at the start, which makes it a test for the
            // prefix. Names that pass neither test are left out of the chart.
            if (name == kOffersCount || name == outcome_name::kDeltaFellBack ||
                name == outcome_name::kReverted || name.rfind(kFailedPrefix, 0) == 0) {
                series[name][hour] += count;
            }
        }
    }
    std::string rows;
    const std::pair<const char*, const char*> fixed[] = {
        {kOffersCount, "Offers"},
        {"installs", "Installs"},
        {outcome_name::kDeltaFellBack, "Delta fallbacks"},
        {outcome_name::kReverted, "Reverts"}};
    for (const auto& [name, label] : fixed) {
        // The subscript creates an empty series for a name that was not counted, so these four
        // rows appear in this order for each release, even one without any outcomes.
        rows += ChartRow(label, name, series[name], firstHour);
    }
    // Failure rows, unlike the fixed ones, exist only for reasons counted within the hours given,
    // and come in the map's order by name.
    for (const auto& [name, counts] : series) {
        if (name.rfind(kFailedPrefix, 0) == 0) {
            // sizeof counts the terminating zero too, hence the 1 taken off. This holds only while
            // kFailedPrefix is declared as an array; for a pointer, sizeof would give the
            // pointer's size.
            rows += ChartRow("Failed: " + name.substr(sizeof(kFailedPrefix) - 1), name, counts,
                             firstHour);
        }
    }
    return "<div class=\"chart\"><p class=\"axis\"><span>" + EscapeHtml(FormatUtcTime(firstHour)) +
           "</span><span>per hour</span><span>now</span></p>" + rows + "</div>";
}

// release: the catalogue's, none for one only the store knows.
std::string ReleaseSection(const ConsoleView& view, const ReleaseStatus& status,
                           const Release* release, const ReleaseStatus* before,
                           std::int64_t firstHour) {
    std::string section = "<section class=\"release\" data-version=\"" +
                          EscapeHtml(status.version) + "\"><header><h2>" +
                          EscapeHtml(status.version) +
                          "</h2><p class=\"rollout\" data-name=\"rollout\">" +
                          EscapeHtml(status.rollout) + "</p></header>";
    // A release that only the store knows has no rollout to draw waves from or to control, so it
    // shows its numbers alone. Leaving the controls out when mayChange is false affects only what
    // is displayed.
    if (release != nullptr) {
        section += Waves(release->rollout) +
                   (view.mayChange ? Controls(*release, view.formToken) : std::string());
    }
    section +=
        "<dl class=\"numbers\">" +
        Figure("Offers", kCountsAnswers, "offers", Number(status.offers)) +
        Figure("Installs", kCountsOutcomes, "installs", Number(status.installs)) +
        Figure("Delta fallbacks", kCountsOutcomes, "delta_fallbacks",
               Number(status.deltaFallbacks)) +
        Figure("Cancels", kCountsOutcomes, "cancels", Number(status.cancels)) +
        Figure("Reverts", kCountsOutcomes, "reverts", Number(status.reverts)) +
        Figure("Installations reporting", kCountsInstallations, "reports", Number(status.reports)) +
        Figure("Of them failing", kCountsInstallations, "failed_reports",
               Number(status.failedReports)) +
        Figure("Networks reporting", kCountsNetworks, "networks", Number(status.networks)) +
        Figure("Of them with a failure", kCountsNetworks, "failing_networks",
               Number(status.failingNetworks)) +
        "<div><dt>Deltas saved</dt><dd><span data-name=\"delta_bytes_saved\">" +
        Number(status.deltaBytesSaved) + "</span> bytes" +
        (status.deltaBytesSaved >= 1024 ? " (" + HumanBytes(status.deltaBytesSaved) + ")"
                                        : std::string()) +
        "</dd></div></dl>";
    section += Share(status, before) + HaltRule(status) + Failures(status);
    // An empty tally that lives as long as the program, so that the choice below is between two
    // const objects and copies neither. A release without hourly counts still gets its chart, with
    // empty rows.
    static const OutcomeStore::HourlyTally::mapped_type kNoHours;
    const auto hours = view.hourly.find(status.version);
    section += Chart(hours != view.hourly.end() ? hours->second : kNoHours, firstHour);
    return section + "</section>";
}

std::string FleetSection(const std::map<std::string, std::int64_t>& fleet) {
    // A map cannot be reordered by its values, so the entries are copied. As they arrive sorted by
    // version and the sort is stable, versions with equal counts stay in that order.
    std::vector<std::pair<std::string, std::int64_t>> versions(fleet.begin(), fleet.end());
    std::stable_sort(versions.begin(), versions.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::int64_t total = 0;
    for (const auto& entry : versions) {
        total += entry.second;
    }
    std::string rows;
    for (const auto& [version, count] : versions) {
        // The share is also the bar's width, as the meter's viewBox is 100 wide: 30 of 120
        // installations give "25.00". The max avoids dividing by zero when each count is 0.
        const std::string width = Fixed(100.0 * static_cast<double>(count) /
                                            static_cast<double>(std::max<std::int64_t>(total, 1)),
                                        "%.2f");
        rows += "<tr data-version=\"" + EscapeHtml(version) + "\"><td>" + EscapeHtml(version) +
                "</td><td data-name=\"installations\">" + Number(count) +
                "</td><td class=\"meter\"><svg viewBox=\"0 0 100 10\" preserveAspectRatio=\"none\" "
                "aria-hidden=\"true\"><rect width=\"" +
                width + "\" height=\"10\"/></svg></td></tr>";
    }
    return "<section class=\"fleet\"><h2>Installations per version</h2>" +
           (rows.empty() ? std::string("<p>No installation has reported yet.</p>")
                         : "<table><thead><tr><th>Version</th><th>Installations</th><th><span "
                           "class=\"hidden\">Share</span></th></tr></thead><tbody>" +
                               rows + "</tbody></table>") +
           "</section>";
}

}  // namespace

// Reads the original text once and appends to a new string, so the '&' of a reference just added
// is not escaped in turn: "a<b" becomes "a&lt;b". Other bytes pass unchanged, which leaves UTF-8
// sequences whole. Escaping a text twice would show the references themselves to the reader.
std::string EscapeHtml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// An empty problem leaves the alert out, as on a first visit. The token travels in the form's body
// under the name "token".
std::string SignInPage(const std::string& problem) {
    return std::string(kHead) + "<body><main class=\"sign-in\"><h1>" + kTitle +
           "</h1><form method=\"post\" action=\"/console/sign-in\"><label "
           "for=\"token\">Token</label>"
           "<input id=\"token\" name=\"token\" type=\"password\" autocomplete=\"current-password\" "
           "required autofocus><button type=\"submit\">Sign in</button></form>" +
           (problem.empty()
                ? std::string()
                : "<p class=\"problem\" role=\"alert\">" + EscapeHtml(problem) + "</p>") +
           "</main></body></html>\n";
}

std::string ConsoleMain(const ConsoleView& view) {
    // The current hour is one of the kChartHours, so the first lies 335 hours before it, not 336.
    // Its bar gets x 0 and the current hour's x 335, the last place inside the viewBox.
    const std::int64_t firstHour = HourOf(view.now) - (kChartHours - 1) * kHour;
    std::string main = "<header class=\"top\"><h1>" + std::string(kTitle) +
                       "</h1><p>Signed in as <span class=\"user\">" + EscapeHtml(view.user) +
                       "</span>, <span class=\"updated\">as of " +
                       EscapeHtml(FormatUtcTime(view.now)) +
                       "</span></p><form method=\"post\" action=\"/console/sign-out\">" +
                       Hidden("form_token", view.formToken) +
                       "<button type=\"submit\">Sign out</button></form></header>";
    main += FleetSection(view.fleet);
    // The releases come as the catalogue lists them, newest first, then
    // those only the store knows.
    const auto& listed = view.catalogue.releases;
    for (std::size_t i = 0; i < view.releases.size(); ++i) {
        // Pairing is by position alone, so view.releases must begin with the catalogue's releases
        // in the same order and hold at least as many. With 3 listed and 5 in the view, 0 is
        // compared with 1 and 1 with 2; 2 is the oldest listed and has none before it; 3 and 4
        // have neither a catalogue entry nor a release before.
        const Release* release = i < listed.size() ? &listed[i] : nullptr;
        const ReleaseStatus* before = i + 1 < listed.size() ? &view.releases[i + 1] : nullptr;
        main += ReleaseSection(view, view.releases[i], release, before, firstHour);
    }
    return main;
}

std::string ConsolePage(const ConsoleView& view) {
    // The main element is opened here and not in ConsoleMain, so that ConsoleMain's result can
    // replace the element's content without nesting a second one.
    return std::string(kHead) + "<body><main id=\"console\">" + ConsoleMain(view) +
           "</main></body></html>\n";
}

}  // namespace update_service
