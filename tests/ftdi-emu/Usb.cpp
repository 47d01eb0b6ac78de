/*
 * libusb-1.0 as the hosts of an FT2232H see it, with one emulated FT2232H
 * plugged in: the functions OpenOCD's ftdi driver, libftdi1 and
 * openFPGALoader call (and the libraries they load: libjaylink, and the
 * hidapi over libusb of newer openFPGALoader builds), built as
 * libusb-1.0.so.0 for tests to put first on LD_LIBRARY_PATH. Nothing here
 * touches real USB.
 *
 * Settings come from the environment when the device is opened while no
 * handle to it is open (as an adapter plugged in again):
 *   ZELJTAG_FTDI_EMU_BOARD  board options of the board on the wires, as
 *                           `target open` of "virtual" takes them, separated
 *                           by spaces (the demo board when empty)
 *   ZELJTAG_FTDI_EMU        "key=value" words: serial=TEXT (the serial
 *                           number, ZEL00001 by default), channel=A|B (the
 *                           channel the board is wired to, A by default),
 *                           trst=BIT srst=BIT (the GPIO bits, 0-15, that
 *                           drive the board's resets), unplug_after=BYTES
 *                           (the device goes away once it has taken that
 *                           many bytes of commands), reject=0xNN (an opcode
 *                           the MPSSE answers as unknown), chip=2232D (an
 *                           FT2232D, bcdDevice 0x0500, 6 MHz at most, in
 *                           place of the FT2232H)
 *
 * Transfers run when the host handles events or makes a synchronous
 * transfer, in the order submitted: an OUT transfer feeds the channel's
 * MPSSE as far as its reply buffer has room; an IN transfer takes the
 * replies in 512-byte packets, each led by the two status bytes. Replies go
 * out once released by SEND_IMMEDIATE or a packet's worth is queued; else,
 * as on the chip, when the latency timer runs out (a status-only packet
 * when there is nothing to send).
 */
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftdi-emu/Mpsse.h"
#include "ftdi-emu/Stats.h"
#include "sim/BoardOptions.h"
#include "sim/DemoBoard.h"

#define EMU_EXPORT extern "C" __attribute__((visibility("default")))

struct libusb_context {
    int unused = 0;
};
struct libusb_device {
    int refs = 1;
};
struct libusb_device_handle {
    libusb_device *device = nullptr;
};

namespace zel::ftdiemu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t VID = 0x0403, PID = 0x6010, BCD_2232H = 0x0700, BCD_2232D = 0x0500;
constexpr uint8_t MODEM_STATUS = 0x32, LINE_STATUS = 0x60;

struct Channel {
    std::unique_ptr<Mpsse> mpsse;
    bool mpsseMode = false;
    int latencyMs = 16;
    Clock::time_point lastPacket = Clock::now();
};

struct Chip {
    std::unique_ptr<sim::Board> board;
    Channel channels[2];
    std::string serial = "ZEL00001";
    uint16_t bcdDevice = BCD_2232H;
    uint64_t unplugAfter = UINT64_MAX;
    uint64_t taken = 0;
    bool gone = false;
};

std::recursive_mutex lock;
libusb_device device;
std::unique_ptr<Chip> chip;
int openHandles = 0;
std::deque<libusb_transfer *> pending;
std::vector<libusb_transfer *> cancelled;
zel_ftdi_emu_stats stats;

