#include "sim/Trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "util/Bits.h"

namespace zel::sim {

using jtag::TapState;

namespace {

constexpr std::size_t BUFFER_BYTES = std::size_t(1) << 20;
// The most one event (or one cycle of a shift) writes between checks.
constexpr std::size_t EVENT_ROOM = 256;
// Kept free below the limit for the comment that ends a stopped trace.
constexpr uint64_t CLOSING_ROOM = 256;
constexpr uint64_t MIB = uint64_t(1) << 20;

// Identifier codes: punctuation only, so that no reader takes an identifier
// for a value, a time or a keyword (sigrok's reader splits a string change
// into two tokens and must skip the second).
constexpr char ID_CHARS[] = "!\"%&'()*+,-./:;<=>?@[]^_`{|}~";
constexpr std::size_t ID_BASE = sizeof ID_CHARS - 1;

std::string idFor(std::size_t n) {
    std::string id;
    do {
        id.push_back(ID_CHARS[n % ID_BASE]);
        n /= ID_BASE;
    } while (n);
    return id;
}

const char *const WIRE_NAMES[VcdTrace::WIRE_COUNT] = {"tck", "tms", "tdi", "tdo", "trst", "srst"};

uint64_t tdoDelay(uint64_t periodPs) { return std::min(TDO_DELAY_PS, periodPs / 4); }

} // namespace

VcdTrace::VcdTrace(const std::string &path, uint64_t limitMb, Warn warn)
    : path_(path), limitMb_(limitMb), limit_(limitMb * MIB), warn_(std::move(warn)),
      buffer_(new char[BUFFER_BYTES]) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("cannot write trace " + path + ": " + std::strerror(errno));
    spillAt_ = static_cast<std::size_t>(std::min<uint64_t>(BUFFER_BYTES, limit_ - CLOSING_ROOM) - EVENT_ROOM);
    for (int w = 0; w < WIRE_COUNT; ++w) ids_[w] = idFor(static_cast<std::size_t>(w));
}

VcdTrace::~VcdTrace() {
    if (!stopped_) {
        if (tdoPending_) writeTdo();
        if (!writeOut(buffer_.get(), pos_)) stopped_ = true; // nobody left to tell
    }
    ::close(fd_);
}

void VcdTrace::put(const char *text, std::size_t n) {
    std::memcpy(buffer_.get() + pos_, text, n);
    pos_ += n;
}

bool VcdTrace::room() {
    if (pos_ > spillAt_) spill();
    return !stopped_;
}

void VcdTrace::spill() {
    if (!writeOut(buffer_.get(), pos_)) {
        const int error = errno;
        stop(std::string("(cannot write: ") + std::strerror(error) + ")");
        return;
    }
    written_ += pos_;
    pos_ = 0;
    const uint64_t left = limit_ - CLOSING_ROOM - std::min(written_, limit_ - CLOSING_ROOM);
    if (left < 2 * EVENT_ROOM) {
        stop("at its limit of " + std::to_string(limitMb_) + " MB (trace_limit=" + std::to_string(limitMb_) + ")");
        return;
    }
    spillAt_ = static_cast<std::size_t>(std::min<uint64_t>(BUFFER_BYTES, left) - EVENT_ROOM);
}

