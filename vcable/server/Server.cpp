#include "server/Server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "server/Decoder.h"
#include "util/Text.h"

namespace zel::server {

using net::lastSystemError;
using net::Socket;

namespace {

std::string addressText(const sockaddr *a) {
    char host[NI_MAXHOST], service[NI_MAXSERV];
    const socklen_t length = a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(a, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return std::string(host) + ":" + service;
}

enum class Wait { Ready, Stopped, TimedOut };

// Waits for events on fd, for stopFd to become readable, or timeoutMs (-1:
// no limit).
Wait waitFor(int fd, short events, int stopFd, int timeoutMs = -1) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int left = timeoutMs;;) {
        const int r = poll(p, stopFd >= 0 ? 2 : 1, left);
        if (r < 0 && errno != EINTR) throw std::runtime_error("poll failed: " + lastSystemError());
        if (r > 0) return stopFd >= 0 && p[1].revents ? Wait::Stopped : Wait::Ready;
        if (timeoutMs < 0) continue;
        // A signal cuts the wait short; the rest of it still counts.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (r == 0 || ms.count() <= 0) return Wait::TimedOut;
        left = static_cast<int>(ms.count());
    }
}

std::string seconds(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

} // namespace

bool parseIdleTimeout(std::string_view text, int &ms) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
    uint64_t s = 0, f = 0;
    if (!parseDecimal(whole, 86400, s)) return false;
    if (point != std::string_view::npos && (fraction.size() > 3 || !parseDecimal(fraction, 999, f)))
        return false;
    for (std::size_t i = fraction.size(); i < 3; ++i) f *= 10;
    if (s == 86400 && f) return false;
    ms = static_cast<int>(s * 1000 + f);
    return true;
}

Server::Server(sim::Board &board, const std::string &host, uint16_t port, int idleTimeoutMs,
               ProtocolFactory protocol)
    : board_(board), protocol_(protocol), idleMs_(idleTimeoutMs > 0 ? idleTimeoutMs : -1) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int g = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (g != 0) throw std::runtime_error("cannot resolve '" + host + "': " + gai_strerror(g));
    std::string why = "no address";
    for (addrinfo *a = found; a && !listener_; a = a->ai_next) {
        Socket s(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int one = 1;
        if (!s || setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
            bind(s.fd(), a->ai_addr, a->ai_addrlen) < 0 || listen(s.fd(), LISTEN_BACKLOG) < 0) {
            why = lastSystemError();
            continue;
        }
        listener_ = std::move(s);
    }
    freeaddrinfo(found);
    if (!listener_) throw std::runtime_error("cannot listen on " + where + ": " + why);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listener_.fd(), reinterpret_cast<sockaddr *>(&bound), &length) < 0)
        throw std::runtime_error("cannot read the address of " + where + ": " + lastSystemError());
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
}

void Server::run(int stopFd, std::ostream *log) {
    for (;;) {
        if (waitFor(listener_.fd(), POLLIN, stopFd) == Wait::Stopped) return;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        Socket client(accept4(listener_.fd(), reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC));
        if (!client) {
            // A client that gave up before its turn; out of descriptors, a
            // pause before the next try rather than a spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        net::tuneSocket(client.fd());
        const std::string who = addressText(reinterpret_cast<sockaddr *>(&from));
        if (log) *log << "client " << who << " connected" << std::endl;
        std::string why;
        const uint64_t requests = requests_, answers = answers_;
        const Turn end = serve(client.fd(), stopFd, why);
        board_.flushTrace();
        if (log)
            *log << "client " << who << " " << why << " after " << requests_ - requests << " requests, "
                 << answers_ - answers << " answers" << std::endl;
        if (end == Turn::Stopped) return;
    }
}

Server::Turn Server::serve(int client, int stopFd, std::string &why) {
    const std::unique_ptr<Protocol> decoder = protocol_(board_);
    std::vector<char> in(1u << 18);
    std::string answers;
    for (;;) {
        const Wait w = waitFor(client, POLLIN, stopFd, idleMs_);
        if (w == Wait::Stopped) {
            why = "dropped: the server stops";
            return Turn::Stopped;
        }
        if (w == Wait::TimedOut) {
            why = "dropped: idle for " + seconds(idleMs_);
            return Turn::Over;
        }
        const ssize_t n = recv(client, in.data(), in.size(), 0);
        if (n == 0) {
            why = "left";
            return Turn::Over;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            why = "lost (" + lastSystemError() + ")";
            return Turn::Over;
        }
        requests_ += static_cast<uint64_t>(n);
        answers.clear();
        bool more = true;
        try {
            more = decoder->feed(std::string_view(in.data(), static_cast<std::size_t>(n)), answers);
        } catch (const std::exception &e) {
            why = std::string("dropped: the board failed: ") + e.what();
            return Turn::Over;
        }
        answers_ += answers.size();
        const Turn sent = sendAll(client, stopFd, answers, why);
        if (sent != Turn::GoesOn) return sent;
        if (!more) {
            why = decoder->ended();
            return Turn::Over;
        }
    }
}

Server::Turn Server::sendAll(int client, int stopFd, const std::string &data, std::string &why) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            why = "lost (" + lastSystemError() + ")";
            return Turn::Over;
        }
        const Wait w = waitFor(client, POLLOUT, stopFd, idleMs_);
        if (w == Wait::Stopped) {
            why = "dropped: the server stops";
            return Turn::Stopped;
        }
        if (w == Wait::TimedOut) {
            why = "dropped: took no answers for " + seconds(idleMs_);
            return Turn::Over;
        }
    }
    return Turn::GoesOn;
}

} // namespace zel::server
