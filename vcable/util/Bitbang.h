/*
 * The characters of OpenOCD's remote_bitbang protocol, as both our client
 * and our server speak it. One character a request; 'R' (TDO) and 'c'
 * (SWDIO) are answered with the character '0' or '1'.
 *   '0'-'7'  set TCK, TMS, TDI: '0' + (tck << 2 | tms << 1 | tdi)
 *   'R'      read TDO                'Q'      quit: the client is done
 *   'r'-'u'  resets: 'r' + (trst << 1 | srst), 1 asserting that reset
 *   'B' 'b'  the activity light on, off
 *   'O' 'o'  SWDIO (on TMS) driven by the host, released
 *   'c'      read SWDIO
 *   'd'-'g'  SWD write: 'd' + (swclk << 1 | swdio)
 *   'Z' 'z'  sleep 1 ms, 1 us (newer clients, when asked to)
 */
#ifndef ZEL_UTIL_BITBANG_H
#define ZEL_UTIL_BITBANG_H

namespace zel::bitbang {

/* The TCP port our server listens on and our client connects to unless
 * told otherwise. */
constexpr unsigned DEFAULT_PORT = 44853;

constexpr char READ = 'R';
constexpr char QUIT = 'Q';
constexpr char BLINK_ON = 'B', BLINK_OFF = 'b';
constexpr char SWDIO_DRIVE = 'O', SWDIO_RELEASE = 'o', SWDIO_READ = 'c';
constexpr char SLEEP_MS = 'Z', SLEEP_US = 'z';

inline char write(bool tck, bool tms, bool tdi) { return static_cast<char>('0' + (tck << 2 | tms << 1 | tdi)); }
inline bool isWrite(char c) { return c >= '0' && c <= '7'; }

inline char reset(bool trstAsserted, bool srstAsserted) {
    return static_cast<char>('r' + (trstAsserted << 1 | srstAsserted));
}
inline bool isReset(char c) { return c >= 'r' && c <= 'u'; }

inline bool isSwdWrite(char c) { return c >= 'd' && c <= 'g'; }

/* Character `phase` (0 to 2) of a TCK cycle with TMS 0 that reads TDO, as
 * our client sends it: TMS and TDI with TCK low, the read, then TCK high. */
inline char readCycleChar(int phase, bool tdi) {
    return phase == 0 ? write(false, false, tdi) : phase == 1 ? READ : write(true, false, tdi);
}

/* The characters of eight TCK cycles with TMS 0 and TDI from the bits of a
 * byte, bit 0 first, as our client sends them: each cycle TMS and TDI with
 * TCK low, a TDO read if wanted, then TCK high. read[b] holds 24 characters,
 * plain[b] (no reads) 16. */
struct EightCycles {
    char read[256][24];
    char plain[256][16];
    EightCycles() {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) {
                const bool tdi = (b >> i) & 1;
                for (int phase = 0; phase < 3; ++phase) read[b][3 * i + phase] = readCycleChar(phase, tdi);
                plain[b][2 * i] = write(false, false, tdi);
                plain[b][2 * i + 1] = write(true, false, tdi);
            }
    }
};

inline const EightCycles &eightCycles() {
    static const EightCycles table;
    return table;
}

} // namespace zel::bitbang

#endif
