#include "cable/Xvc.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include "cable/Network.h"
#include "util/Bits.h"
#include "util/Xvc.h"

namespace zel::cable {

namespace {

// Past this much unsent, the gathering waits for the server to take some.
constexpr std::size_t QUEUE_LIMIT = 1u << 20;
// "shift:" and the bit count.
constexpr std::size_t HEAD = 10;
// Runs from this long on start on a byte of the command.
constexpr std::size_t ALIGN_FROM = 1024;
// The longest vector sent, whatever larger one a server would take: memory
// for two of them stays modest.
constexpr uint32_t VECTOR_MOST = 1u << 20;
// The longest getinfo: reply taken.
constexpr std::size_t INFO_MOST = 64;

} // namespace

Xvc::Xvc(const std::string &host, uint16_t port, int timeoutMs)
    : peer_(host + ":" + std::to_string(port)), timeoutMs_(timeoutMs),
      socket_(net::connectTcp("XVC", host, port, timeoutMs)) {
    readInfo();
    vectorBytes_ = std::min(vectorBytes_, VECTOR_MOST);
}

Xvc::~Xvc() {
    try {
        close();
    } catch (const std::exception &) {
        // Closing anyway: the server sees the connection end.
    }
}

void Xvc::usable() const {
    if (lost_)
        throw CableError("connection to XVC server " + peer_ + " was lost (" + lostWhy_ +
                         "): close the target and open it again");
}

void Xvc::fail(const std::string &why) {
    lost_ = true;
    lostWhy_ = why;
    socket_.close();
    out_.clear();
    sent_ = ready_ = 0;
    replies_.clear();
    bits_ = 0;
    sinks_.clear();
    throw CableError("XVC server " + peer_ + ": " + why);
}

// The reply ends at its '\n'; it is read a byte at a time so that nothing
// after it is taken.
void Xvc::readInfo() {
    put(xvc::GETINFO);
    exchange(false);
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (reply.size() < INFO_MOST && (reply.empty() || reply.back() != '\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{socket_.fd(), POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0)
            fail("no getinfo: reply within " + std::to_string(timeoutMs_) + " ms" +
                 (reply.empty() ? std::string() : " (got " + xvc::quoted(reply) + ")"));
        char c;
        const ssize_t n = recv(socket_.fd(), &c, 1, 0);
        if (n == 0) fail("closed the connection after " + xvc::quoted(reply) + " of its getinfo: reply");
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            fail("connection lost: " + net::lastSystemError());
        }
        reply += c;
        ++stats_.bytesReceived;
    }
    const std::optional<uint32_t> n =
        reply.back() == '\n' ? xvc::parseInfo(std::string_view(reply).substr(0, reply.size() - 1)) : std::nullopt;
    if (!n) fail("answered getinfo: with " + xvc::quoted(reply) + ", not xvcServer_v1.0:N");
    vectorBytes_ = *n;
}

void Xvc::clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) {
    usable();
    cycles(tms, tdi, tdo, n);
    if (n) {
        tmsLevel_ = jtag::getBit(tms, n - 1);
        tdiLevel_ = jtag::getBit(tdi, n - 1);
        tck_ = false;
    }
}

// Appends the cycles to the shift: being gathered, sealing it whenever it
// holds the server's largest vector.
void Xvc::shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    usable();
    cycles(nullptr, tdi, tdo, n, lastTms);
    if (n) {
        tmsLevel_ = lastTms;
        tdiLevel_ = jtag::getBit(tdi, n - 1);
        tck_ = false;
    }
}

