#include "server/http/DirectTlsWrite.h"

#include <openssl/err.h>

#include <climits>

namespace update_service {

DirectTlsWrite::DirectTlsWrite(SSL* ssl, int socket) : ssl_(ssl) {
    BIO* direct = BIO_new_socket(socket, BIO_NOCLOSE);
    if (direct == nullptr) {
        ssl_ = nullptr;
        return;
    }
    // The connection holds a reference to its write BIO and frees it when
    // another takes its place: this one keeps it for the end.
    stream_ = SSL_get_wbio(ssl_);
    BIO_up_ref(stream_);
    SSL_set0_wbio(ssl_, direct);
}

DirectTlsWrite::~DirectTlsWrite() {
    if (ssl_ != nullptr) {
        SSL_set0_wbio(ssl_, stream_);
    }
}

long DirectTlsWrite::Write(const char* data, std::size_t size) {
    const int written = SSL_write(ssl_, data, static_cast<int>(size < INT_MAX ? size : INT_MAX));
    if (written > 0) {
        return written;
    }
    const int error = SSL_get_error(ssl_, written);
    ERR_clear_error();
    return error == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

}  // namespace update_service
