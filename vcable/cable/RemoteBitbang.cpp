#include "cable/RemoteBitbang.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cable/Network.h"
#include "util/Bitbang.h"
#include "util/Bits.h"
#include "util/Simd.h"

namespace zel::cable {

namespace {

// Past this much queued, requests go out while more are made.
constexpr std::size_t QUEUE_LIMIT = 1u << 18;

// Bytes from the server as a quoted text, the unprintable ones escaped.
std::string quoted(const char *bytes, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s + "\"";
}

#if defined(ZEL_AVX2_TARGET)
// Where each of the 96 characters of 32 read cycles takes its TDI from: the
// byte of the cycle's bit, that bit (none for the read), and the character
// with TDI 0. Every lane of a register has the four TDI bytes.
struct ReadCycles32 {
    alignas(32) uint8_t byte[3][32], bit[3][32], base[3][32];
    ReadCycles32() {
        for (int q = 0; q < 96; ++q) {
            const int cycle = q / 3, phase = q % 3;
            byte[q / 32][q % 32] = static_cast<uint8_t>(cycle / 8);
            bit[q / 32][q % 32] = static_cast<uint8_t>(phase == 1 ? 0 : 1 << (cycle % 8));
            base[q / 32][q % 32] = static_cast<uint8_t>(bitbang::readCycleChar(phase, false));
        }
    }
};

const ReadCycles32 READ_CYCLES_32;

// The characters of read cycles with TMS 0 for `blocks` times 32 TDI bits,
// 96 a block.
__attribute__((target("avx2"))) void readCycles32(const uint8_t *tdi, std::size_t blocks, char *out) {
    const ReadCycles32 &r = READ_CYCLES_32;
    __m256i byte[3], bit[3], base[3];
    for (int j = 0; j < 3; ++j) {
        byte[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.byte[j]));
        bit[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.bit[j]));
        base[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.base[j]));
    }
    const __m256i one = _mm256_set1_epi8(1);
    for (std::size_t k = 0; k < blocks; ++k, tdi += 4, out += 96) {
        uint32_t w;
        std::memcpy(&w, tdi, 4);
        const __m256i x = _mm256_set1_epi32(static_cast<int>(w));
        for (int j = 0; j < 3; ++j) {
            const __m256i set = _mm256_min_epu8(_mm256_and_si256(_mm256_shuffle_epi8(x, byte[j]), bit[j]), one);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * j), _mm256_add_epi8(base[j], set));
        }
    }
}
#endif

// The characters of read cycles with TMS 0 for the bits of `bytes` TDI
// bytes, 24 a byte.
void readCycles(const uint8_t *tdi, std::size_t bytes, char *out) {
    std::size_t k = 0;
#if defined(ZEL_AVX2_TARGET)
    if (cpuHasAvx2()) {
        readCycles32(tdi, bytes / 4, out);
        k = bytes / 4 * 4;
    }
#endif
    const bitbang::EightCycles &t = bitbang::eightCycles();
    for (; k < bytes; ++k) std::memcpy(out + 24 * k, t.read[tdi[k]], 24);
}

} // namespace

RemoteBitbang::RemoteBitbang(const std::string &host, uint16_t port, int timeoutMs)
    : peer_(host + ":" + std::to_string(port)), timeoutMs_(timeoutMs),
      socket_(net::connectTcp("remote_bitbang", host, port, timeoutMs)) {
    out_.reserve(QUEUE_LIMIT + 64);
    // The server's pins are whatever its last client left: set every one.
    put(bitbang::reset(false, false));
    put(bitbang::write(tck_, tms_, tdi_));
}

RemoteBitbang::~RemoteBitbang() {
    try {
        close();
    } catch (const std::exception &) {
        // Closing anyway: the server sees the connection end.
    }
}

void RemoteBitbang::close() {
    if (lost_) return;
    put(bitbang::QUIT);
    try {
        exchange(true);
    } catch (const CableError &) {
        // fail() has closed the socket; the server sees the connection end.
        return;
    }
    lost_ = true;
    lostWhy_ = "closed";
    socket_.close();
}

void RemoteBitbang::usable() const {
    if (lost_)
        throw CableError("connection to remote_bitbang server " + peer_ + " was lost (" + lostWhy_ +
                         "): close the target and open it again");
}

void RemoteBitbang::fail(const std::string &why) {
    lost_ = true;
    lostWhy_ = why;
    socket_.close();
    out_.clear();
    sent_ = 0;
    awaited_ = 0;
    unanswered_ = 0;
    reads_.clear();
    throw CableError("remote_bitbang server " + peer_ + ": " + why);
}