std::vector<std::string> words(const char *text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

[[noreturn]] void badSetting(const std::string &what) {
    std::fprintf(stderr, "ftdi-emu: %s\n", what.c_str());
    std::exit(2);
}

// A settings error is a broken test setup: it stops the process, saying why.
std::unique_ptr<Chip> plugIn() {
    auto c = std::make_unique<Chip>();
    Wiring wiring;
    int boardChannel = 0;
    for (const std::string &w : words(std::getenv("ZELJTAG_FTDI_EMU"))) {
        const auto eq = w.find('=');
        const std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
        char *end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 0);
        const bool isNumber = !value.empty() && *end == '\0';
        if (key == "serial") c->serial = value;
        else if (key == "channel" && (value == "A" || value == "B")) boardChannel = value == "A" ? 0 : 1;
        else if (key == "trst" && isNumber && number < 16) wiring.trstBit = static_cast<int>(number);
        else if (key == "srst" && isNumber && number < 16) wiring.srstBit = static_cast<int>(number);
        else if (key == "unplug_after" && isNumber) c->unplugAfter = number;
        else if (key == "reject" && isNumber && number < 256) wiring.rejected = static_cast<int>(number);
        else if (key == "chip" && (value == "2232D" || value == "2232H")) wiring.highSpeed = value == "2232H";
        else badSetting("ZELJTAG_FTDI_EMU: cannot use '" + w + "'");
    }
    const std::vector<std::string> boardWords = words(std::getenv("ZELJTAG_FTDI_EMU_BOARD"));
    std::vector<const char *> texts;
    for (const std::string &w : boardWords) texts.push_back(w.c_str());
    try {
        const sim::BoardConfig config = sim::parseBoardOptions(static_cast<int32_t>(texts.size()), texts.data());
        c->board = std::make_unique<sim::Board>(config.devices, config.powered, config.kHz, config.wiring);
    } catch (const std::exception &e) {
        badSetting(std::string("ZELJTAG_FTDI_EMU_BOARD: ") + e.what());
    }
    c->bcdDevice = wiring.highSpeed ? BCD_2232H : BCD_2232D;
    for (int k = 0; k < 2; ++k)
        c->channels[k].mpsse = std::make_unique<Mpsse>(k == boardChannel ? c->board.get() : nullptr, wiring);
    return c;
}

// Endpoint or wIndex to channel: 0 (A) or 1 (B), -1 for neither.
int channelOfEndpoint(unsigned char ep) {
    switch (ep) {
    case 0x02: case 0x81: return 0;
    case 0x04: case 0x83: return 1;
    default: return -1;
    }
}

const libusb_device_descriptor DEVICE_DESCRIPTOR = {
    LIBUSB_DT_DEVICE_SIZE, LIBUSB_DT_DEVICE, 0x0200, 0, 0, 0, 64, VID, PID, BCD_2232H, 1, 2, 3, 1};

// The descriptors of a high-speed chip (512-byte packets) and of a
// full-speed one, the FT2232D (64).
struct Descriptors {
    libusb_endpoint_descriptor endpoints[2][2];
    libusb_interface_descriptor interfaces[2];
    libusb_interface interface[2];
    libusb_config_descriptor config;

    explicit Descriptors(uint16_t packet) {
        const unsigned char addresses[2][2] = {{0x81, 0x02}, {0x83, 0x04}};
        for (int k = 0; k < 2; ++k) {
            for (int e = 0; e < 2; ++e)
                endpoints[k][e] = {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, addresses[k][e],
                                   LIBUSB_TRANSFER_TYPE_BULK, packet, 0, 0, 0, nullptr, 0};
            interfaces[k] = {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, static_cast<uint8_t>(k), 0, 2, 0xFF, 0xFF,
                             0xFF, 2, endpoints[k], nullptr, 0};
            interface[k] = {&interfaces[k], 1};
        }
        config = {LIBUSB_DT_CONFIG_SIZE, LIBUSB_DT_CONFIG, 55, 2, 1, 0, 0x80, 75, interface, nullptr, 0};
    }
};
const Descriptors HIGH_SPEED(512), FULL_SPEED(64);

// Whether the device is an H chip: as plugged in, or before it is opened,
// as the environment says now.
bool highSpeedNow() {
    if (chip) return chip->bcdDevice == BCD_2232H;
    const char *settings = std::getenv("ZELJTAG_FTDI_EMU");
    return !(settings && std::strstr(settings, "chip=2232D"));
}

bool ours(libusb_device_handle *h) { return h && h->device == &device && chip; }

// What the channel may send now: what SEND_IMMEDIATE released, or whole
// packets' worth, or all of it once the latency timer has run out.
std::size_t sendable(Channel &ch, bool latencyOver, std::size_t packet) {
    const std::size_t q = ch.mpsse->queued();
    if (latencyOver) return q;
    const std::size_t whole = q / (packet - 2) * (packet - 2);
    return std::max(ch.mpsse->released(), whole);
}

bool latencyOver(const Channel &ch) {
    return Clock::now() - ch.lastPacket >= std::chrono::milliseconds(std::max(1, ch.latencyMs));
}

