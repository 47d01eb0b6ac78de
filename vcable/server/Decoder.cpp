#include "server/Decoder.h"

#include "util/Bitbang.h"
#include "util/Bits.h"
#include "util/Simd.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel::server {

namespace bb = bitbang;
using zel::Pin;

namespace {

bool isLow(char c) { return c >= '0' && c <= '3'; }

} // namespace

bool Decoder::feed(std::string_view input, std::string &answers) {
    std::size_t i = 0;
    while (i < input.size()) {
        const char c = input[i];
        if (isLow(c)) {
            const std::size_t next = fastCycles(input, i, answers);
            if (next != i) {
                i = next;
                continue;
            }
        }
        ++i;
        if (!one(c, answers)) return false;
    }
    return true;
}

namespace {

// Eight cycles that each read TDO with TMS 0, as 24 characters in three
// little-endian words: what every character must be apart from TDI (bit 0
// of the low and the high character of each cycle).
struct ReadCycles {
    uint64_t fixed[3] = {0, 0, 0}, free[3] = {0, 0, 0};
    ReadCycles() {
        for (int pos = 0; pos < 24; ++pos) {
            const int phase = pos % 3;
            const char c = bb::readCycleChar(phase, false);
            const unsigned shift = 8 * static_cast<unsigned>(pos % 8);
            fixed[pos / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << shift;
            if (phase != 1) free[pos / 8] |= uint64_t(1) << shift;
        }
    }
};

const ReadCycles READ_CYCLES;

// The TDI byte of eight such cycles at p, or -1 when the 24 characters are
// not such cycles.
inline int eightReadCycles(const char *p) {
    // Three loads of a word each: one copy of 24 bytes would go through a
    // 16-byte register and stall the reads of its second word.
    uint64_t w[3];
    for (int j = 0; j < 3; ++j) w[j] = jtag::detail::loadLe<uint64_t>(reinterpret_cast<const uint8_t *>(p) + 8 * j);
    if (((w[0] & ~READ_CYCLES.free[0]) ^ READ_CYCLES.fixed[0]) | ((w[1] & ~READ_CYCLES.free[1]) ^ READ_CYCLES.fixed[1]) |
        ((w[2] & ~READ_CYCLES.free[2]) ^ READ_CYCLES.fixed[2]))
        return -1;
    // Bit 0 of characters 3i (TCK low) and 3i + 2 (TCK high) to bit i.
    const uint64_t low = (w[0] & 1) | (w[0] >> 23 & 2) | (w[0] >> 46 & 4) | (w[1] >> 5 & 8) | (w[1] >> 28 & 16) |
                         (w[1] >> 51 & 32) | (w[2] >> 10 & 64) | (w[2] >> 33 & 128);
    const uint64_t high = (w[0] >> 16 & 1) | (w[0] >> 39 & 2) | (w[1] << 2 & 4) | (w[1] >> 21 & 8) |
                          (w[1] >> 44 & 16) | (w[2] >> 3 & 32) | (w[2] >> 26 & 64) | (w[2] >> 49 & 128);
    return low == high ? static_cast<int>(low) : -1;
}

#if defined(__SSE2__)
// Sixteen such cycles, 48 characters in three registers: the fixed parts
// compared at once, bit 0 of every character gathered into one word.
struct ReadCycles16 {
    __m128i fixed[3], free[3];
    uint8_t everyThird[4096]; // bits 0, 3, 6, 9 of 12 bits, as bits 0 to 3
    ReadCycles16() {
        alignas(16) uint8_t f[48], v[48];
        for (int pos = 0; pos < 48; ++pos) {
            const int phase = pos % 3;
            f[pos] = static_cast<uint8_t>(bb::readCycleChar(phase, false));
            v[pos] = phase == 1 ? 0 : 1;
        }
        for (int k = 0; k < 3; ++k) {
            fixed[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(f + 16 * k));
            free[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(v + 16 * k));
        }
        for (int x = 0; x < 4096; ++x)
            everyThird[x] = static_cast<uint8_t>((x & 1) | (x >> 2 & 2) | (x >> 4 & 4) | (x >> 6 & 8));
    }
};

const ReadCycles16 READ_CYCLES_16;

// The TDI bits of sixteen read cycles at p (bit i of cycle i), or -1.
inline int sixteenReadCycles(const char *p) {
    const ReadCycles16 &r = READ_CYCLES_16;
    uint64_t ones = 0;
    int matched = 0xFFFF;
    for (int k = 0; k < 3; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        matched &= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_andnot_si128(r.free[k], x), r.fixed[k]));
        // Bit 0 of each character to its top bit, which movemask gathers.
        ones |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_slli_epi64(x, 7))) << (16 * k);
    }
    if (matched != 0xFFFF) return -1;
    // The high character of each cycle (3i + 2) carries the TDI of its low one (3i).
    constexpr uint64_t LOWS = 0x249249249249ull; // bits 0, 3, ..., 45
    if (((ones >> 2) ^ ones) & LOWS) return -1;
    return r.everyThird[ones & 0xFFF] | r.everyThird[ones >> 12 & 0xFFF] << 4 | r.everyThird[ones >> 24 & 0xFFF] << 8 |
           r.everyThird[ones >> 36 & 0xFFF] << 12;
}
#endif

