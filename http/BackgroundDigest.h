#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoding/Digest.h"

// MD5 and SHA-256 over bytes that arrive in pieces, computed on a thread of
// its own so that hashing a download does not slow down receiving it. The bytes are
// copied into blocks; full blocks go to the hashing thread through a short
// queue, and Update waits when every block is in use, so memory stays
// bounded. The thread starts with the first bytes; without one they are
// hashed in place. None throws.
class BackgroundDigest {
public:
    BackgroundDigest();
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    struct Digests {
        std::string md5;     // 32 lowercase hex digits
        std::string sha256;  // 64
    };

    // Whether the SHA-256 is computed too (it is by default); set before
    // the first Update of a stream, as it costs as much as the MD5 again.
    void SetSha256(bool on) { sha256On_ = on; }
    // Whether the MD5 is computed (it is by default), set the same way: a
    // caller that checks the SHA-256 alone spares most of the hashing.
    void SetMd5(bool on) { md5On_ = on; }
    void Update(const void* data, std::size_t size);
    // The digests of everything so far (sha256 empty when it was not
    // computed); starts anew after.
    Digests Finish();

private:
    using Block = std::vector<char>;

    void Start();
    void HashBlocks();
    // Hands the block being filled to the hashing thread and takes a spare.
    void Submit(std::unique_lock<std::mutex>& lock);
    void Hash(const void* data, std::size_t size);
    Digests TakeDigests();

    // The hashing thread's alone while it hashes; read by Finish only
    // once every block is hashed and the thread waits.
    StreamDigest md5_{DigestKind::Md5};
    StreamDigest sha256_{DigestKind::Sha256};
    // Read by the hashing thread; the caller sets them only between streams,
    // while the thread waits.
    bool sha256On_ = true;
    bool md5On_ = true;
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
