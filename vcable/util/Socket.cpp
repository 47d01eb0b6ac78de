#include "util/Socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::net {

Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int Socket::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string lastSystemError() { return std::strerror(errno); }

bool sendAll(int fd, const char *data, std::size_t n) {
    while (n) {
        const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool recvAll(int fd, char *data, std::size_t n) {
    while (n) {
        const ssize_t k = recv(fd, data, n, 0);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

void tuneSocket(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // A protocol of one-character requests waits on every small write
    // otherwise.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace {

// Waits for a non-blocking connect; "" when it succeeded, else why not.
std::string finishConnect(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return "no answer within " + std::to_string(timeoutMs) + " ms";
    if (r < 0) return lastSystemError();
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return lastSystemError();
    return error ? std::strerror(error) : "";
}

} // namespace

std::vector<std::string> resolveTcp(const std::string &host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::vector<std::string> endpoints;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return endpoints;
    for (addrinfo *a = found; a; a = a->ai_next) {
        char address[NI_MAXHOST], service[NI_MAXSERV];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, address, sizeof address, service, sizeof service,
                        NI_NUMERICHOST | NI_NUMERICSERV) == 0)
            endpoints.push_back(std::string(address) + " " + service);
    }
    freeaddrinfo(found);
    return endpoints;
}

Socket connectTcp(const std::string &protocol, const std::string &host, uint16_t port, int timeoutMs) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int g = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (g != 0) throw ConnectError("cannot resolve " + protocol + " host '" + host + "': " + gai_strerror(g));
    std::string why = "no address";
    Socket s;
    for (addrinfo *a = found; a; a = a->ai_next) {
        Socket attempt(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!attempt) {
            why = lastSystemError();
            continue;
        }
        tuneSocket(attempt.fd());
        if (connect(attempt.fd(), a->ai_addr, a->ai_addrlen) == 0)
            why.clear();
        else
            why = errno == EINPROGRESS ? finishConnect(attempt.fd(), timeoutMs) : lastSystemError();
        if (why.empty()) {
            s = std::move(attempt);
            break;
        }
    }
    freeaddrinfo(found);
    if (!s) throw ConnectError("cannot connect to " + protocol + " server " + where + ": " + why);
    return s;
}

} // namespace zel::net
