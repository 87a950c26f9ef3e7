/*
 * Cuts incoming bytes into fixed blocks and hashes them in order on a second thread. One mutex and
 * one condition variable serve both directions: Submit announces a full block, HashBlocks a
 * returned spare. Whether thread_ is joinable decides between this path and hashing in place, so
 * Update and HexDigest test it first.
 */
#include "http/BackgroundMd5.h"

#include <algorithm>
#include <exception>

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
// Blocks in flight besides the one being filled: enough to keep the hashing
// thread busy while the caller waits on the network or the disk.
constexpr std::size_t kSpareBlocks = 4;

}  // namespace

BackgroundMd5::BackgroundMd5() = default;

void BackgroundMd5::Start() {
    // Set before anything can fail, so a failed start is not tried again.
    started_ = true;
    try {
        filling_.reserve(kBlockSize);
        spare_.resize(kSpareBlocks);
        for (Block& block : spare_) {
            block.reserve(kBlockSize);
        }
        // Comes last: if a reserve above throws, no thread exists and thread_ stays unjoinable.
        thread_ = std::thread(&BackgroundMd5::HashBlocks, this);
    } catch (const std::exception&) {
        // No memory or no thread: hash in place.
    }
}

BackgroundMd5::~BackgroundMd5() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, or the thread could test its condition, miss the notification
            // and sleep on while join waits. Blocks still queued are dropped.
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void BackgroundMd5::Update(const void* data, std::size_t size) {
    if (!started_) {
        Start();
    }
    if (!thread_.joinable()) {
        digest_.Update(data, size);
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // An update of 600 KiB into an empty block takes 256, 256 and 88 KiB; the last part stays
        // in filling_ until more bytes or HexDigest come.
        const std::size_t take = std::min(size, kBlockSize - filling_.size());
        filling_.insert(filling_.end(), bytes, bytes + take);  // within its capacity
        bytes += take;
        size -= take;
        if (filling_.size() == kBlockSize) {
            std::unique_lock<std::mutex> lock(mutex_);
            Submit(lock);
        }
    }
}

std::string BackgroundMd5::HexDigest() {
    if (!thread_.joinable()) {
        return digest_.HexDigest();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!filling_.empty()) {
        Submit(lock);
    }
    // An empty queue is not enough: the last block leaves full_ before its bytes are in the
    // digest.
    changed_.wait(lock, [this] { return full_.empty() && !hashing_; });
    return digest_.HexDigest();
}

void BackgroundMd5::Submit(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !spare_.empty(); });
    full_.push_back(std::move(filling_));
    filling_ = std::move(spare_.back());
    spare_.pop_back();
    filling_.clear();
    changed_.notify_all();
}

void BackgroundMd5::HashBlocks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !full_.empty(); });
        if (stopping_) {
            return;
        }
        Block block = std::move(full_.front());
        full_.pop_front();
        hashing_ = true;
        // Hashing runs unlocked so the caller can queue further blocks meanwhile; hashing_ tells
        // HexDigest to keep off digest_.
        lock.unlock();
        digest_.Update(block.data(), block.size());
        lock.lock();
        spare_.push_back(std::move(block));
        hashing_ = false;
        changed_.notify_all();
    }
}
