// The ownership record, which anyone who can write the install directory can
// change: whatever it reads names only files a package could have installed,
// and reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/EntryName.h"
#include "install/OwnershipRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto record = OwnershipRecord::Parse(text, 1000);
    if (!record) {
        return 0;
    }
    for (const OwnershipRecord::Package& package : record->packages()) {
        for (const OwnershipRecord::File& file : package.files) {
            if (InstalledEntryName(file.name) != file.name ||
                FileStamp::FromText(file.stamp.ToText()) != file.stamp) {
                std::abort();
            }
        }
    }
    const auto again = OwnershipRecord::Parse(record->Serialize(), 1000);
    if (!again || again->packages() != record->packages()) {
        std::abort();
    }
    return 0;
}
