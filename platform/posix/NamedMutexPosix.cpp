// The POSIX stand-in for a named mutex: a socket bound to the name in Linux's
// abstract namespace. The kernel frees the name when the last descriptor is
// closed, also when the holder dies, as Windows frees a mutex.
#include "platform/NamedMutex.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>

namespace platform {

namespace {

// The abstract name: a leading NUL, then the name, hashed when it is too long.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::string key = "autoupdate-mutex:" + name;
    const size_t room = sizeof(address.sun_path) - 1;
    if (key.size() > room) {
        key = "autoupdate-mutex#" + std::to_string(std::hash<std::string>{}(name));
    }
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
}

}  // namespace

NamedMutex::Outcome NamedMutex::Create(const std::string& name) {
    Close();
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return Outcome::Failed;
    }
    sockaddr_un address;
    const socklen_t length = AbstractAddress(name, address);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        handle_ = descriptor + 1;
        return Outcome::Created;
    }
    const int error = errno;
    ::close(descriptor);
    return error == EADDRINUSE ? Outcome::AlreadyExists : Outcome::Failed;
}

void NamedMutex::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle_ - 1));
        handle_ = kInvalid;
    }
}

}  // namespace platform