// Makes what progress a transfer can; true when it is finished (status set).
bool advance(libusb_transfer *t) {
    if (!ours(t->dev_handle) || chip->gone) {
        t->status = LIBUSB_TRANSFER_NO_DEVICE;
        return true;
    }
    const int k = channelOfEndpoint(t->endpoint);
    if (k < 0) {
        t->status = LIBUSB_TRANSFER_STALL;
        return true;
    }
    Channel &ch = chip->channels[k];
    if (!(t->endpoint & 0x80)) {
        const auto *data = t->buffer + t->actual_length;
        std::size_t n = static_cast<std::size_t>(t->length - t->actual_length);
        if (chip->taken + n > chip->unplugAfter) n = static_cast<std::size_t>(chip->unplugAfter - chip->taken);
        const std::size_t took = ch.mpsseMode ? ch.mpsse->feed(data, n) : n;
        chip->taken += took;
        stats.bytesOut += took;
        t->actual_length += static_cast<int>(took);
        if (chip->taken >= chip->unplugAfter && t->actual_length < t->length) {
            chip->gone = true;
            t->status = LIBUSB_TRANSFER_NO_DEVICE;
            return true;
        }
        if (t->actual_length < t->length) return false;
        ++stats.outTransfers;
        t->status = LIBUSB_TRANSFER_COMPLETED;
        return true;
    }
    const std::size_t packet = chip->bcdDevice == BCD_2232H ? 512 : 64;
    const bool over = latencyOver(ch);
    std::size_t data = sendable(ch, over, packet);
    if (data == 0 && !over) return false;
    int packets = 0;
    while (t->length - t->actual_length >= 2 && (packets == 0 || data > 0)) {
        unsigned char *p = t->buffer + t->actual_length;
        p[0] = MODEM_STATUS;
        p[1] = LINE_STATUS;
        const std::size_t room = std::min<std::size_t>(packet, static_cast<std::size_t>(t->length - t->actual_length));
        const std::size_t n = ch.mpsse->take(p + 2, std::min(room - 2, data));
        data -= n;
        t->actual_length += static_cast<int>(n + 2);
        stats.bytesIn += n;
        ++packets;
        if (n + 2 < packet) break; // a short packet ends the transfer
    }
    ch.lastPacket = Clock::now();
    ++stats.inTransfers;
    t->status = LIBUSB_TRANSFER_COMPLETED;
    return true;
}

bool expired(const libusb_transfer *t, Clock::time_point submitted) {
    return t->timeout && Clock::now() - submitted >= std::chrono::milliseconds(t->timeout);
}

std::vector<std::pair<libusb_transfer *, Clock::time_point>> submittedAt;

Clock::time_point whenSubmitted(libusb_transfer *t) {
    for (auto &s : submittedAt)
        if (s.first == t) return s.second;
    return Clock::now();
}

void forget(libusb_transfer *t) {
    submittedAt.erase(std::remove_if(submittedAt.begin(), submittedAt.end(), [t](auto &s) { return s.first == t; }),
                      submittedAt.end());
}

void finish(libusb_transfer *t) {
    forget(t);
    const bool freeIt = t->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
    if (t->callback) t->callback(t);
    if (freeIt) libusb_free_transfer(t);
}

// Runs the submitted transfers until none can move; true if one finished.
bool pump() {
    bool any = false;
    for (bool moved = true; moved;) {
        moved = false;
        while (!cancelled.empty()) {
            libusb_transfer *t = cancelled.front();
            cancelled.erase(cancelled.begin());
            t->status = LIBUSB_TRANSFER_CANCELLED;
            finish(t);
            moved = any = true;
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            libusb_transfer *t = pending[i];
            const int before = t->actual_length;
            bool done = advance(t);
            if (!done && expired(t, whenSubmitted(t))) {
                t->status = LIBUSB_TRANSFER_TIMED_OUT;
                done = true;
            }
            if (t->actual_length != before) moved = true;
            if (!done) continue;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            finish(t); // may submit more
            moved = any = true;
            break;
        }
    }
    return any;
}