void Xvc::cycles(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    const std::size_t most = std::size_t(vectorBytes_) * 8;
    // A long run starts a command of its own when the one gathered ends
    // within a byte: its bits then go in and out by whole bytes, here and
    // in the server, at the cost of one short command.
    if (n >= ALIGN_FROM && bits_ % 8) seal();
    for (std::size_t done = 0; done < n;) {
        // The command is gathered in place, at the end of out_: a head,
        // then room for the largest TMS and TDI vectors. The room may be
        // 1 MiB a vector and most commands are short: only the bytes the
        // bits reach are zeroed, as they first reach them.
        if (bits_ == 0) out_.resize(ready_ + HEAD + 2 * std::size_t(vectorBytes_));
        auto *tmsBits = reinterpret_cast<uint8_t *>(&out_[ready_ + HEAD]);
        uint8_t *tdiBits = tmsBits + vectorBytes_;
        const std::size_t m = std::min(n - done, most - bits_);
        const std::size_t reached = jtag::bytesFor(bits_), reaches = jtag::bytesFor(bits_ + m);
        std::memset(tmsBits + reached, 0, reaches - reached);
        std::memset(tdiBits + reached, 0, reaches - reached);
        if (tms)
            jtag::copyBits(tmsBits, bits_, tms, done, m);
        else if (lastTms && done + m == n)
            jtag::setBit(tmsBits, bits_ + m - 1, true);
        jtag::copyBits(tdiBits, bits_, tdi, done, m);
        if (tdo) sinks_.push_back({tdo, done, bits_, m});
        bits_ += m;
        done += m;
        if (bits_ == most) seal();
    }
}

void Xvc::seal() {
    if (bits_ == 0) return;
    const std::size_t bytes = jtag::bytesFor(bits_);
    std::string head(xvc::SHIFT);
    xvc::putU32(head, static_cast<uint32_t>(bits_));
    std::memcpy(&out_[ready_], head.data(), HEAD);
    // A vector shorter than the room: TDI moves up to follow TMS.
    if (bytes < vectorBytes_) {
        char *tmsBits = &out_[ready_ + HEAD];
        std::memmove(tmsBits + bytes, tmsBits + vectorBytes_, bytes);
        out_.resize(ready_ + HEAD + 2 * bytes);
    }
    ready_ = out_.size();
    std::vector<Sink> sinks = std::move(sinks_);
    sinks_.clear();
    // Every shift samples TDO: the last bit is kept for getPin.
    const std::size_t lastBit = bits_ - 1;
    bits_ = 0;
    ++stats_.shifts;
    expect(bytes, std::move(sinks), nullptr, lastBit);
}

// A command goes out as soon as it is sealed, so that the server works on it
// while the next one is gathered; only past QUEUE_LIMIT does that wait.
void Xvc::expect(std::size_t bytes, std::vector<Sink> sinks, uint32_t *word, std::size_t lastBit) {
    replies_.push_back({bytes, std::move(sinks), word, lastBit});
    sendWhatFits();
}

void Xvc::setPin(Pin pin, bool level) {
    usable();
    switch (pin) {
    case Pin::Tck: {
        // A rising edge is a cycle with the levels as set.
        if (level && !tck_) {
            const uint8_t t = tmsLevel_, d = tdiLevel_;
            cycles(&t, &d, nullptr, 1);
        }
        tck_ = level;
        return;
    }
    case Pin::Tms: tmsLevel_ = level; return;
    case Pin::Tdi: tdiLevel_ = level; return;
    case Pin::Trst: {
        if (!level && trst_) {
            const uint8_t ones = 0x1F, d = tdiLevel_ ? 0x1F : 0;
            cycles(&ones, &d, nullptr, 5);
            tmsLevel_ = true;
        }
        trst_ = level;
        return;
    }
    case Pin::Srst: srst_ = level; return;
    case Pin::Tdo: throw std::invalid_argument("TDO is an input of the cable");
    }
}

bool Xvc::getPin(Pin pin) {
    usable();
    switch (pin) {
    case Pin::Tck: return tck_;
    case Pin::Tms: return tmsLevel_;
    case Pin::Tdi: return tdiLevel_;
    case Pin::Tdo: flush(); return lastTdo_ & 1u;
    case Pin::Trst: return trst_;
    case Pin::Srst: return srst_;
    }
    return false;
}

