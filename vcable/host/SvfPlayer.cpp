#include "host/SvfPlayer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/Bits.h"
#include "util/Text.h"
#include "host/SvfReader.h"
#include "host/SvfWriter.h"

namespace zel::svf {

namespace {

using jtag::TapState;
using Kind = PlayError::Kind;

// The longest scan a statement may ask for, padding included.
constexpr uint64_t MAX_SCAN_BITS = 0x7FFFFFFFu;

std::optional<TapState> stateByName(const std::string &name) {
    for (int code = 0; code < jtag::TAP_STATE_COUNT; ++code)
        if (name == stateName(code)) return static_cast<TapState>(code);
    return std::nullopt;
}

// Digit values by character, -1 for what is no (upper-case) hex digit.
struct HexTable {
    int8_t value[256];
    HexTable() {
        for (int8_t &v : value) v = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<int8_t>(c - 'A' + 10);
    }
};
const HexTable HEX;

int hexValue(char c) { return HEX.value[static_cast<unsigned char>(c)]; }

std::size_t popcount(const std::vector<uint8_t> &bits) {
    // Eight bytes at a time, without the libgcc call __builtin_popcount
    // becomes on a baseline x86-64.
    std::size_t n = 0, i = 0;
    for (; i + 8 <= bits.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, bits.data() + i, 8);
        w = w - ((w >> 1) & 0x5555555555555555u);
        w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
        w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        n += static_cast<std::size_t>((w * 0x0101010101010101u) >> 56);
    }
    for (; i < bits.size(); ++i)
        for (uint8_t b = bits[i]; b; b = static_cast<uint8_t>(b & (b - 1))) ++n;
    return n;
}

// All ones over `bits`, zeros above, so that whole-byte counts stay exact.
void setOnes(std::vector<uint8_t> &v, uint64_t bits) {
    v.assign(jtag::bytesFor(static_cast<std::size_t>(bits)), 0xFF);
    if (bits % 8) v.back() = static_cast<uint8_t>((1u << (bits % 8)) - 1u);
}

// The hex of bits [from, from + n) of v.
std::string hexWindow(const std::vector<uint8_t> &v, std::size_t from, std::size_t n) {
    std::vector<uint8_t> w(jtag::bytesFor(n), 0);
    jtag::copyBits(w.data(), 0, v.data(), from, n);
    return hexVector(static_cast<uint32_t>(n), w.data());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/* One kind of scan as the file last set it. */
struct Vectors {
    uint64_t bits = 0;
    std::vector<uint8_t> tdi, tdo, mask, smask;
    bool tdoGiven = false;   // by the latest statement: TDO is not kept
    bool smaskGiven = false; // kept, like TDI and MASK, while the length stays
};

class Player {
public:
    Player(jtag::TapDriver &tap, std::string path, const PlayHooks &hooks, PlayStats &stats)
        : tap_(tap), path_(std::move(path)), hooks_(hooks), stats_(stats) {}

    void run(SvfReader &reader);

private:
    [[noreturn]] void fail(Kind kind, uint32_t line, const std::string &reason) const {
        // Words of the file go into reasons: no control character goes on.
        throw PlayError(kind, line, path_ + ":" + std::to_string(line) + ": " + printable(reason));
    }

    void statement(const Statement &st);
    void scan(const Statement &st, jtag::Reg reg);
    void setVectors(const Statement &st, Vectors &v);
    void parseHex(const Word &w, const std::string &what, uint64_t bits, std::vector<uint8_t> &out) const;
    void check(const Statement &st, const std::string &name, const Vectors &v, const std::vector<uint8_t> &read);
    void state(const Statement &st);
    void runTest(const Statement &st);
    void trst(const Statement &st);
    void frequency(const Statement &st);
    TapState stableState(const Statement &st, const Word &w) const;
    double real(const Word &w, const std::string &what) const;
    const Word &plainWord(const Statement &st, std::size_t i) const;
    void moveTo(TapState to);
    void report(uint64_t done);

    jtag::TapDriver &tap_;
    std::string path_;
    const PlayHooks &hooks_;
    PlayStats &stats_;
    Vectors sir_, sdr_, hir_, tir_, hdr_, tdr_;
    std::vector<uint8_t> readHeader_, readData_, readTrailer_;
    TapState endIr_ = TapState::RunTestIdle, endDr_ = TapState::RunTestIdle;
    TapState runState_ = TapState::RunTestIdle, runEnd_ = TapState::RunTestIdle;
    bool trstAbsent_ = false;
    const SvfReader *reader_ = nullptr;
    uint64_t reported_ = 0;       // the bytes last reported
    uint64_t statementFrom_ = 0; // where the statement being played starts
};

void Player::report(uint64_t done) {
    reported_ = done;
    if (hooks_.progress) hooks_.progress(done, std::max(done, reader_->size()));
}

void Player::run(SvfReader &reader) {
    reader_ = &reader;
    report(0);
    tap_.reset(); // the one state a player can be sure of, whatever ran before
    Statement st;
    for (;;) {
        statementFrom_ = reader.offset();
        try {
            if (!reader.next(st)) break;
        } catch (const SyntaxError &e) {
            fail(Kind::Malformed, e.line(), e.what());
        } catch (const ReadError &e) {
            throw PlayError(Kind::Unreadable, 0, path_ + ": cannot read: " + e.what());
        }
        try {
            statement(st);
        } catch (const PlayError &) {
            throw;
        } catch (const cable::CableError &e) {
            fail(Kind::Cable, st.firstLine, e.what());
        } catch (const std::invalid_argument &e) {
            // What the TAP cannot do in its state (a scan while TRST holds it).
            fail(Kind::Malformed, st.firstLine, e.what());
        } catch (const std::bad_alloc &) {
            // A short line may ask for 2^31 bits, several times over.
            fail(Kind::Memory, st.firstLine, st.words[0].text + ": out of memory for its bits");
        }
        if (reader.offset() - reported_ >= PROGRESS_BYTES) report(reader.offset());
    }
    report(reader.offset());
}

const Word &Player::plainWord(const Statement &st, std::size_t i) const {
    const Word &w = st.words[i];
    if (w.group) fail(Kind::Malformed, w.line, st.words[0].text + ": a ( ) value where a word belongs");
    return w;
}

void Player::statement(const Statement &st) {
    const std::string &command = plainWord(st, 0).text;
    const auto endState = [&](TapState &end) {
        if (st.words.size() != 2) fail(Kind::Malformed, st.firstLine, command + " takes one state");
        end = stableState(st, plainWord(st, 1));
    };
    if (command == "SIR") return scan(st, jtag::Reg::IR);
    if (command == "SDR") return scan(st, jtag::Reg::DR);
    if (command == "HIR") return setVectors(st, hir_);
    if (command == "TIR") return setVectors(st, tir_);
    if (command == "HDR") return setVectors(st, hdr_);
    if (command == "TDR") return setVectors(st, tdr_);
    if (command == "ENDIR") return endState(endIr_);
    if (command == "ENDDR") return endState(endDr_);
    if (command == "STATE") return state(st);
    if (command == "RUNTEST") return runTest(st);
    if (command == "TRST") return trst(st);
    if (command == "FREQUENCY") return frequency(st);
    if (command == "PIO" || command == "PIOMAP")
        fail(Kind::Malformed, st.firstLine, command + " is not supported: a cable drives the JTAG pins alone");
    fail(Kind::Malformed, st.firstLine, "unknown statement '" + command + "'");
}

TapState Player::stableState(const Statement &st, const Word &w) const {
    const std::optional<TapState> s = stateByName(w.text);
    if (!s) fail(Kind::Malformed, w.line, st.words[0].text + ": '" + w.text + "' is no TAP state");
    if (!isHoldState(static_cast<int>(*s)))
        fail(Kind::Malformed, w.line,
             st.words[0].text + ": " + w.text + " is not a stable state: RESET, IDLE, DRPAUSE or IRPAUSE");
    return *s;
}

void Player::moveTo(TapState to) {
    if (to == TapState::TestLogicReset)
        tap_.reset(); // by TMS ones, which reach it from any state
    else
        tap_.goTo(to);
}

void Player::parseHex(const Word &w, const std::string &what, uint64_t bits, std::vector<uint8_t> &out) const {
    out.assign(jtag::bytesFor(static_cast<std::size_t>(bits)), 0);
    const std::string &t = w.text;
    if (t.empty()) fail(Kind::Malformed, w.line, what + " ( ) holds no hex digits");
    const std::size_t digits = static_cast<std::size_t>((bits + 3) / 4);
    const std::size_t n = t.size();
    const char *last = t.data() + n - 1;
    // Two digits a byte while neither is the top digit, which may hold
    // fewer than four bits; the rest one by one with the checks.
    const std::size_t plain = std::min(n, digits > 0 ? digits - 1 : 0);
    std::size_t k = 0;
    for (; k + 1 < plain; k += 2) {
        const int lo = hexValue(last[-static_cast<std::ptrdiff_t>(k)]);
        const int hi = hexValue(last[-static_cast<std::ptrdiff_t>(k) - 1]);
        if ((lo | hi) < 0) break;
        out[k / 2] = static_cast<uint8_t>(lo | (hi << 4));
    }
    for (; k < n; ++k) {
        // Digit k from the right holds bits 4k to 4k+3.
        const char c = t[n - 1 - k];
        const int v = hexValue(c);
        if (v < 0) fail(Kind::Malformed, w.line, what + ": " + shown(c) + " is no hex digit");
        const bool beyond = k >= digits || (k + 1 == digits && bits % 4 && (v >> (bits % 4)));
        if (beyond && v)
            fail(Kind::Malformed, w.line, what + " (" + t + ") has more than " + std::to_string(bits) + " bits");
        if (k < digits) out[k / 2] = static_cast<uint8_t>(out[k / 2] | (v << (4 * (k & 1))));
    }
}

void Player::setVectors(const Statement &st, Vectors &v) {
    const std::string &command = st.words[0].text;
    if (st.words.size() < 2) fail(Kind::Malformed, st.firstLine, command + " needs a length");
    const Word &lengthWord = plainWord(st, 1);
    uint64_t bits = 0;
    const char *end = lengthWord.text.data() + lengthWord.text.size();
    const auto [p, ec] = std::from_chars(lengthWord.text.data(), end, bits);
    if (ec != std::errc() || p != end || bits > MAX_SCAN_BITS)
        fail(Kind::Malformed, lengthWord.line,
             command + " length '" + lengthWord.text + "' is not a bit count of 0 to " + std::to_string(MAX_SCAN_BITS));
    const bool newLength = bits != v.bits;
    bool tdi = false, tdo = false, mask = false, smask = false;
    for (std::size_t i = 2; i < st.words.size(); i += 2) {
        const Word &key = plainWord(st, i);
        if (i + 1 >= st.words.size() || !st.words[i + 1].group)
            fail(Kind::Malformed, key.line, command + " " + key.text + " without its ( value )");
        const Word &value = st.words[i + 1];
        const auto take = [&](bool &seen, std::vector<uint8_t> &out) {
            if (seen) fail(Kind::Malformed, key.line, command + " gives " + key.text + " twice");
            seen = true;
            parseHex(value, command + " " + key.text, bits, out);
        };
        if (key.text == "TDI")
            take(tdi, v.tdi);
        else if (key.text == "TDO")
            take(tdo, v.tdo);
        else if (key.text == "MASK")
            take(mask, v.mask);
        else if (key.text == "SMASK")
            take(smask, v.smask);
        else
            fail(Kind::Malformed, key.line, command + ": '" + key.text + "' is not TDI, TDO, MASK or SMASK");
    }
    if (newLength) {
        if (!tdi && bits > 0)
            fail(Kind::Malformed, st.firstLine,
                 command + " " + std::to_string(bits) + " changes the length (from " + std::to_string(v.bits) +
                     ") and so needs TDI");
        if (!tdi) v.tdi.clear();
        if (!mask) setOnes(v.mask, bits);
        if (!smask) setOnes(v.smask, bits);
        v.smaskGiven = smask;
    } else if (smask) {
        v.smaskGiven = true;
    }
    v.bits = bits;
    v.tdoGiven = tdo;
}

void Player::scan(const Statement &st, jtag::Reg reg) {
    const bool ir = reg == jtag::Reg::IR;
    Vectors &head = ir ? hir_ : hdr_;
    Vectors &data = ir ? sir_ : sdr_;
    Vectors &tail = ir ? tir_ : tdr_;
    setVectors(st, data);
    if (head.bits + data.bits + tail.bits > MAX_SCAN_BITS)
        fail(Kind::Malformed, st.firstLine,
             "the scan with its padding is longer than " + std::to_string(MAX_SCAN_BITS) + " bits");
    readHeader_.assign(head.tdi.size(), 0);
    readData_.assign(data.tdi.size(), 0);
    readTrailer_.assign(tail.tdi.size(), 0);
    jtag::Scan s;
    s.reg = reg;
    // From the Pause of its own register a scan goes on through Exit2 to
    // Shift, without a capture, as SVF's state paths say: a long scan may
    // be cut into pieces with ENDDR DRPAUSE.
    s.resume = tap_.state() == (ir ? TapState::PauseIR : TapState::PauseDR);
    s.exit = ir ? endIr_ : endDr_;
    s.header = {head.tdi.data(), readHeader_.data(), head.bits};
    s.data = {data.tdi.data(), readData_.data(), data.bits};
    s.trailer = {tail.tdi.data(), readTrailer_.data(), tail.bits};
    if (data.tdoGiven) {
        s.expected = data.tdo.data();
        s.mask = data.mask.data();
    }
    if (data.smaskGiven) s.tdiMask = data.smask.data();
    // One statement may hold a whole bitstream: its bytes are reported as
    // its bits go out.
    jtag::Progress shifted;
    if (hooks_.progress)
        shifted = [this, end = reader_->offset()](uint64_t done, uint64_t total) {
            // Reported before the next step of the shift could pass 64 KiB.
            const double perBit = static_cast<double>(end - statementFrom_) / static_cast<double>(total);
            const uint64_t at = statementFrom_ + static_cast<uint64_t>(perBit * static_cast<double>(done));
            const double stepBits = static_cast<double>(std::min(jtag::PROGRESS_STEP, total));
            const uint64_t step = static_cast<uint64_t>(perBit * stepBits) + 1;
            if (at < end && at - reported_ + step > PROGRESS_BYTES) report(at);
        };
    tap_.scan(s, shifted);
    ++stats_.scans;
    if (!data.tdoGiven) return; // the padding is checked with its scan alone
    check(st, ir ? "HIR" : "HDR", head, readHeader_);
    check(st, ir ? "SIR" : "SDR", data, readData_);
    check(st, ir ? "TIR" : "TDR", tail, readTrailer_);
}

void Player::check(const Statement &st, const std::string &name, const Vectors &v, const std::vector<uint8_t> &read) {
    if (!v.tdoGiven || v.bits == 0) return;
    const std::size_t n = static_cast<std::size_t>(v.bits);
    stats_.checkedBits += popcount(v.mask);
    const std::size_t bad = jtag::firstDifference(read.data(), v.tdo.data(), v.mask.data(), n);
    if (bad == n) return;
    // The whole vectors when short, else the 32 bits around the first
    // difference: a message cannot carry a megabit.
    std::size_t from = 0, count = n;
    std::string where = "TDO";
    if (n > 64) {
        from = bad / 32 * 32;
        count = std::min<std::size_t>(32, n - from);
        where = "bits " + std::to_string(from) + " to " + std::to_string(from + count - 1);
    }
    fail(Kind::Mismatch, st.lastLine,
         "TDO mismatch in " + name + " " + std::to_string(n) + " at bit " + std::to_string(bad) + ": read " +
             (jtag::getBit(read.data(), bad) ? "1" : "0") + ", expected " +
             (jtag::getBit(v.tdo.data(), bad) ? "1" : "0") + "; " + where + " read " + hexWindow(read, from, count) +
             ", expected " + hexWindow(v.tdo, from, count) + ", mask " + hexWindow(v.mask, from, count));
}

void Player::state(const Statement &st) {
    if (st.words.size() < 2) fail(Kind::Malformed, st.firstLine, "STATE needs a state");
    const TapState to = stableState(st, plainWord(st, st.words.size() - 1));
    if (st.words.size() == 2) {
        // From a Pause to itself SVF goes round through Update and Capture,
        // which acts on the register: no standing still.
        if (to == tap_.state() && (to == TapState::PauseDR || to == TapState::PauseIR)) {
            tap_.goTo(to == TapState::PauseDR ? TapState::CaptureDR : TapState::CaptureIR);
            tap_.goTo(to);
            return;
        }
        return moveTo(to);
    }
    // A path: each state one TCK from the one before, from where the TAP is.
    for (std::size_t i = 1; i < st.words.size(); ++i) {
        const Word &w = plainWord(st, i);
        const std::optional<TapState> s = i + 1 == st.words.size() ? to : stateByName(w.text);
        if (!s) fail(Kind::Malformed, w.line, "STATE: '" + w.text + "' is no TAP state");
        const TapState from = tap_.state();
        if (jtag::nextState(from, false) != *s && jtag::nextState(from, true) != *s)
            fail(Kind::Malformed, w.line,
                 "STATE path: " + w.text + " is not one TCK from " + stateName(static_cast<int>(from)));
        if (*s == from)
            tap_.runClocks(1); // a state that holds itself: one TCK in it
        else
            tap_.goTo(*s); // one TCK: the shortest path to a neighbour
    }
}

double Player::real(const Word &w, const std::string &what) const {
    const std::string &t = w.text;
    const char *begin = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    const char *end = t.data() + t.size();
    double value = 0;
    const auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || p != end || !std::isfinite(value) || value < 0)
        fail(Kind::Malformed, w.line, what + " '" + t + "' is not a number of 0 or more");
    return value;
}

void Player::runTest(const Statement &st) {
    // RUNTEST [run_state] run_count run_clk [min_time SEC [MAXIMUM max_time SEC]] [ENDSTATE end_state]
    // RUNTEST [run_state] min_time SEC [MAXIMUM max_time SEC] [ENDSTATE end_state]
    const std::size_t n = st.words.size();
    for (std::size_t i = 1; i < n; ++i) plainWord(st, i);
    const auto word = [&](std::size_t i) -> const std::string & {
        static const std::string none;
        return i < n ? st.words[i].text : none;
    };
    std::size_t i = 1;
    if (stateByName(word(i))) {
        runState_ = runEnd_ = stableState(st, st.words[i]);
        ++i;
    }
    uint64_t clocks = 0;
    bool systemClock = false, haveCount = false;
    double minSeconds = 0;
    bool haveTime = false;
    if (word(i + 1) == "TCK" || word(i + 1) == "SCK") {
        const double count = real(st.words[i], "RUNTEST count");
        if (count > 9.2e18) fail(Kind::Malformed, st.words[i].line, "RUNTEST count '" + word(i) + "' is too large");
        clocks = static_cast<uint64_t>(std::ceil(count));
        systemClock = word(i + 1) == "SCK";
        haveCount = true;
        i += 2;
    }
    if (word(i + 1) == "SEC") {
        minSeconds = real(st.words[i], "RUNTEST time");
        if (minSeconds > 1e12) // microseconds must fit 64 bits
            fail(Kind::Malformed, st.words[i].line, "RUNTEST time '" + word(i) + "' SEC is too long");
        haveTime = true;
        i += 2;
    }
    if (!haveCount && !haveTime)
        fail(Kind::Malformed, st.firstLine, "RUNTEST needs a count of TCK or SCK, a time in SEC, or both");
    if (word(i) == "MAXIMUM") {
        if (!haveTime || word(i + 2) != "SEC" || i + 1 >= n)
            fail(Kind::Malformed, st.words[i].line, "RUNTEST MAXIMUM needs a minimum time before it and 'max SEC'");
        if (real(st.words[i + 1], "RUNTEST MAXIMUM") < minSeconds)
            fail(Kind::Malformed, st.words[i + 1].line, "RUNTEST MAXIMUM " + word(i + 1) + " SEC is below its minimum");
        i += 3;
    }
    if (word(i) == "ENDSTATE") {
        if (i + 1 >= n) fail(Kind::Malformed, st.words[i].line, "RUNTEST ENDSTATE needs a state");
        runEnd_ = stableState(st, st.words[i + 1]);
        i += 2;
    }
    if (i != n) fail(Kind::Malformed, st.words[i].line, "RUNTEST: unexpected '" + word(i) + "'");
    moveTo(runState_);
    // SCK counts the board's system clock, which runs by itself: no TCK.
    if (!systemClock) tap_.runClocks(clocks);
    if (minSeconds > 0) {
        const double us = minSeconds * 1e6;
        const double whole = std::round(us);
        tap_.wait(static_cast<uint64_t>(std::fabs(us - whole) < 1e-6 ? whole : std::ceil(us)));
    }
    moveTo(runEnd_);
}

void Player::trst(const Statement &st) {
    if (st.words.size() != 2) fail(Kind::Malformed, st.firstLine, "TRST takes one mode: ON, OFF, Z or ABSENT");
    const std::string &mode = plainWord(st, 1).text;
    if (mode == "ABSENT") {
        trstAbsent_ = true;
        return;
    }
    if (mode != "ON" && mode != "OFF" && mode != "Z")
        fail(Kind::Malformed, st.words[1].line, "TRST mode '" + mode + "' is not ON, OFF, Z or ABSENT");
    if (trstAbsent_) fail(Kind::Malformed, st.firstLine, "TRST " + mode + " after TRST ABSENT");
    // TRST is active low; Z leaves it to its pull-up, which releases it.
    tap_.setPin(cable::Pin::Trst, mode != "ON");
}

void Player::frequency(const Statement &st) {
    double hz = 0;
    if (st.words.size() == 3 && plainWord(st, 2).text == "HZ") {
        hz = real(plainWord(st, 1), "FREQUENCY");
        if (hz <= 0) fail(Kind::Malformed, st.words[1].line, "FREQUENCY must be above 0 HZ");
    } else if (st.words.size() != 1) {
        fail(Kind::Malformed, st.firstLine, "FREQUENCY takes 'cycles HZ' or nothing");
    }
    if (!hooks_.frequency) return;
    try {
        hooks_.frequency(hz);
    } catch (const std::out_of_range &e) {
        fail(Kind::Speed, st.firstLine, e.what());
    }
}

} // namespace

void play(jtag::TapDriver &tap, const std::string &path, const PlayHooks &hooks, PlayStats &stats) {
    // Non-blocking, so that a FIFO named by mistake is refused rather than
    // waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw PlayError(Kind::Unreadable, 0, path + ": cannot open: " + std::strerror(errno));
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw PlayError(Kind::Unreadable, 0, path + ": cannot read: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw PlayError(Kind::NotAFile, 0, path + ": not a regular file");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SvfReader reader(fd, static_cast<uint64_t>(info.st_size));
    Player(tap, path, hooks, stats).run(reader);
}

} // namespace zel::svf