// Waits (never longer than `most`) for the next thing that can happen:
// a latency timer or a transfer's timeout running out.
void idle(std::chrono::microseconds most) {
    if (most.count() <= 0) return;
    lock.unlock();
    std::this_thread::sleep_for(std::min(most, std::chrono::microseconds(500)));
    lock.lock();
}

int errorOf(libusb_transfer_status s) {
    switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
    }
}

int handleEvents(const timeval *tv, int *completed) {
    std::lock_guard<std::recursive_mutex> g(lock);
    const auto limit = tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
                          : std::chrono::microseconds(60000000);
    const auto until = Clock::now() + limit;
    for (;;) {
        if (pump() || (completed && *completed) || pending.empty()) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        if (left.count() <= 0) return 0;
        idle(left);
    }
}

} // namespace
} // namespace zel::ftdiemu

using namespace zel::ftdiemu;

EMU_EXPORT void zel_ftdi_emu_get_stats(zel_ftdi_emu_stats *out) {
    std::lock_guard<std::recursive_mutex> g(lock);
    *out = stats;
    if (!chip) return;
    for (const Channel &ch : chip->channels) out->sendImmediates += ch.mpsse->sendImmediates();
    out->value = chip->channels[0].mpsse->value();
    out->direction = chip->channels[0].mpsse->direction();
}

EMU_EXPORT int libusb_init(libusb_context **ctx) {
    if (ctx) *ctx = new libusb_context;
    return LIBUSB_SUCCESS;
}

EMU_EXPORT void libusb_exit(libusb_context *ctx) { delete ctx; }

EMU_EXPORT ssize_t libusb_get_device_list(libusb_context *, libusb_device ***list) {
    auto **l = static_cast<libusb_device **>(std::calloc(2, sizeof(libusb_device *)));
    if (!l) return LIBUSB_ERROR_NO_MEM;
    l[0] = &device;
    *list = l;
    return 1;
}

EMU_EXPORT void libusb_free_device_list(libusb_device **list, int) { std::free(list); }
EMU_EXPORT libusb_device *libusb_ref_device(libusb_device *dev) { return dev; }
EMU_EXPORT void libusb_unref_device(libusb_device *) {}

EMU_EXPORT int libusb_get_device_descriptor(libusb_device *, libusb_device_descriptor *desc) {
    std::lock_guard<std::recursive_mutex> g(lock);
    *desc = DEVICE_DESCRIPTOR;
    desc->bcdDevice = highSpeedNow() ? BCD_2232H : BCD_2232D;
    return LIBUSB_SUCCESS;
}

EMU_EXPORT int libusb_get_config_descriptor(libusb_device *, uint8_t index, libusb_config_descriptor **config) {
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    std::lock_guard<std::recursive_mutex> g(lock);
    *config = new libusb_config_descriptor(highSpeedNow() ? HIGH_SPEED.config : FULL_SPEED.config);
    return LIBUSB_SUCCESS;
}

EMU_EXPORT int libusb_get_active_config_descriptor(libusb_device *dev, libusb_config_descriptor **config) {
    return libusb_get_config_descriptor(dev, 0, config);
}

EMU_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor *config) { delete config; }
EMU_EXPORT uint8_t libusb_get_bus_number(libusb_device *) { return 1; }
EMU_EXPORT uint8_t libusb_get_device_address(libusb_device *) { return 2; }

EMU_EXPORT int libusb_get_port_numbers(libusb_device *, uint8_t *ports, int length) {
    if (length < 1) return LIBUSB_ERROR_OVERFLOW;
    ports[0] = 1;
    return 1;
}

EMU_EXPORT libusb_device *libusb_get_device(libusb_device_handle *h) { return h->device; }

EMU_EXPORT int libusb_open(libusb_device *dev, libusb_device_handle **handle) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (dev != &device) return LIBUSB_ERROR_NO_DEVICE;
    if (openHandles == 0) chip = plugIn();
    ++openHandles;
    *handle = new libusb_device_handle{dev};
    return LIBUSB_SUCCESS;
}

EMU_EXPORT libusb_device_handle *libusb_open_device_with_vid_pid(libusb_context *, uint16_t vid, uint16_t pid) {
    libusb_device_handle *h = nullptr;
    if (vid != VID || pid != PID || libusb_open(&device, &h) != LIBUSB_SUCCESS) return nullptr;
    return h;
}