#if defined(ZEL_AVX2_TARGET)
// Thirty-two read cycles, 96 characters, as two halves of 48 side by side:
// each register holds the same 16 characters of both halves, so one set of
// masks serves both. The shuffles gather the low (TCK low) and the high
// character of every cycle in order; the fixed parts are compared at once.
struct ReadCycles32 {
    alignas(32) uint8_t fixed[3][32], free[3][32], low[3][32], high[3][32];
    ReadCycles32() {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 32; ++j) {
                const int pos = 16 * k + j % 16, phase = pos % 3;
                fixed[k][j] = static_cast<uint8_t>(bb::readCycleChar(phase, false));
                free[k][j] = phase == 1 ? 0 : 1;
                // Cycle i of the half: its low character at 3i, its high one at 3i + 2.
                const int i = j % 16, l = 3 * i - 16 * k, h = 3 * i + 2 - 16 * k;
                low[k][j] = static_cast<uint8_t>(l >= 0 && l < 16 ? l : 0x80);
                high[k][j] = static_cast<uint8_t>(h >= 0 && h < 16 ? h : 0x80);
            }
    }
};

const ReadCycles32 READ_CYCLES_32;

// The TDI bits of up to `most` blocks of thirty-two read cycles from p, four
// bytes a block into tdi; returns how many blocks were such cycles.
__attribute__((target("avx2"))) std::size_t readBlocks32(const char *p, std::size_t most, uint8_t *tdi) {
    const ReadCycles32 &r = READ_CYCLES_32;
    __m256i fixed[3], free[3], low[3], high[3];
    for (int j = 0; j < 3; ++j) {
        fixed[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.fixed[j]));
        free[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.free[j]));
        low[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.low[j]));
        high[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(r.high[j]));
    }
    const __m256i four = _mm256_set1_epi8(4);
    std::size_t k = 0;
    for (; k < most; ++k, p += 96) {
        __m256i ok = _mm256_set1_epi8(-1), lows = _mm256_setzero_si256(), highs = lows;
        for (int j = 0; j < 3; ++j) {
            const char *q = p + 16 * j;
            const __m256i x = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 48)), 1);
            ok = _mm256_and_si256(ok, _mm256_cmpeq_epi8(_mm256_andnot_si256(free[j], x), fixed[j]));
            lows = _mm256_or_si256(lows, _mm256_shuffle_epi8(x, low[j]));
            highs = _mm256_or_si256(highs, _mm256_shuffle_epi8(x, high[j]));
        }
        // The high character of each cycle carries the TDI of its low one.
        ok = _mm256_and_si256(ok, _mm256_cmpeq_epi8(_mm256_add_epi8(lows, four), highs));
        if (_mm256_movemask_epi8(ok) != -1) break;
        const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(lows, 7)));
        std::memcpy(tdi + 4 * k, &bits, 4);
    }
    return k;
}

#endif

// The answers to eight reads of TDO: the characters of a byte's bits.
struct AnswerTable {
    char chars[256][8];
    AnswerTable() {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) chars[b][i] = (b >> i) & 1 ? '1' : '0';
    }
};

const AnswerTable ANSWERS;

} // namespace