// TMS and TDI with TCK low (which ends the cycle before), TDO sampled when
// asked for, then the rising edge.
void RemoteBitbang::cycle(bool tms, bool tdi, bool readTdo) {
    put(bitbang::write(false, tms, tdi));
    if (readTdo) put(bitbang::READ); // the second character: clock() counts on it
    put(bitbang::write(true, tms, tdi));
    tms_ = tms;
    tdi_ = tdi;
    tck_ = true;
    if (out_.size() - sent_ >= QUEUE_LIMIT) exchange(false);
}

void RemoteBitbang::endCycles() {
    put(bitbang::write(false, tms_, tdi_));
    tck_ = false;
}

void RemoteBitbang::clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) {
    usable();
    if (n == 0) return;
    sink_ = tdo;
    sinkBit_ = 0;
    if (tdo) expectReads(queued() + 1, n, 3);
    for (std::size_t i = 0; i < n; ++i) cycle(jtag::getBit(tms, i), jtag::getBit(tdi, i), tdo != nullptr);
    endCycles();
    if (tdo) exchange(true);
    sink_ = nullptr;
}

void RemoteBitbang::shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    usable();
    if (n == 0) return;
    const bitbang::EightCycles &t = bitbang::eightCycles();
    sink_ = tdo;
    sinkBit_ = 0;
    if (tdo) expectReads(queued() + 1, n, 3);
    const std::size_t per = tdo ? 24 : 16;
    // Whole bytes of TMS 0 from the table; the rest, and the last cycle with
    // its TMS, one by one.
    const std::size_t whole = (n - 1) / 8;
    for (std::size_t k = 0; k < whole;) {
        // As many bytes as fit below the queue limit, then out they go.
        const std::size_t room = (QUEUE_LIMIT + per - 1 - std::min(QUEUE_LIMIT, out_.size() - sent_)) / per;
        const std::size_t m = std::min(whole - k, std::max<std::size_t>(room, 1));
        const std::size_t from = out_.size();
        out_.resize(from + m * per);
        char *o = out_.data() + from;
        if (tdo)
            readCycles(tdi + k, m, o);
        else
            for (std::size_t j = 0; j < m; ++j, o += 16) std::memcpy(o, t.plain[tdi[k + j]], 16);
        k += m;
        if (out_.size() - sent_ >= QUEUE_LIMIT) exchange(false);
    }
    for (std::size_t i = whole * 8; i < n; ++i) cycle(i + 1 == n && lastTms, jtag::getBit(tdi, i), tdo != nullptr);
    tms_ = lastTms;
    tdi_ = jtag::getBit(tdi, n - 1);
    tck_ = true;
    endCycles();
    if (tdo) exchange(true);
    sink_ = nullptr;
}

void RemoteBitbang::setPin(Pin pin, bool level) {
    usable();
    switch (pin) {
    case Pin::Tck: tck_ = level; break;
    case Pin::Tms: tms_ = level; break;
    case Pin::Tdi: tdi_ = level; break;
    case Pin::Trst:
    case Pin::Srst:
        (pin == Pin::Trst ? trst_ : srst_) = level;
        put(bitbang::reset(!trst_, !srst_)); // both resets are active low
        return;
    case Pin::Tdo: throw std::invalid_argument("TDO is an input of the cable");
    }
    put(bitbang::write(tck_, tms_, tdi_));
}

bool RemoteBitbang::readTdoNow() {
    uint8_t bit = 0;
    expectReads(queued(), 1, 1);
    put(bitbang::READ);
    sink_ = &bit;
    sinkBit_ = 0;
    exchange(true);
    sink_ = nullptr;
    return bit & 1u;
}

bool RemoteBitbang::getPin(Pin pin) {
    usable();
    switch (pin) {
    case Pin::Tck: return tck_;
    case Pin::Tms: return tms_;
    case Pin::Tdi: return tdi_;
    case Pin::Tdo: return readTdoNow();
    case Pin::Trst: return trst_;
    case Pin::Srst: return srst_;
    }
    return false;
}

void RemoteBitbang::wait(uint64_t microseconds) {
    usable();
    if (microseconds == 0) return;
    // The answer to a read means the server has done every request before
    // it: from then on the target waits with TCK stopped.
    readTdoNow();
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void RemoteBitbang::flush() {
    usable();
    exchange(true);
    // A server that has gone away, or sent more than was asked, has shown
    // it by now: this call fails rather than the next.
    expectSilence();
}

void RemoteBitbang::expectSilence() {
    char buf[32];
    const ssize_t n = recv(socket_.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) fail("the server closed the connection");
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail("connection lost: " + net::lastSystemError());
    }
    const auto count = static_cast<std::size_t>(n);
    fail("protocol error: the server sent " + quoted(buf, count) + (count == sizeof buf ? "..." : "") +
         " when no answer was due");
}

void RemoteBitbang::expectReads(uint64_t first, uint64_t count, uint64_t stride) {
    reads_.push_back({first, count, stride});
    awaited_ += count;
}