void Xvc::wait(uint64_t microseconds) {
    usable();
    if (microseconds == 0) return;
    // Every reply in means the server has done all before: from then on the
    // target waits with TCK stopped.
    flush();
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void Xvc::setFrequency(uint32_t kHz) {
    usable();
    seal();
    std::string command(xvc::SETTCK);
    xvc::putU32(command, xvc::periodNs(kHz));
    put(command);
    expect(4, {}, &periodNs_);
}

void Xvc::flush() {
    usable();
    seal();
    exchange(true);
}

void Xvc::close() {
    if (lost_) return;
    try {
        flush();
    } catch (const CableError &) {
        return; // fail() has closed the socket
    }
    lost_ = true;
    lostWhy_ = "closed";
    socket_.close();
}

// What the socket takes now goes, replies that are in come in; nothing
// waits, unless more than QUEUE_LIMIT is unsent.
void Xvc::sendWhatFits() {
    if (ready_ - sent_ >= QUEUE_LIMIT) {
        exchange(false);
        return;
    }
    while (sent_ < ready_) {
        pollfd p{socket_.fd(), static_cast<short>(POLLOUT | (replies_.empty() ? 0 : POLLIN)), 0};
        if (poll(&p, 1, 0) <= 0) return;
        const bool in = (p.revents & (POLLIN | POLLHUP | POLLERR)) && !replies_.empty();
        if (in) receive();
        if (p.revents & POLLOUT)
            sendSome();
        else if (!in)
            return;
    }
}

// Whole commands only, with none being gathered after them.
void Xvc::put(std::string_view command) {
    out_.insert(out_.end(), command.begin(), command.end());
    ready_ = out_.size();
}

void Xvc::sendSome() {
    const ssize_t n = send(socket_.fd(), out_.data() + sent_, ready_ - sent_, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail("connection lost: " + net::lastSystemError());
    }
    stats_.bytesSent += static_cast<uint64_t>(n);
    sent_ += static_cast<std::size_t>(n);
    // All sent and no command being gathered: out_ starts again.
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = ready_ = 0;
    }
}

void Xvc::deliver(const Reply &reply) {
    for (const Sink &s : reply.sinks) jtag::copyBits(s.tdo, s.at, in_.data(), s.from, s.n);
    if (reply.word)
        *reply.word = xvc::getU32(reinterpret_cast<const char *>(in_.data()));
    else
        lastTdo_ = jtag::getBit(in_.data(), reply.lastBit) ? 1 : 0;
}

void Xvc::receive() {
    const Reply &due = replies_.front();
    if (in_.size() < due.bytes) in_.resize(due.bytes);
    // Never more than the reply due: the next one may start right after.
    const ssize_t n = recv(socket_.fd(), in_.data() + got_, due.bytes - got_, 0);
    if (n == 0)
        fail("closed the connection after " + std::to_string(got_) + " of the " + std::to_string(due.bytes) +
             " bytes of a reply");
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail("connection lost: " + net::lastSystemError());
    }
    stats_.bytesReceived += static_cast<uint64_t>(n);
    got_ += static_cast<std::size_t>(n);
    if (got_ < due.bytes) return;
    deliver(due);
    replies_.pop_front();
    got_ = 0;
}

void Xvc::exchange(bool complete) {
    for (;;) {
        const bool unsent = sent_ < ready_;
        if (!unsent && (!complete || replies_.empty())) return;
        // A reply of 0 bytes (a shift of no bits) is in at once.
        if (!replies_.empty() && replies_.front().bytes == 0) {
            replies_.pop_front();
            continue;
        }
        pollfd p{socket_.fd(), 0, 0};
        if (unsent) p.events |= POLLOUT;
        if (!replies_.empty()) p.events |= POLLIN;
        const int r = poll(&p, 1, timeoutMs_);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail("poll failed: " + net::lastSystemError());
        }
        if (r == 0)
            fail(std::string(replies_.empty() || unsent ? "took no request" : "gave no reply") + " within " +
                 std::to_string(timeoutMs_) + " ms");
        // Replies first: a server blocked on sending them takes no requests.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!replies_.empty())
                receive();
            else if (!(p.revents & POLLOUT))
                fail("the server closed the connection");
        }
        if (unsent && (p.revents & (POLLOUT | POLLERR))) sendSome();
    }
}

std::unique_ptr<CableOptions> Xvc::parseOptions(int32_t count, const char *const *options) {
    return parseNetworkOptions(count, options, xvc::DEFAULT_PORT, "XVC server");
}

std::unique_ptr<Cable> Xvc::open(const CableOptions &options) {
    const auto &o = static_cast<const NetworkOptions &>(options);
    auto cable = std::make_unique<Xvc>(o.host, o.port, o.timeoutMs);
    if (o.frequencyGiven) cable->setFrequency(o.kHz);
    return cable;
}

} // namespace zel::cable
