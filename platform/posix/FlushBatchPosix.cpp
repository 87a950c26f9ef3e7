#include "platform/FlushBatch.h"

#include <atomic>

namespace platform {

// Flush does nothing here but pass the file-operation check, which the tests
// of a failed flush rely on.
struct FlushBatch::Flusher {
    std::atomic<bool> failed{false};
};

FlushBatch::FlushBatch() : flusher_(std::make_unique<Flusher>()) {}

FlushBatch::~FlushBatch() = default;

void FlushBatch::Add(OutputFile file) {
    if (!file.Flush()) {
        flusher_->failed = true;
    }
}

bool FlushBatch::Finish() {
    return !flusher_->failed;
}

}  // namespace platform
