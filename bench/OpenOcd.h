/* OpenOCD's own speed on a DR shift: `repeats` drscans of `bits` bits on
 * the demo board's device 0 (the others in BYPASS), after one to warm up,
 * timed inside OpenOCD so that its start-up is not counted. `command` starts
 * OpenOCD with the adapter and the demo board's TAPs; the drscans follow. */
#ifndef ZEL_BENCH_OPENOCD_H
#define ZEL_BENCH_OPENOCD_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

inline bool haveOpenOcd() { return std::system("command -v openocd >/dev/null 2>&1") == 0; }

/* Bits per second, or 0 with `error` saying why there is no figure. */
inline double openOcdDrscan(const std::string &command, long bits, int repeats, std::string &error) {
    char script[] = "/tmp/zel_openocd_bench_XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0) {
        error = "no temporary file";
        return 0;
    }
    const std::string text = "irscan vb_ctrl4.tap 0xf\ndrscan vb_ctrl4.tap " + std::to_string(bits) +
                             " 0\nset t0 [clock microseconds]\nfor {set i 0} {$i < " + std::to_string(repeats) +
                             "} {incr i} { drscan vb_ctrl4.tap " + std::to_string(bits) +
                             " 0 }\necho \"us [expr {[clock microseconds] - $t0}]\"\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    long us = -1;
    FILE *p = written ? popen((command + " -c init -c \"source " + script + "\" -c shutdown 2>&1").c_str(), "r")
                      : nullptr;
    char line[512];
    while (p && fgets(line, sizeof line, p))
        if (std::sscanf(line, "us %ld", &us) == 1) break;
    while (p && fgets(line, sizeof line, p)) {
    }
    if (p) pclose(p);
    unlink(script);
    if (us <= 0) {
        error = "no timing from openocd";
        return 0;
    }
    return static_cast<double>(bits) * repeats / (static_cast<double>(us) / 1e6);
}

#endif
