/* The extension's cost over the library: per-command times of the common
 * subcommands through Tcl, a 32-bit shift through Tcl against the same
 * library call made directly, and a long shift end to end from hex text to
 * hex text with the heap it needs above its input string. */
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OpenOcd.h"
#include "ZelJtag.h"
#include "zeltcl/ZelTcl_Globals.h"

// Every allocation of the process (Tcl's, the extension's, the library's)
// goes through these, so that the heap in use and its peak can be read.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {
std::atomic<long long> heapNow{0}, heapPeak{0};
// Counting costs a little per allocation: it is on only where memory is
// measured, so that the timings elsewhere are not inflated by it.
std::atomic<bool> counting{false};

void counted(void *p) {
    if (!p || !counting) return;
    const long long now = heapNow += static_cast<long long>(malloc_usable_size(p));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}
void uncounted(void *p) {
    if (p && counting) heapNow -= static_cast<long long>(malloc_usable_size(p));
}
} // namespace

extern "C" {
void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    counted(p);
    return p;
}
void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    counted(p);
    return p;
}
void *realloc(void *old, size_t n) {
    uncounted(old);
    void *p = __libc_realloc(old, n);
    if (p) counted(p);
    else if (old && n) counted(old); // failed: the old block stays
    return p;
}
void free(void *p) {
    uncounted(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t n) {
    void *p = __libc_memalign(alignment, n);
    counted(p);
    return p;
}
void *aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void **out, size_t alignment, size_t n) {
    *out = memalign(alignment, n);
    return *out ? 0 : 12; // ENOMEM
}
}

namespace {

// One interpreter with the extension loaded and the demo board open, its
// devices in BYPASS.
struct Fixture {
    Tcl_Interp *interp = nullptr;
    std::string handle;
    uint32_t number = 0;

    Fixture() {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        Zeljtagtcl_Init(interp);
        eval("set h [::lumenhawk::zeljtag_session create 0]");
        handle = Tcl_GetStringResult(interp);
        number = static_cast<uint32_t>(std::stoul(handle.substr(9)));
        eval("::lumenhawk::zeljtag_target open $h virtual 0");
        eval("::lumenhawk::zeljtag_tap autodetect_chain $h 0");
        eval("::lumenhawk::zeljtag_tap shift_chain_ir $h 0 1 0 18 3FFFF"); // every device in BYPASS
    }
    bool eval(const std::string &script) {
        if (Tcl_EvalEx(interp, script.c_str(), -1, 0) == TCL_OK) return true;
        std::fprintf(stderr, "%s: %s\n", script.c_str(), Tcl_GetStringResult(interp));
        return false;
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The words of a command, made once, as a script would pass them.
struct Command {
    std::vector<Tcl_Obj *> objv;
    explicit Command(const std::string &words) {
        Fixture &f = fixture();
        Tcl_Obj *list = Tcl_NewStringObj(words.c_str(), -1);
        Tcl_IncrRefCount(list);
        Tcl_Size n = 0;
        Tcl_Obj **elements = nullptr;
        Tcl_ListObjGetElements(nullptr, list, &n, &elements);
        for (int i = 0; i < n; ++i) {
            std::string w = Tcl_GetString(elements[i]);
            if (w == "$h") w = f.handle;
            Tcl_Obj *o = Tcl_NewStringObj(w.c_str(), static_cast<int>(w.size()));
            Tcl_IncrRefCount(o);
            objv.push_back(o);
        }
        Tcl_DecrRefCount(list);
    }
    ~Command() {
        for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    }
    int run() { return Tcl_EvalObjv(fixture().interp, static_cast<int>(objv.size()), objv.data(), 0); }
};

// Hex text of `bits` bits, every digit in turn.
std::string hexText(long long bits) {
    std::string hex(static_cast<std::size_t>((bits + 7) / 8 * 2), '0');
    for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789ABCDEF"[(i * 7 + 3) % 16];
    return hex;
}

const char *const COMMANDS[] = {
    "::lumenhawk::zeljtag_tap get_device_count $h",
    "::lumenhawk::zeljtag_tap get_device_idcode $h 1",
    "::lumenhawk::zeljtag_tap get_irlength $h 2",
    "::lumenhawk::zeljtag_tap get_bypass_cmd $h 0",
    "::lumenhawk::zeljtag_tap navigate $h 1 0 0",
    "::lumenhawk::zeljtag_tap shift_chain_ir $h 0 1 0 18 3FFFF",
    "::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 32 12345678",
    "::lumenhawk::zeljtag_tap shift_device_dr $h 1 0 1 0 32 0",
    "::lumenhawk::zeljtag_target get_option $h state 64",
    "::lumenhawk::zeljtag_target get_info $h",
    "::lumenhawk::zeljtag_target is_connected $h",
    "::lumenhawk::zeljtag_db lookup_device $h 0x26F60A25",
    "::lumenhawk::zeljtag_file is_file_output $h",
};

void BM_Command(benchmark::State &state) {
    const std::string words = COMMANDS[state.range(0)];
    Command cmd(words);
    state.SetLabel(words.substr(words.find("zeljtag_") + 8, words.find(" $h") - words.find("zeljtag_") - 8));
    for (auto _ : state)
        if (cmd.run() != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(fixture().interp));
            break;
        }
}
BENCHMARK(BM_Command)->DenseRange(0, sizeof(COMMANDS) / sizeof(COMMANDS[0]) - 1);

// A 32-bit DR shift through Tcl (arguments parsed, hex fitted and
// converted both ways, result made) ...
void BM_Shift32_Tcl(benchmark::State &state) {
    Command cmd("::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 32 12345678");
    for (auto _ : state) cmd.run();
}
BENCHMARK(BM_Shift32_Tcl);

// ... and the same library call made directly.
void BM_Shift32_Direct(benchmark::State &state) {
    const uint32_t h = fixture().number;
    const unsigned char tdi[4] = {0x78, 0x56, 0x34, 0x12};
    unsigned char tdo[4];
    for (auto _ : state) {
        ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, 32, tdi, tdo, nullptr, nullptr);
        benchmark::DoNotOptimize(tdo);
    }
}
BENCHMARK(BM_Shift32_Direct);

// The same shift as a script makes it, in a byte-compiled loop, per shift:
// the figure set beside OpenOCD's drscan in its own loop (BM_OpenOcdDrscan).
void BM_Shift32_TclLoop(benchmark::State &state) {
    constexpr int PER_CALL = 1000;
    Fixture &f = fixture();
    f.eval("proc ::shift32Loop {h n} {\n"
           "    for {set i 0} {$i < $n} {incr i} { ::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 32 12345678 }\n"
           "}");
    Command cmd("::shift32Loop $h " + std::to_string(PER_CALL));
    for (auto _ : state)
        if (cmd.run() != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(f.interp));
            break;
        }
    state.SetItemsProcessed(state.iterations() * PER_CALL); // shifts per second
}
BENCHMARK(BM_Shift32_TclLoop)->Unit(benchmark::kMillisecond);

