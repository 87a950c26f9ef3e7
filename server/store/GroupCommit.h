#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace update_service {

// How large the batches were: how many held up to 1, 2, 4, ... 128 works,
// and the works in all.
struct BatchSizes {
    static constexpr std::size_t kBounds = 8;
    static constexpr std::size_t Bound(std::size_t bucket) { return std::size_t{1} << bucket; }
    std::array<std::uint64_t, kBounds + 1> upTo{};  // the last: more
    std::uint64_t works = 0;
    std::uint64_t batches = 0;

    void Add(std::size_t size) {
        std::size_t bucket = 0;
        while (bucket < kBounds && size > Bound(bucket)) {
            ++bucket;
        }
        ++upTo[bucket];
        works += size;
        ++batches;
    }
};

// Work that arrives while every writer is busy waits, and the next writer
// free takes all of it (up to a bound) into one transaction: under load one
// commit, one flush to disk, serves many reports, while a lone report goes
// at once. Each caller returns only once its own work is committed or has
// failed, so nothing is answered before it is kept.
template <typename Work>
class GroupCommit {
public:
    // Runs a batch, in order, setting each work's outcome; it must not throw.
    using Commit = std::function<void(const std::vector<Work*>& batch)>;

    GroupCommit(std::size_t writers, std::size_t largestBatch, Commit commit)
        : idleWriters_(std::max<std::size_t>(writers, 1)),
          largestBatch_(std::max<std::size_t>(largestBatch, 1)),
          commit_(std::move(commit)) {}

    // Runs work in some batch, on this thread or on another caller's.
    void Run(Work& work) {
        Waiting waiting{&work};
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&waiting);
        while (!waiting.done) {
            // With its work in another's batch, a caller waits for that one.
            if (idleWriters_ == 0 || queue_.empty()) {
                changed_.wait(lock);
                continue;
            }
            --idleWriters_;
            std::vector<Waiting*> taken;
            while (!queue_.empty() && taken.size() < largestBatch_) {
                taken.push_back(queue_.front());
                queue_.pop_front();
            }
            sizes_.Add(taken.size());
            lock.unlock();
            std::vector<Work*> batch;
            for (Waiting* each : taken) {
                batch.push_back(each->work);
            }
            commit_(batch);
            lock.lock();
            for (Waiting* each : taken) {
                each->done = true;
            }
            ++idleWriters_;
            changed_.notify_all();
        }
    }

    BatchSizes Sizes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_;
    }

private:
    struct Waiting {
        Work* work;
        bool done = false;
    };

    mutable std::mutex mutex_;
    // Signalled when a batch ends: its callers return, and a writer is free.
    std::condition_variable changed_;
    std::deque<Waiting*> queue_;
    std::size_t idleWriters_;
    BatchSizes sizes_;
    const std::size_t largestBatch_;
    const Commit commit_;
};

}  // namespace update_service
