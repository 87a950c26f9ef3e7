// What the reference service reads: an update query's form and signature,
// and its catalogue and credentials files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/service/UpdateService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const update_service::UpdateService service(
        update_service::Catalogue{"2.0.0",
                                  "",
                                  {{"1.0.0", {"client_1.zip"}}},
                                  {"full_2.zip"},
                                  {{"1.0.0", {"delta_1.zip"}}},
                                  {{"client_1.zip", 2}, {"delta_1.zip", 1}}},
        {{"app", "secret"}}, 300, "https://update.example.com");
    const std::string text(reinterpret_cast<const char*>(data), size);
    service.Update(text, 1765929600, size % 2 == 0);
    update_service::FormFields(text);
    std::string problem;
    update_service::ParseCatalogue(text, problem);
    update_service::ParseCredentials(text);
    return 0;
}
