#include "platform/WriteBehind.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Small enough that the last sync before the commit is short, large enough
// that syncing costs little next to the writing.
constexpr std::uint64_t kSyncEveryBytes = 32 << 20;

}  // namespace

// The writers report under the mutex; the thread only starts once the first
// batch is in, so that small packages never pay for it.
struct WriteBehind::Syncer {
    explicit Syncer(const FilePath& folder) : folder(folder) {}

    ~Syncer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable()) {
            thread.join();
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }

    void Written(std::uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        pending += bytes;
        if (pending < kSyncEveryBytes) {
            return;
        }
        if (!startTried) {
            startTried = true;
            Start();
        }
        wake.notify_one();
    }

    void Start() {
        descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return;
        }
        try {
            thread = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            // Without the thread, MakeDurable does all the work, as before.
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || pending >= kSyncEveryBytes; });
            if (stopping) {
                return;
            }
            pending = 0;
            lock.unlock();
            ::syncfs(descriptor);
            lock.lock();
        }
    }

    const FilePath folder;
    int descriptor = -1;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t pending = 0;
    bool stopping = false;
    bool startTried = false;
    std::thread thread;
};

WriteBehind::WriteBehind(const FilePath& folder) : syncer_(std::make_unique<Syncer>(folder)) {}

WriteBehind::~WriteBehind() = default;

void WriteBehind::Written(std::uint64_t bytes) {
    syncer_->Written(bytes);
}

}  // namespace platform
