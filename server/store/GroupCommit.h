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
        Waiting waiting;
        waiting.work = &work;
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&waiting);
        while (!waiting.done) {
            // A caller whose work is in another's batch waits for that one,
            // and so does one behind the first in line: only the caller that
            // may lead a batch, or whose batch ended, is woken.
            if (idleWriters_ == 0 || queue_.empty() || queue_.front() != &waiting) {
                waiting.wake.wait(lock);
                continue;
            }
            --idleWriters_;
            std::vector<Waiting*> taken;
            while (!queue_.empty() && taken.size() < largestBatch_) {
                taken.push_back(queue_.front());
                queue_.pop_front();
            }
            sizes_.Add(taken.size());
            WakeTheNext();
            lock.unlock();
            std::vector<Work*> batch;
            for (Waiting* each : taken) {
                batch.push_back(each->work);
            }
            commit_(batch);
            lock.lock();
            for (Waiting* each : taken) {
                each->done = true;
                if (each != &waiting) {
                    each->wake.notify_one();
                }
            }
            ++idleWriters_;
            WakeTheNext();
        }
    }

    BatchSizes Sizes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_;
    }

private:
    struct Waiting {
        Work* work = nullptr;
        bool done = false;
        std::condition_variable wake;
    };

    // The first in line leads the next batch, once a writer is free.
    void WakeTheNext() {
        if (idleWriters_ > 0 && !queue_.empty()) {
            queue_.front()->wake.notify_one();
        }
    }

    mutable std::mutex mutex_;
    std::deque<Waiting*> queue_;
    std::size_t idleWriters_;
    BatchSizes sizes_;
    const std::size_t largestBatch_;
    const Commit commit_;
};

}  // namespace update_service
