#include "platform/FlushBatch.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Flushes wait on the disk, not on a core: a few at once keep the disk's
// queue full. More threads only add hand-overs where flushes are taken one
// at a time anyway (Wine's server flushes them in turn).
constexpr unsigned kFlushThreads = 4;
// Written files waiting for their flush, at most; each holds a handle.
constexpr std::size_t kMaxWaiting = 256;

}  // namespace

// The writers hand files over and the flushing threads take them: the queue,
// its end and the outcome are shared, under the mutex.
struct FlushBatch::Flusher {
    std::mutex mutex;
    std::condition_variable ready;  // a file is waiting, or the batch ends
    std::condition_variable room;   // a waiting file was taken
    std::deque<OutputFile> waiting;
    bool finishing = false;
    bool failed = false;
    bool startTried = false;
    std::vector<std::thread> threads;

    void Add(OutputFile file) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!startTried) {
            startTried = true;
            Start();
        }
        if (threads.empty()) {  // no thread to be had: the writer flushes
            lock.unlock();
            Flush(std::move(file));
            return;
        }
        room.wait(lock, [this] { return waiting.size() < kMaxWaiting; });
        waiting.push_back(std::move(file));
        ready.notify_one();
    }

    void Start() {
        for (unsigned i = 0; i < kFlushThreads; ++i) {
            try {
                threads.emplace_back([this] { Run(); });
            } catch (const std::exception&) {
                break;
            }
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return !waiting.empty() || finishing; });
            if (waiting.empty()) {
                return;
            }
            OutputFile file = std::move(waiting.front());
            waiting.pop_front();
            room.notify_one();
            lock.unlock();
            Flush(std::move(file));
            lock.lock();
        }
    }

    void Flush(OutputFile file) {
        const bool flushed = file.Flush();
        file.Close();
        if (!flushed) {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
        }
    }

    bool Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finishing = true;
        }
        ready.notify_all();
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
        std::lock_guard<std::mutex> lock(mutex);
        return !failed;
    }
};

FlushBatch::FlushBatch() : flusher_(std::make_unique<Flusher>()) {}

FlushBatch::~FlushBatch() {
    flusher_->Finish();
}

void FlushBatch::Add(OutputFile file) {
    flusher_->Add(std::move(file));
}

bool FlushBatch::Finish() {
    return flusher_->Finish();
}

}  // namespace platform
