#include "server/http/DirectTlsWrite.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace update_service {

namespace {

// A write BIO over a socket that sends with MSG_NOSIGNAL: OpenSSL's own
// socket BIO writes with write(), and a client that closed with data unread
// would end the whole process with SIGPIPE.
int SendNoSignal(BIO* bio, const char* data, int size) {
    const int socket = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

long ControlNoSignal(BIO*, int command, long, void*) {
    // SSL_write flushes after each record; the socket has nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int CreateNoSignal(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* NoSignalSocket() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        if (made != nullptr) {
            BIO_meth_set_write(made, SendNoSignal);
            BIO_meth_set_ctrl(made, ControlNoSignal);
            BIO_meth_set_create(made, CreateNoSignal);
        }
        return made;
    }();
    return method;
}

}  // namespace

DirectTlsWrite::DirectTlsWrite(SSL* ssl, int socket) : ssl_(ssl) {
    const BIO_METHOD* method = NoSignalSocket();
    BIO* direct = method == nullptr ? nullptr : BIO_new(method);
    if (direct == nullptr) {
        ssl_ = nullptr;
        return;
    }
    BIO_set_data(direct, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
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