// OpenOCD 0.12's drscan of 32 bits in a loop of its Jim interpreter, on its
// dummy adapter with one TAP of IR length 4, timed inside OpenOCD; the
// counter is the best of the runs, as a busy machine only ever slows one.
// The TAP gets a non-BYPASS instruction first: OpenOCD's drscan of a TAP it
// holds in BYPASS fails an assertion.
void BM_OpenOcdDrscan(benchmark::State &state) {
    constexpr long SHIFTS = 200000;
    if (openocdMissing(state)) return;
    const OpenocdScript script("irscan chip.tap 0x2\ndrscan chip.tap 32 0x12345678\n"
                               "set t0 [clock microseconds]\nfor {set i 0} {$i < " +
                               std::to_string(SHIFTS) +
                               "} {incr i} { drscan chip.tap 32 0x12345678 }\n"
                               "echo \"us [expr {[clock microseconds] - $t0}]\"\n");
    const std::string command = "timeout 120 openocd -c \"adapter driver dummy\" -c \"adapter speed 1000\" -c "
                                "\"transport select jtag\" -c \"jtag newtap chip tap -irlen 4 -ircapture 0x1 "
                                "-irmask 0x0\"" +
                                script.run();
    double best = -1;
    for (auto _ : state) {
        const double us = script.written() ? openocdFigure(command, "us") : -1;
        if (us <= 0) {
            state.SkipWithError("no timing from openocd");
            break;
        }
        state.SetIterationTime(us / 1e6);
        if (best < 0 || us < best) best = us;
    }
    state.counters["ns_per_shift"] = best > 0 ? best * 1e3 / SHIFTS : 0;
}
BENCHMARK(BM_OpenOcdDrscan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Tcl's own round trip of the same hex text through bytes, the figure set
// beside a long shift: `binary decode hex` and `binary encode hex`.
void BM_HexRoundTrip_Tcl(benchmark::State &state) {
    const long long bits = state.range(0);
    Fixture &f = fixture();
    f.eval("proc ::hexRoundTrip {text} { binary encode hex [binary decode hex $text] }");
    Command cmd("::hexRoundTrip x");
    Tcl_DecrRefCount(cmd.objv.back());
    const std::string hex = hexText(bits);
    cmd.objv.back() = Tcl_NewStringObj(hex.data(), static_cast<int>(hex.size()));
    Tcl_IncrRefCount(cmd.objv.back());
    for (auto _ : state) {
        Tcl_ResetResult(f.interp);
        if (cmd.run() != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(f.interp));
            break;
        }
    }
    state.counters["bits/s"] = benchmark::Counter(static_cast<double>(bits) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HexRoundTrip_Tcl)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// A long DR shift from hex text to hex text. The input string exists
// before the call and is not counted; everything the call allocates and
// holds at its peak (its buffers, the library's, the result string) is.
void BM_LongShift_Tcl(benchmark::State &state) {
    struct Counting {
        Counting() { counting = true; }
        ~Counting() { counting = false; }
    } on; // from before the input is made, so that all the call frees was counted
    const long long bits = state.range(0);
    const std::string hex = hexText(bits);
    Command cmd("::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 " + std::to_string(bits) + " x");
    Tcl_DecrRefCount(cmd.objv.back());
    cmd.objv.back() = Tcl_NewStringObj(hex.data(), static_cast<int>(hex.size()));
    Tcl_IncrRefCount(cmd.objv.back());
    long long peakAbove = 0;
    for (auto _ : state) {
        Tcl_ResetResult(fixture().interp); // the previous result is not this call's
        const long long base = heapNow.load();
        heapPeak = base;
        if (cmd.run() != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(fixture().interp));
            break;
        }
        peakAbove = std::max(peakAbove, heapPeak.load() - base);
    }
    state.counters["bits/s"] = benchmark::Counter(static_cast<double>(bits) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["peak_bytes_per_bit"] = static_cast<double>(peakAbove) / static_cast<double>(bits);
}
BENCHMARK(BM_LongShift_Tcl)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