EMU_EXPORT void libusb_close(libusb_device_handle *h) {
    if (!h) return;
    std::lock_guard<std::recursive_mutex> g(lock);
    // Transfers still in flight on the handle end, as libusb ends them.
    for (std::size_t i = 0; i < pending.size();) {
        if (pending[i]->dev_handle == h) {
            libusb_transfer *t = pending[i];
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            t->status = LIBUSB_TRANSFER_CANCELLED;
            finish(t);
        } else {
            ++i;
        }
    }
    delete h;
    if (--openHandles == 0) chip.reset();
}

EMU_EXPORT int libusb_get_configuration(libusb_device_handle *, int *config) {
    *config = 1;
    return LIBUSB_SUCCESS;
}

EMU_EXPORT int libusb_set_configuration(libusb_device_handle *, int config) {
    return config == 1 || config == -1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

EMU_EXPORT int libusb_claim_interface(libusb_device_handle *h, int n) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!ours(h) || chip->gone) return LIBUSB_ERROR_NO_DEVICE;
    return n == 0 || n == 1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

EMU_EXPORT int libusb_release_interface(libusb_device_handle *h, int n) { return libusb_claim_interface(h, n); }
EMU_EXPORT int libusb_set_interface_alt_setting(libusb_device_handle *, int, int alt) {
    return alt == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}
// No kernel driver holds an emulated device.
EMU_EXPORT int libusb_detach_kernel_driver(libusb_device_handle *, int) { return LIBUSB_ERROR_NOT_FOUND; }
EMU_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle *, int) { return LIBUSB_SUCCESS; }
EMU_EXPORT int libusb_kernel_driver_active(libusb_device_handle *, int) { return 0; }
EMU_EXPORT int libusb_attach_kernel_driver(libusb_device_handle *, int) { return LIBUSB_ERROR_NOT_FOUND; }
// A file descriptor of a device the system opened is none of this one.
EMU_EXPORT int libusb_wrap_sys_device(libusb_context *, intptr_t, libusb_device_handle **) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
EMU_EXPORT int libusb_reset_device(libusb_device_handle *h) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return ours(h) && !chip->gone ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}
EMU_EXPORT int libusb_clear_halt(libusb_device_handle *h, unsigned char) { return libusb_reset_device(h); }

EMU_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle *h, uint8_t index, unsigned char *data,
                                                  int length) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!ours(h) || chip->gone) return LIBUSB_ERROR_NO_DEVICE;
    std::string text;
    switch (index) {
    case 1: text = "FTDI"; break;
    case 2: text = "Dual RS232-HS"; break;
    case 3: text = chip->serial; break;
    default: return LIBUSB_ERROR_PIPE;
    }
    if (length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(data, text.data(), n);
    data[n] = 0;
    return static_cast<int>(n);
}

EMU_EXPORT int libusb_control_transfer(libusb_device_handle *h, uint8_t type, uint8_t request, uint16_t value,
                                       uint16_t index, unsigned char *data, uint16_t length, unsigned int) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!ours(h) || chip->gone) return LIBUSB_ERROR_NO_DEVICE;
    ++stats.controlTransfers;
    // wIndex is the channel, 1 = A; libftdi sends 0 for A in some requests
    // to older chips, which take it as A.
    const int k = std::max(1, index & 0xFF) - 1;
    if ((type != 0x40 && type != 0xC0) || k < 0 || k > 1) return LIBUSB_ERROR_PIPE;
    Channel &ch = chip->channels[k];
    const bool in = type == 0xC0;
    auto answer = [&](std::initializer_list<uint8_t> bytes) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), length);
        std::copy_n(bytes.begin(), n, data);
        return static_cast<int>(n);
    };
    switch (request) {
    case 0x00: // reset, purge
        if (in) break;
        if (value == 0) {
            ch.mpsse->dropReplies();
        } else if (value == 1 || value == 2) {
            ch.mpsse->dropReplies();
        } else {
            break;
        }
        return 0;
    case 0x01: case 0x02: case 0x03: case 0x04: // modem control, flow control, baud rate, data format
        return in ? LIBUSB_ERROR_PIPE : 0;
    case 0x05: return in ? answer({MODEM_STATUS, LINE_STATUS}) : LIBUSB_ERROR_PIPE;
    case 0x09:
        if (in) break;
        ch.latencyMs = value & 0xFF;
        return 0;
    case 0x0A: return in ? answer({static_cast<uint8_t>(ch.latencyMs)}) : LIBUSB_ERROR_PIPE;
    case 0x0B: {
        if (in) break;
        const int mode = value >> 8;
        ch.mpsseMode = mode == 0x02;
        ch.mpsse->reset();
        return 0;
    }
    case 0x0C: return in ? answer({ch.mpsse->readLow()}) : LIBUSB_ERROR_PIPE;
    case 0x90: return in ? answer({0xFF, 0xFF}) : LIBUSB_ERROR_PIPE; // a blank EEPROM
    default: break;
    }
    return LIBUSB_ERROR_PIPE;
}

