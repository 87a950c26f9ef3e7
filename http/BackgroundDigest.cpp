/*
 * Passes a byte stream from the caller to one hashing thread as whole blocks that circulate
 * between full_ and spare_ under one mutex. Update fills a block, Submit swaps it for a spare, and
 * HashBlocks hashes it and gives it back. Finish submits the partial block, waits for the queue to
 * drain and reads the digests; the thread then waits for the next stream.
 */
#include "http/BackgroundDigest.h"

#include <algorithm>
#include <exception>

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
// Blocks in flight besides the one being filled: enough to keep the hashing
// thread busy while the caller waits on the network or the disk.
constexpr std::size_t kSpareBlocks = 4;

}  // namespace

BackgroundDigest::BackgroundDigest() = default;

void BackgroundDigest::Start() {
    // Set before the try, so a failed start is not attempted again on the next Update.
    started_ = true;
    try {
        filling_.reserve(kBlockSize);
        spare_.resize(kSpareBlocks);
        for (Block& block : spare_) {
            block.reserve(kBlockSize);
        }
        thread_ = std::thread(&BackgroundDigest::HashBlocks, this);
    } catch (const std::exception&) {
        // No memory or no thread: hash in place.
    }
}

BackgroundDigest::~BackgroundDigest() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void BackgroundDigest::Update(const void* data, std::size_t size) {
    if (!started_) {
        Start();
    }
    if (!thread_.joinable()) {
        Hash(data, size);
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // With 262,000 bytes in the block and 1,000 arriving, 144 complete it and the other 856
        // open the next one.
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

BackgroundDigest::Digests BackgroundDigest::Finish() {
    if (!thread_.joinable()) {
        return TakeDigests();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!filling_.empty()) {
        Submit(lock);
    }
    // An empty queue is not enough: the last block leaves full_ before it is hashed.
    changed_.wait(lock, [this] { return full_.empty() && !hashing_; });
    return TakeDigests();
}

void BackgroundDigest::Hash(const void* data, std::size_t size) {
    if (md5On_) {
        md5_.Update(data, size);
    }
    if (sha256On_) {
        sha256_.Update(data, size);
    }
}

BackgroundDigest::Digests BackgroundDigest::TakeDigests() {
    // Both are called even when switched off, since HexDigest also resets the state for the next
    // stream.
    std::string md5 = md5_.HexDigest();
    std::string sha256 = sha256_.HexDigest();
    return {md5On_ ? std::move(md5) : std::string(), sha256On_ ? std::move(sha256) : std::string()};
}

void BackgroundDigest::Submit(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !spare_.empty(); });
    full_.push_back(std::move(filling_));
    filling_ = std::move(spare_.back());
    spare_.pop_back();
    // A used spare still holds its old bytes; clearing drops them but keeps the capacity.
    filling_.clear();
    changed_.notify_all();
}

void BackgroundDigest::HashBlocks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !full_.empty(); });
        // Tested before the queue, so destruction drops blocks still waiting instead of hashing
        // them.
        if (stopping_) {
            return;
        }
        Block block = std::move(full_.front());
        full_.pop_front();
        hashing_ = true;
        // Unlocked while hashing, so the caller can submit further blocks meanwhile.
        lock.unlock();
        Hash(block.data(), block.size());
        lock.lock();
        spare_.push_back(std::move(block));
        hashing_ = false;
        changed_.notify_all();
    }
}
