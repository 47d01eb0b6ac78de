/* The ftdi target over the FT2232H emulator: bits per second of a 1-Mbit DR
 * shift that reads TDO, through our target (libftdi1) and through OpenOCD's
 * ftdi driver (its drscan, timed inside OpenOCD), both on the same emulator
 * with the demo board, its devices in BYPASS, in the same run. The ratio
 * goes to stderr at the end.
 *   LD_LIBRARY_PATH=ftdi-emu bench/ftdi_bench   (OpenOCD's row needs openocd) */
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "Served.h"

namespace {

double ours = 0, theirs = 0; // bits/s, for the ratio

bool onEmulator(benchmark::State &state) {
    if (dlsym(RTLD_DEFAULT, "zel_ftdi_emu_get_stats")) return true;
    state.SkipWithError("the FT2232H emulator is not loaded: run with LD_LIBRARY_PATH=" ZELFTDIEMU_DIR);
    return false;
}

void BM_OurFtdi(benchmark::State &state) {
    if (!onEmulator(state)) return;
    const double seconds = timeLibraryShifts(state, "ftdi", {"frequency=30000"}).seconds;
    if (seconds > 0)
        ours = static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()) / seconds;
    state.counters["bits/s"] = ours;
}
BENCHMARK(BM_OurFtdi)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenOcdFtdi(benchmark::State &state) {
    if (!onEmulator(state)) return;
    const std::string openocd = "LD_LIBRARY_PATH=" ZELFTDIEMU_DIR " timeout 600 openocd -c \"gdb_port disabled\" "
                                "-c \"telnet_port disabled\" -c \"tcl_port disabled\" -f " ZELTCL_SOURCE_DIR
                                "/examples/openocd-demo-board-ftdi.cfg -c \"adapter speed 30000\"";
    // Enough drscans for OpenOCD's millisecond clock to time them well.
    theirs = timeOpenocdDrscans(state, openocd, 30);
}
BENCHMARK(BM_OpenOcdFtdi)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return runAndCompare(argc, argv, "our ftdi target", ours, "OpenOCD's ftdi driver", theirs); }