// A cycle is taken here only when the character after it lowers TCK again:
// the client's cycles end with TCK low, and that character then only sets
// TMS and TDI. A cycle cut off by the end of the batch goes character by
// character. Read cycles in a row go at once, by blocks of 32, 16 or 8.
std::size_t Decoder::fastCycles(std::string_view input, std::size_t at, std::string &answers) {
    const std::size_t n = input.size();
    const std::size_t most = n / 2 + 1;
    if (tdi_.size() < jtag::bytesFor(most)) {
        tdi_.resize(jtag::bytesFor(most));
        reads_.resize(jtag::bytesFor(most));
    }
    std::size_t bits = 0;
    bool allRead = true;
    std::size_t p = at;
    for (;;) {
#if defined(ZEL_AVX2_TARGET)
        if (cpuHasAvx2() && (bits & 7) == 0 && p + 96 < n) {
            // Each block is whole when the character after it lowers TCK:
            // inside the run, that is the next block's first.
            std::size_t k = readBlocks32(input.data() + p, (n - p - 1) / 96, tdi_.data() + bits / 8);
            if (k && !isLow(input[p + 96 * k])) --k;
            if (k) {
                std::memset(reads_.data() + bits / 8, 0xFF, 4 * k);
                bits += 32 * k;
                p += 96 * k;
            }
        }
#endif
#if defined(__SSE2__)
        if ((bits & 7) == 0 && p + 48 < n && isLow(input[p + 48])) {
            const int word = sixteenReadCycles(input.data() + p);
            if (word >= 0) {
                tdi_[bits / 8] = static_cast<uint8_t>(word);
                tdi_[bits / 8 + 1] = static_cast<uint8_t>(word >> 8);
                reads_[bits / 8] = reads_[bits / 8 + 1] = 0xFF;
                bits += 16;
                p += 48;
                continue;
            }
        }
#endif
        if ((bits & 7) == 0 && p + 24 < n && isLow(input[p + 24])) {
            const int byte = eightReadCycles(input.data() + p);
            if (byte >= 0) {
                tdi_[bits / 8] = static_cast<uint8_t>(byte);
                reads_[bits / 8] = 0xFF;
                bits += 8;
                p += 24;
                continue;
            }
        }
        const char low = input[p];
        std::size_t q = p + 1;
        const bool read = q < n && input[q] == bb::READ;
        if (read) ++q;
        if (q + 1 >= n || input[q] != low + 4 || !isLow(input[q + 1])) break;
        const bool tms = (low - '0') & 2, tdi = (low - '0') & 1;
        jtag::setBit(tdi_.data(), bits, tdi);
        jtag::setBit(reads_.data(), bits, read);
        allRead = allRead && read;
        ++bits;
        p = q + 1;
        if (tms) {
            runShift(bits, true, allRead, answers);
            bits = 0;
            allRead = true;
        }
    }
    if (bits) runShift(bits, false, allRead, answers);
    return p;
}

void Decoder::runShift(std::size_t bits, bool lastTms, bool allRead, std::string &answers) {
    tdo_.resize(jtag::bytesFor(bits));
    board_.shift(tdi_.data(), tdo_.data(), bits, lastTms);
    std::size_t k = 0;
    if (allRead) {
        // Every cycle read TDO: its bits are the answers, a byte at a time.
        const std::size_t whole = bits / 8;
        const std::size_t from = answers.size();
        answers.resize(from + 8 * whole);
        char *out = answers.data() + from;
        std::size_t b = 0;
#if defined(__SSE2__)
        // Sixteen at a time: each TDO byte spread over eight characters,
        // each character '0' less its bit's mask compared (0 or -1).
        const __m128i mask = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
        for (; b + 2 <= whole; b += 2) {
            __m128i x = _mm_cvtsi32_si128(tdo_[b] | tdo_[b + 1] << 8);
            x = _mm_unpacklo_epi8(x, x);
            x = _mm_unpacklo_epi16(x, x);
            x = _mm_unpacklo_epi32(x, x);
            x = _mm_cmpeq_epi8(_mm_and_si128(x, mask), mask);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * b), _mm_sub_epi8(_mm_set1_epi8('0'), x));
        }
#endif
        for (; b < whole; ++b) std::memcpy(out + 8 * b, ANSWERS.chars[tdo_[b]], 8);
        k = 8 * whole;
    }
    for (; k < bits; ++k)
        if (jtag::getBit(reads_.data(), k)) answers.push_back(jtag::getBit(tdo_.data(), k) ? '1' : '0');
}

bool Decoder::one(char c, std::string &answers) {
    if (bb::isWrite(c)) {
        const int v = c - '0';
        board_.setPin(Pin::Tms, v & 2);
        board_.setPin(Pin::Tdi, v & 1);
        board_.setPin(Pin::Tck, v & 4); // after TMS and TDI: a rising edge clocks them in
    } else if (bb::isReset(c)) {
        const int v = c - 'r';
        board_.setPin(Pin::Trst, !(v & 2)); // asserted is low
        board_.setPin(Pin::Srst, !(v & 1));
    } else if (bb::isSwdWrite(c)) {
        const int v = c - 'd';
        if (swdioDriven_) board_.setPin(Pin::Tms, v & 1);
        board_.setPin(Pin::Tck, v & 2);
    } else {
        switch (c) {
        case bb::READ: answers.push_back(board_.getPin(Pin::Tdo) ? '1' : '0'); break;
        case bb::QUIT: return false;
        case bb::BLINK_ON: light_ = true; break;
        case bb::BLINK_OFF: light_ = false; break;
        case bb::SWDIO_DRIVE: swdioDriven_ = true; break;
        case bb::SWDIO_RELEASE: swdioDriven_ = false; break;
        case bb::SWDIO_READ: answers.push_back(!swdioDriven_ || board_.getPin(Pin::Tms) ? '1' : '0'); break;
        case bb::SLEEP_MS: board_.wait(1000); break;
        case bb::SLEEP_US: board_.wait(1); break;
        case ' ': case '\t': case '\r': case '\n': break;
        default: ++unknown_; break;
        }
    }
    return true;
}

} // namespace zel::server
