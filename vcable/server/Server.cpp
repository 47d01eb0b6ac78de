#include "server/Server.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "server/Decoder.h"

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

// Waits for events on fd or for stopFd; false when stopFd is readable.
bool waitFor(int fd, short events, int stopFd, short &revents) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int r = poll(p, stopFd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw std::runtime_error("poll failed: " + lastSystemError());
        if (stopFd >= 0 && p[1].revents) return false;
        revents = p[0].revents;
        return true;
    }
}

} // namespace

Server::Server(sim::Board &board, const std::string &host, uint16_t port, ProtocolFactory protocol)
    : board_(board), protocol_(protocol) {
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
            bind(s.fd(), a->ai_addr, a->ai_addrlen) < 0 || listen(s.fd(), 4) < 0) {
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
        short revents = 0;
        if (!waitFor(listener_.fd(), POLLIN, stopFd, revents)) return;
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
        short revents = 0;
        if (!waitFor(client, POLLIN, stopFd, revents)) {
            why = "dropped: the server stops";
            return Turn::Stopped;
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
        short revents = 0;
        if (!waitFor(client, POLLOUT, stopFd, revents)) {
            why = "dropped: the server stops";
            return Turn::Stopped;
        }
    }
    return Turn::GoesOn;
}

} // namespace zel::server
