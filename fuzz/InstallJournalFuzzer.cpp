// An install transaction's journal, left in the install directory by a run
// that was stopped: whatever it reads is written back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/InstallJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto journal = install_journal::Parse(text);
    if (!journal) {
        return 0;
    }
    const std::string written = install_journal::Serialize(*journal);
    const auto again = install_journal::Parse(written);
    if (!again || install_journal::Serialize(*again) != written) {
        std::abort();
    }
    return 0;
}