bool VcdTrace::writeOut(const char *data, std::size_t n) {
    while (n) {
        const ssize_t done = ::write(fd_, data, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

void VcdTrace::stop(const std::string &why) {
    if (stopped_) return;
    stopped_ = true;
    // What is buffered fits below the limit; after a write error it goes
    // with the rest.
    const std::string comment = "$comment trace stopped " + why + " $end\n";
    if (writeOut(buffer_.get(), pos_)) {
        written_ += pos_;
        if (writeOut(comment.data(), comment.size())) written_ += comment.size();
    }
    pos_ = 0;
    if (warn_) {
        try {
            warn_("trace " + path_ + " stopped " + why + "; the scan goes on untraced");
        } catch (...) {
            // The warning is a courtesy: the board goes on without it.
        }
    }
}

void VcdTrace::stamp(uint64_t ps) {
    const uint64_t ns = ps / 1000;
    if (ns == stampNs_) return;
    stampNs_ = ns;
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    uint64_t v = ns;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    buffer_[pos_++] = '#';
    put(p, static_cast<std::size_t>(end - p));
    buffer_[pos_++] = '\n';
}

void VcdTrace::value(Wire w, bool level) {
    level_[w] = level;
    buffer_[pos_++] = level ? '1' : '0';
    put(ids_[w].data(), ids_[w].size());
    buffer_[pos_++] = '\n';
}

void VcdTrace::atTime(uint64_t ps) {
    if (tdoPending_ && tdoAtPs_ <= ps) writeTdo();
    stamp(ps);
}

void VcdTrace::writeTdo() {
    tdoPending_ = false;
    if (tdoNext_ == level_[TDO]) return;
    stamp(tdoAtPs_);
    value(TDO, tdoNext_);
}

void VcdTrace::edgeAt(bool rising, uint64_t ps) {
    // A clock edge never overtakes the TDO change before it, even when the
    // clock got faster than the delay.
    if (tdoPending_ && tdoAtPs_ > ps) tdoAtPs_ = ps;
    atTime(ps);
    value(TCK, rising);
}

void VcdTrace::start(const bool (&levels)[WIRE_COUNT], const std::vector<TapState> &states, uint64_t ps) {
    states_ = states;
    for (std::size_t k = 0; k < states.size(); ++k) stateIds_.push_back(idFor(WIRE_COUNT + k));
    put(std::string("$version libZelJtag simulated board $end\n$timescale 1ns $end\n$scope module board $end\n"));
    for (int w = 0; w < WIRE_COUNT; ++w) {
        room();
        put("$var wire 1 " + ids_[w] + " " + WIRE_NAMES[w] + " $end\n");
    }
    for (std::size_t k = 0; k < states.size(); ++k) {
        room();
        put("$var string 1 " + stateIds_[k] + " tap" + std::to_string(k) + " $end\n");
    }
    put(std::string("$upscope $end\n$enddefinitions $end\n"));
    stampNs_ = ps / 1000 + 1; // so that the first stamp is written
    stamp(ps);
    put(std::string("$dumpvars\n"));
    for (int w = 0; w < WIRE_COUNT; ++w) value(static_cast<Wire>(w), levels[w]);
    for (std::size_t k = 0; k < states.size(); ++k) {
        room();
        put("s" + std::string(jtag::stateName(states[k])) + " " + stateIds_[k] + "\n");
    }
    put(std::string("$end\n"));
}

void VcdTrace::wire(Wire w, bool level, uint64_t ps) {
    if (level == level_[w] || !room()) return;
    if (w == TCK) {
        edgeAt(level, ps);
        return;
    }
    atTime(ps);
    value(w, level);
}

void VcdTrace::tdoAfterFall(bool level, uint64_t ps, uint64_t periodPs) {
    if (!room()) return;
    if (tdoPending_) {
        tdoAtPs_ = std::min(tdoAtPs_, ps);
        writeTdo();
    }
    tdoPending_ = true;
    tdoNext_ = level;
    tdoAtPs_ = ps + tdoDelay(periodPs);
}

void VcdTrace::state(std::size_t k, TapState s, uint64_t ps) {
    if (k >= states_.size() || states_[k] == s || !room()) return;
    states_[k] = s;
    atTime(ps);
    buffer_[pos_++] = 's';
    const char *name = jtag::stateName(s);
    put(name, std::strlen(name));
    buffer_[pos_++] = ' ';
    put(stateIds_[k].data(), stateIds_[k].size());
    buffer_[pos_++] = '\n';
}

void VcdTrace::shift(const uint8_t *tdi, const uint8_t *tdo, std::size_t n, bool lastTms, uint64_t startPs,
                     uint64_t periodPs) {
    const uint64_t half = periodPs / 2, delay = tdoDelay(periodPs);
    for (std::size_t i = 0; i < n; ++i) {
        if (!room()) return;
        const uint64_t t = startPs + i * periodPs;
        const bool tms = i + 1 == n && lastTms, in = jtag::getBit(tdi, i);
        if (tms != level_[TMS] || in != level_[TDI]) {
            atTime(t);
            if (tms != level_[TMS]) value(TMS, tms);
            if (in != level_[TDI]) value(TDI, in);
        }
        edgeAt(true, t + half);
        if (i + 1 == n) break;
        edgeAt(false, t + periodPs);
        tdoPending_ = true;
        tdoNext_ = jtag::getBit(tdo, i + 1);
        tdoAtPs_ = t + periodPs + delay;
    }
}

void VcdTrace::idleCycles(uint64_t n, uint64_t startPs, uint64_t periodPs) {
    const uint64_t half = periodPs / 2;
    for (uint64_t i = 0; i < n; ++i) {
        if (!room()) return;
        const uint64_t t = startPs + i * periodPs;
        edgeAt(true, t + half);
        edgeAt(false, t + periodPs);
    }
}

void VcdTrace::flush(uint64_t ps) {
    if (!room()) return;
    atTime(ps);
    spill();
}

} // namespace zel::sim
