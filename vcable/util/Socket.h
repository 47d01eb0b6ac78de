/*
 * TCP plumbing for the network cables and their servers: a socket that
 * closes itself, and a connect that gives up after a timeout.
 */
#ifndef ZEL_UTIL_SOCKET_H
#define ZEL_UTIL_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::net {

/* The server could not be reached: no such host, refused, or no answer
 * within the timeout. */
class ConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* Owns a file descriptor; closes it when destroyed. */
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket &&other) noexcept : fd_(other.release()) {}
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept;
    void close() noexcept;

private:
    int fd_ = -1;
};

/* A non-blocking TCP connection to host:port with Nagle's delay off.
 * Throws ConnectError, naming the protocol (e.g. "XVC"), host and port,
 * when the host does not resolve, the connection is refused, or it is not
 * made within timeoutMs. */
Socket connectTcp(const std::string &protocol, const std::string &host, uint16_t port, int timeoutMs);

/* The numeric "address port" of each address host resolves to for TCP, in
 * no particular order; empty when it does not resolve. */
std::vector<std::string> resolveTcp(const std::string &host, uint16_t port);

/* Makes fd non-blocking and, for TCP, turns Nagle's delay off. */
void tuneSocket(int fd);

/* On a blocking socket: sends all n bytes, or receives exactly n; false
 * when the connection ends or fails first. For the fake peers of tests
 * and benchmarks, which need no timeout. */
bool sendAll(int fd, const char *data, std::size_t n);
bool recvAll(int fd, char *data, std::size_t n);

/* "errno text" for the calling thread's errno. */
std::string lastSystemError();

} // namespace zel::net

#endif