EMU_EXPORT libusb_transfer *libusb_alloc_transfer(int isoPackets) {
    const std::size_t size =
        sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * static_cast<std::size_t>(std::max(0, isoPackets));
    auto *t = static_cast<libusb_transfer *>(std::calloc(1, size));
    if (t) t->num_iso_packets = isoPackets;
    return t;
}

EMU_EXPORT void libusb_free_transfer(libusb_transfer *t) {
    if (!t) return;
    if (t->flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(t->buffer);
    std::free(t);
}

EMU_EXPORT int libusb_submit_transfer(libusb_transfer *t) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!ours(t->dev_handle) || chip->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (t->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
    if (std::find(pending.begin(), pending.end(), t) != pending.end()) return LIBUSB_ERROR_BUSY;
    t->actual_length = 0;
    pending.push_back(t);
    submittedAt.emplace_back(t, Clock::now());
    return LIBUSB_SUCCESS;
}

EMU_EXPORT int libusb_cancel_transfer(libusb_transfer *t) {
    std::lock_guard<std::recursive_mutex> g(lock);
    const auto it = std::find(pending.begin(), pending.end(), t);
    if (it == pending.end()) return LIBUSB_ERROR_NOT_FOUND;
    pending.erase(it);
    cancelled.push_back(t);
    return LIBUSB_SUCCESS;
}

EMU_EXPORT int libusb_handle_events_timeout_completed(libusb_context *, struct timeval *tv, int *completed) {
    return handleEvents(tv, completed);
}
EMU_EXPORT int libusb_handle_events_timeout(libusb_context *, struct timeval *tv) { return handleEvents(tv, nullptr); }
EMU_EXPORT int libusb_handle_events_completed(libusb_context *, int *completed) {
    return handleEvents(nullptr, completed);
}
EMU_EXPORT int libusb_handle_events(libusb_context *) { return handleEvents(nullptr, nullptr); }

EMU_EXPORT int libusb_bulk_transfer(libusb_device_handle *h, unsigned char endpoint, unsigned char *data, int length,
                                    int *transferred, unsigned int timeout) {
    std::lock_guard<std::recursive_mutex> g(lock);
    libusb_transfer t{};
    t.dev_handle = h;
    t.endpoint = endpoint;
    t.type = LIBUSB_TRANSFER_TYPE_BULK;
    t.timeout = timeout;
    t.length = length;
    t.buffer = data;
    int done = 0;
    t.user_data = &done;
    t.callback = [](libusb_transfer *x) { *static_cast<int *>(x->user_data) = 1; };
    const int r = libusb_submit_transfer(&t);
    if (r != LIBUSB_SUCCESS) return r;
    while (!done) {
        pump();
        if (!done) idle(std::chrono::microseconds(500));
    }
    if (transferred) *transferred = t.actual_length;
    return errorOf(t.status);
}

// The FT2232H has bulk endpoints only.
EMU_EXPORT int libusb_interrupt_transfer(libusb_device_handle *, unsigned char, unsigned char *, int, int *transferred,
                                         unsigned int) {
    if (transferred) *transferred = 0;
    return LIBUSB_ERROR_NOT_FOUND;
}

EMU_EXPORT const char *libusb_error_name(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    default: return "LIBUSB_ERROR_OTHER";
    }
}

EMU_EXPORT const char *libusb_strerror(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    default: return libusb_error_name(code);
    }
}
