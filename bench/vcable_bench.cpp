/* Shift speed of the virtual cable through the library alone (bytes in,
 * bytes out), on the three-device demo board, and the heap it needs beyond
 * the caller's bit buffers; chain detection on long chains; the speed of a
 * waveform trace. */
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <new>
#include <random>
#include <vector>

#include "HeapCount.h"
#include "ZelJtag.h"

// Heap in use and its peak: HeapCount.cpp counts every operator new and
// delete of the process (the library's containers included).
using heap::heapNow;
using heap::heapPeak;

namespace {

enum class Chain { Idcode, Bypass };

struct Board {
    uint32_t handle = 0;
    explicit Board(Chain chain, const std::vector<const char *> &options = {}) {
        ZelJtag_session_create(nullptr, 0, nullptr, &handle);
        ZelJtag_TargetInfo info;
        if (ZelJtag_target_open(handle, "virtual", nullptr, static_cast<int32_t>(options.size()),
                                const_cast<const char **>(options.data()), &info) != 0)
            handle = 0;
        // After the open every device has IDCODE selected (96 bits of DR);
        // all ones in the IRs selects BYPASS (3 bits).
        if (handle && chain == Chain::Bypass) {
            unsigned char ones[3] = {0xFF, 0xFF, 0xFF}, out[3];
            ZelJtag_tap_shiftChainIR(handle, 0, 1, nullptr, 18, ones, out, nullptr, nullptr);
        }
    }
    ~Board() { ZelJtag_session_destroy(handle); }
};

std::vector<unsigned char> randomBits(uint32_t bits) {
    std::vector<unsigned char> v((bits + 7) / 8);
    std::mt19937 rng(1);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

template <class Shift> void run(benchmark::State &state, Chain chain, Shift shift) {
    const uint32_t bits = static_cast<uint32_t>(state.range(0));
    Board board(chain);
    if (!board.handle) {
        state.SkipWithError("target open failed");
        return;
    }
    const std::vector<unsigned char> tdi = randomBits(bits);
    std::vector<unsigned char> tdo(tdi.size());
    const std::size_t base = heapNow.load();
    heapPeak = base;
    for (auto _ : state) {
        if (shift(board.handle, bits, tdi.data(), tdo.data()) != 0) {
            state.SkipWithError("shift failed");
            return;
        }
        benchmark::DoNotOptimize(tdo.data());
    }
    state.counters["bits/s"] = benchmark::Counter(static_cast<double>(bits) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["heapKiB"] = static_cast<double>(heapPeak.load() - base) / 1024.0;
}

uint32_t chainDr(uint32_t h, uint32_t bits, const unsigned char *tdi, unsigned char *tdo) {
    return ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, bits, tdi, tdo, nullptr, nullptr);
}
uint32_t chainIr(uint32_t h, uint32_t bits, const unsigned char *tdi, unsigned char *tdo) {
    return ZelJtag_tap_shiftChainIR(h, 0, 1, nullptr, bits, tdi, tdo, nullptr, nullptr);
}
uint32_t deviceDr(uint32_t h, uint32_t bits, const unsigned char *tdi, unsigned char *tdo) {
    return ZelJtag_tap_shiftDeviceDR(h, 1, 0, 1, nullptr, bits, tdi, tdo, nullptr, nullptr);
}

void ChainDR_Idcode(benchmark::State &s) { run(s, Chain::Idcode, chainDr); }
void ChainDR_Bypass(benchmark::State &s) { run(s, Chain::Bypass, chainDr); }
void ChainIR(benchmark::State &s) { run(s, Chain::Idcode, chainIr); }
void DeviceDR_Bypass(benchmark::State &s) { run(s, Chain::Bypass, deviceDr); }

// A DR shift of range(0) bits on a traced demo board: the VCD it adds to
// the file, per second of the call (which writes the trace out at its end).
// Each shift gets a board of its own, so that the file stays the size of one.
void TracedShift(benchmark::State &state) {
    const uint32_t bits = static_cast<uint32_t>(state.range(0));
    const std::string path = "/tmp/zeljtag-bench-" + std::to_string(getpid()) + ".vcd";
    const std::string option = "trace=" + path;
    const std::vector<unsigned char> tdi = randomBits(bits);
    std::vector<unsigned char> tdo(tdi.size());
    auto fileSize = [&path] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
    };
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Board board(Chain::Bypass, {option.c_str()});
            if (!board.handle) {
                state.SkipWithError("target open failed");
                break;
            }
            const double before = fileSize();
            state.ResumeTiming();
            if (chainDr(board.handle, bits, tdi.data(), tdo.data()) != 0) {
                state.SkipWithError("shift failed");
                break;
            }
            state.PauseTiming();
            bytes += fileSize() - before;
        }
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.counters["VCD_bytes/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
    state.counters["bits/s"] = benchmark::Counter(static_cast<double>(bits) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// Chain detection on a board of range(0) devices of every IR length from 2
// to 32, two in three with an IDCODE.
void Detect(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> options;
    for (int k = 0; k < n; ++k) {
        char text[40];
        if (k % 3)
            std::snprintf(text, sizeof text, "device=0x%08X:%d", 0x10000A25u + (unsigned(k) << 12), 2 + k % 31);
        else
            std::snprintf(text, sizeof text, "device=none:%d", 2 + k % 31);
        options.push_back(text);
    }
    std::vector<const char *> texts;
    for (const std::string &o : options) texts.push_back(o.c_str());
    uint32_t h = 0;
    ZelJtag_session_create(nullptr, 0, nullptr, &h);
    ZelJtag_TargetInfo info;
    uint32_t count = 0;
    if (ZelJtag_target_open(h, "virtual", nullptr, n, texts.data(), &info) != 0 ||
        ZelJtag_tap_getDeviceCount(h, &count) != 0 || count != static_cast<uint32_t>(n)) {
        state.SkipWithError("the open did not find the chain");
        ZelJtag_session_destroy(h);
        return;
    }
    for (auto _ : state)
        if (ZelJtag_tap_autodetectChain(h, 0) != 0) {
            state.SkipWithError("detection failed");
            break;
        }
    ZelJtag_session_destroy(h);
}

} // namespace

BENCHMARK(Detect)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

// 10 million bits is the target; the other counts show time linear in them.
BENCHMARK(ChainDR_Idcode)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainDR_Bypass)->Arg(1000000)->Arg(10000000)->Arg(100000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainIR)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(DeviceDR_Bypass)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(TracedShift)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
