#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/Conversions.h"

// MD5 over bytes that arrive in pieces, computed on a thread of its own so
// that hashing a download does not slow down receiving it. The bytes are
// copied into blocks; full blocks go to the hashing thread through a short
// queue, and Update waits when every block is in use, so memory stays
// bounded. The thread starts with the first bytes; without one they are
// hashed in place. None throws.
class BackgroundMd5 {
public:
    BackgroundMd5();
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    void Update(const void* data, std::size_t size);
    // The 32 lowercase hex digits of everything so far; starts anew after.
    std::string HexDigest();

private:
    using Block = std::vector<char>;

    void Start();
    void HashBlocks();
    // Hands the block being filled to the hashing thread and takes a spare.
    void Submit(std::unique_lock<std::mutex>& lock);

    // The hashing thread's alone while it hashes; read by HexDigest only
    // once every block is hashed and the thread waits.
    Md5Digest digest_;
    Block filling_;  // the caller's alone
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> full_;  // waiting to be hashed
    std::vector<Block> spare_;
    bool hashing_ = false;  // a block taken from full_ is being hashed
    bool stopping_ = false;

    std::thread thread_;
};
