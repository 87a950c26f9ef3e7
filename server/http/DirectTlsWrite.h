#pragma once

#include <openssl/ssl.h>

#include <cstddef>

namespace update_service {

// While it lives, what a TLS connection writes goes from OpenSSL straight to
// its socket, not through the buffers of asio's stream, which copy every
// record twice: for a file's bytes. The connection's own reads are left as
// they are. Its socket is non-blocking.
class DirectTlsWrite {
public:
    // ssl: a connection whose handshake is done and whose writes so far have
    // all left.
    DirectTlsWrite(SSL* ssl, int socket);
    ~DirectTlsWrite();
    DirectTlsWrite(const DirectTlsWrite&) = delete;
    DirectTlsWrite& operator=(const DirectTlsWrite&) = delete;

    // Whether the socket could be taken.
    bool Ready() const { return ssl_ != nullptr; }
    // Writes up to size bytes; how many it wrote, 0 when the socket takes no
    // more for now (wait until it is writable, then write the same again),
    // -1 when the connection failed.
    long Write(const char* data, std::size_t size);

private:
    SSL* ssl_;
    BIO* stream_ = nullptr;  // asio's, put back at the end
};

}  // namespace update_service
