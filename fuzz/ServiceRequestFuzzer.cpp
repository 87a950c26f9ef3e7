// What the reference service reads: an update query's or an outcome
// report's form and signature (with its hosts, host faults, ticket and
// installation), and its catalogue and credentials files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/answers/ReportTickets.h"
#include "server/answers/UpdateService.h"
#include "wire/SignedForm.h"

namespace {

update_service::UpdateService MakeService() {
    std::string problem;
    // Two releases, so that queries can meet both rollout forms, a flat percent and dated waves,
    // as well as default packages, version-specific packages and a delta.
    auto catalogue = update_service::ParseCatalogue(R"({"notice": "", "releases": [
        {"version": "2.1.0", "packages": {"1.0.0": ["client_2.zip"]}, "default": ["full_3.zip"],
         "rollout": {"percent": 25.5}},
        {"version": "2.0.0", "packages": {"1.0.0": ["client_1.zip"]}, "default": ["full_2.zip"],
         "deltas": {"1.0.0": ["delta_1.zip"]},
         "rollout": {"waves": [{"from": "2025-01-01T00:00:00Z", "percent": 10},
                               {"from": "2025-12-01T00:00:00Z", "percent": 100}]}}]})",
                                                    problem);
    // The sizes are not in the JSON above, so they are filled in before the catalogue is moved
    // into the service.
    catalogue->sizes = {{"client_1.zip", 2}, {"delta_1.zip", 1}};
    return update_service::UpdateService(std::move(*catalogue), {{"app", "secret"}}, 300,
                                         "https://update.example.com");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and shared by all later ones, which saves parsing the catalogue
    // each time.
    static const update_service::UpdateService service = MakeService();
    const std::string text(reinterpret_cast<const char*>(data), size);
    update_service::QueryTraits traits;
    // The traits follow from the input's size, so the same input always replays the same way. Size
    // 30 accepts deltas, leaves bucket at its default and sets the prefix "2.0."; size 7 refuses
    // deltas, sets bucket 7 and leaves the prefix empty.
    traits.acceptsDeltas = size % 2 == 0;
    if (size % 3 != 0) {
        traits.bucket = static_cast<int>(size % 1000);
    }
    traits.versionPrefix = size % 5 == 0 ? "2.0." : "";
    service.Update(text, 1765929600, traits);
    update_service::ReceivedReport report;
    service.Report(text, 1765929600, report);
    // Nobody makes a ticket without the secret.
    static const update_service::ReportTickets tickets(std::string(32, 's'));
    // The second check uses the ticket and version that Report read from the form, so Report has
    // to run first.
    if (tickets.Check(text, "2.0.0", 1765929600) ||
        tickets.Check(report.identity.ticket, report.toVersion, 1765929600)) {
        std::abort();
    }
    FormFields(text);
    std::string problem;
    update_service::ParseCatalogue(text, problem);
    update_service::ParseCredentials(text);
    return 0;
}
