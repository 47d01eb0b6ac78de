/* SVF playback of a 1-Mbit file (64 DR scans of 16384 bits through the
 * demo board's three BYPASS bits, every TDO bit checked): our player on the
 * in-process board and over remote_bitbang, and OpenOCD's `svf` (timed
 * inside OpenOCD) over the same server in the same run; and the peak heap of
 * a play, which the longest scan bounds, not the file.
 *   bench/svf_bench                      (OpenOCD's row needs openocd) */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "HeapCount.h"
#include "Served.h"
#include "server/Decoder.h"
#include "ZelJtag.h"
#include "ZelJtagSvf.h"
#include "host/SvfWriter.h"

namespace {

constexpr uint32_t SCAN_BITS = 16384, SCANS = 64;
constexpr double FILE_BITS = double(SCAN_BITS) * SCANS;

std::vector<std::string> written; // removed at the end

// A file of `scans` such scans, written once: TDO is TDI three bits later,
// behind the zeros the BYPASS registers captured.
std::string svfFile(uint32_t scans = SCANS) {
    static std::map<uint32_t, std::string> files;
    if (files.count(scans)) return files[scans];
    char name[] = "/tmp/svf_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    std::FILE *f = std::fopen(name, "w");
    std::fputs("STATE RESET;\nSIR 18 TDI (3FFFF);\n", f);
    std::mt19937 random(18);
    std::vector<uint8_t> tdi(SCAN_BITS / 8), tdo(SCAN_BITS / 8), mask(SCAN_BITS / 8, 0xFF);
    for (uint32_t k = 0; k < scans; ++k) {
        for (uint8_t &b : tdi) b = static_cast<uint8_t>(random());
        for (std::size_t i = 0; i < tdo.size(); ++i)
            tdo[i] = static_cast<uint8_t>((tdi[i] << 3) | (i ? tdi[i - 1] >> 5 : 0));
        std::fprintf(f, "SDR %u TDI (%s)\n    TDO (%s)\n    MASK (%s);\n", SCAN_BITS,
                     zel::svf::hexVector(SCAN_BITS, tdi.data()).c_str(),
                     zel::svf::hexVector(SCAN_BITS, tdo.data()).c_str(),
                     zel::svf::hexVector(SCAN_BITS, mask.data()).c_str());
    }
    std::fclose(f);
    written.push_back(name);
    return files[scans] = name;
}

Served &served() {
    static Served s(zel::server::Decoder::make);
    return s;
}

double oursRemote = 0, theirs = 0; // bits/s, for the ratio

// Plays the file on a target opened with the options; bits/s of the play.
void playOn(benchmark::State &state, const char *target, std::vector<std::string> options, double &bps) {
    uint32_t h = 0;
    ZelJtag_session_create(nullptr, 0, nullptr, &h);
    std::vector<const char *> texts;
    for (const std::string &o : options) texts.push_back(o.c_str());
    ZelJtag_TargetInfo info;
    if (ZelJtag_target_open(h, target, nullptr, static_cast<int32_t>(texts.size()), texts.data(), &info) != 0) {
        state.SkipWithError("cannot open the target");
        ZelJtag_session_destroy(h);
        return;
    }
    const std::string file = svfFile();
    double seconds = 0;
    for (auto _ : state) {
        ZelJtag_SvfResult r;
        const auto start = std::chrono::steady_clock::now();
        if (ZelJtag_svf_play(h, file.c_str(), nullptr, &r) != 0 || r.checkedBits != FILE_BITS) {
            state.SkipWithError(r.message[0] ? r.message : "the play checked too few bits");
            break;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    ZelJtag_session_destroy(h);
    if (seconds > 0) bps = FILE_BITS * static_cast<double>(state.iterations()) / seconds;
    state.counters["bits/s"] = bps;
}

void BM_SvfInProcess(benchmark::State &state) {
    double bps = 0;
    playOn(state, "virtual", {}, bps);
}
BENCHMARK(BM_SvfInProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

// The heap a play needs above what the open board holds, for files of 64
// and 256 scans of the same length.
void BM_SvfHeap(benchmark::State &state) {
    const std::string path = svfFile(static_cast<uint32_t>(state.range(0)));
    uint32_t h = 0;
    ZelJtag_session_create(nullptr, 0, nullptr, &h);
    ZelJtag_TargetInfo info;
    ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info);
    std::size_t above = 0;
    for (auto _ : state) {
        ZelJtag_SvfResult r;
        const std::size_t base = heap::heapNow.load();
        heap::heapPeak = base;
        if (ZelJtag_svf_play(h, path.c_str(), nullptr, &r) != 0) state.SkipWithError(r.message);
        above = heap::heapPeak.load() - base;
    }
    ZelJtag_session_destroy(h);
    state.counters["heapKiB"] = static_cast<double>(above) / 1024.0;
}
BENCHMARK(BM_SvfHeap)->Arg(SCANS)->Arg(4 * SCANS)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SvfOurRemoteBitbang(benchmark::State &state) {
    playOn(state, "remote_bitbang", {"port=" + std::to_string(served().port())}, oursRemote);
}
BENCHMARK(BM_SvfOurRemoteBitbang)->UseManualTime()->Unit(benchmark::kMillisecond);

// OpenOCD plays the file once to warm up, then again timed.
void BM_SvfOpenOcd(benchmark::State &state) {
    if (openocdMissing(state)) return;
    const std::string command =
        "timeout 600 openocd -c \"gdb_port disabled\" -c \"telnet_port disabled\" -c \"tcl_port disabled\" -f " ZELTCL_SOURCE_DIR
        "/examples/openocd-demo-board.cfg -c \"remote_bitbang port " +
        std::to_string(served().port()) + "\" -c init -c \"svf -quiet " + svfFile() +
        "\" -c \"set t0 [clock milliseconds]; svf -quiet " + svfFile() +
        "; echo \\\"ms [expr {[clock milliseconds] - \\$t0}]\\\"\" -c shutdown 2>&1";
    double ms = -1;
    for (auto _ : state) {
        ms = openocdFigure(command, "ms");
        if (ms <= 0) {
            state.SkipWithError("no timing from openocd (or its play failed)");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    if (ms > 0) theirs = FILE_BITS / (ms / 1000.0);
    state.counters["bits/s"] = theirs;
}
BENCHMARK(BM_SvfOpenOcd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!runBenchmarks(argc, argv)) return 1;
    for (const std::string &path : written) unlink(path.c_str());
    if (oursRemote > 0 && theirs > 0)
        std::fprintf(stderr, "SVF over remote_bitbang: ours %.2f Mbit/s, OpenOCD %.2f Mbit/s: %.1f times as fast\n",
                     oursRemote / 1e6, theirs / 1e6, oursRemote / theirs);
    return 0;
}