// Only a read that has gone out can be answered.
void RemoteBitbang::readsSentUpTo(uint64_t end) {
    while (!reads_.empty() && reads_.front().first < end) {
        ReadRun &r = reads_.front();
        const uint64_t gone = std::min(r.count, (end - r.first + r.stride - 1) / r.stride);
        unanswered_ += gone;
        r.count -= gone;
        r.first += gone * r.stride;
        if (r.count) break;
        reads_.pop_front();
    }
}

void RemoteBitbang::sendSome() {
    const ssize_t n = send(socket_.fd(), out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail("connection lost: " + net::lastSystemError());
    }
    ++stats_.writes;
    stats_.bytesSent += static_cast<uint64_t>(n);
    readsSentUpTo(stats_.bytesSent);
    sent_ += static_cast<std::size_t>(n);
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
    }
}

void RemoteBitbang::receive() {
    char buf[1 << 16];
    // Never more than the answers due: a byte beyond them stays for
    // expectSilence() to find.
    const std::size_t want = unanswered_ < sizeof buf ? static_cast<std::size_t>(unanswered_) : sizeof buf;
    const ssize_t n = recv(socket_.fd(), buf, want, 0);
    if (n == 0) fail("the server closed the connection");
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail("connection lost: " + net::lastSystemError());
    }
    ++stats_.reads;
    auto take = [&](char c) {
        if (c != '0' && c != '1')
            fail("protocol error: the server answered " + quoted(&c, 1) + " where '0' or '1' was due");
        jtag::setBit(sink_, sinkBit_++, c == '1');
    };
    ssize_t i = 0;
    while (i < n && (sinkBit_ & 7)) take(buf[i++]);
    // Then sixteen or eight answers of '0' or '1' at a time into whole bytes
    // of the sink; anything else goes one by one, which names it. The sink
    // and its place are kept in locals: a store through the sink could
    // otherwise be this object's own, and they would be read again for each.
    uint8_t *const sink = sink_;
    std::size_t at = sinkBit_ / 8;
    if (i < n) {
#if defined(__SSE2__)
        const __m128i notBit0 = _mm_set1_epi8(static_cast<char>(0xFE)), zeros = _mm_set1_epi8('0');
        for (; i + 16 <= n; i += 16, at += 2) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, notBit0), zeros)) != 0xFFFF) break;
            // Bit 0 of each character to its top bit, which movemask gathers.
            const int bits = _mm_movemask_epi8(_mm_slli_epi64(x, 7));
            sink[at] = static_cast<uint8_t>(bits);
            sink[at + 1] = static_cast<uint8_t>(bits >> 8);
        }
#endif
        for (; i + 8 <= n; i += 8, ++at) {
            const uint64_t v = jtag::detail::loadLe<uint64_t>(reinterpret_cast<const uint8_t *>(buf + i));
            if ((v & 0xFEFEFEFEFEFEFEFEull) != 0x3030303030303030ull) break;
            // Bit 0 of byte k to bit k: the products of the one bits land apart.
            const uint64_t ones = v & 0x0101010101010101ull;
            sink[at] = static_cast<uint8_t>((ones * 0x0102040810204080ull) >> 56);
        }
        sinkBit_ = 8 * at;
    }
    for (; i < n; ++i) take(buf[i]);
    awaited_ -= static_cast<uint64_t>(n);
    unanswered_ -= static_cast<uint64_t>(n);
}

void RemoteBitbang::exchange(bool complete) {
    for (;;) {
        const bool unsent = sent_ < out_.size();
        if (!unsent && (!complete || awaited_ == 0)) return;
        // Always watched for input: what comes with no answer due is an
        // error, found before the requests that could be blamed for it go.
        pollfd p{socket_.fd(), POLLIN, 0};
        if (unsent) p.events |= POLLOUT;
        const int r = poll(&p, 1, timeoutMs_);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail("poll failed: " + net::lastSystemError());
        }
        if (r == 0)
            fail(std::string(awaited_ ? "no answer" : "took no request") + " within " + std::to_string(timeoutMs_) +
                 " ms");
        // Answers first: a server blocked on sending them takes no requests.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (unanswered_)
                receive();
            else
                expectSilence();
        }
        if (unsent && (p.revents & (POLLOUT | POLLERR))) sendSome();
    }
}

std::unique_ptr<CableOptions> RemoteBitbang::parseOptions(int32_t count, const char *const *options) {
    return parseNetworkOptions(count, options, bitbang::DEFAULT_PORT, "remote_bitbang server");
}

// The protocol cannot set the frequency: it is only noted.
std::unique_ptr<Cable> RemoteBitbang::open(const CableOptions &options) {
    const auto &o = static_cast<const NetworkOptions &>(options);
    return std::make_unique<RemoteBitbang>(o.host, o.port, o.timeoutMs);
}

} // namespace zel::cable
