/*
 * What the emulator counts, for tests and benchmarks that look at the
 * traffic: they find zel_ftdi_emu_get_stats with dlsym once the emulator is
 * loaded as libusb-1.0.so.0.
 */
#ifndef ZEL_FTDIEMU_STATS_H
#define ZEL_FTDIEMU_STATS_H

#include <cstdint>

extern "C" {

struct zel_ftdi_emu_stats {
    uint64_t outTransfers = 0, inTransfers = 0, controlTransfers = 0;
    uint64_t bytesOut = 0, bytesIn = 0; // data bytes, the status bytes not counted
    uint64_t sendImmediates = 0;        // 0x87 commands run, on the device now plugged in
    // Channel A's GPIO as the host set them (0x80, 0x82): bits 0-7 the low
    // byte, 8-15 the high one.
    uint16_t value = 0, direction = 0;
};

typedef void (*zel_ftdi_emu_get_stats_fn)(struct zel_ftdi_emu_stats *);
}

#endif
