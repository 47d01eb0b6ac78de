/* OpenOCD, run as a reference beside our own figures: its scripts time
 * themselves and print the figure on a line of their own. */
#ifndef ZEL_BENCH_OPENOCD_H
#define ZEL_BENCH_OPENOCD_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

/* True, with the benchmark skipped and saying so, when openocd is not
 * installed. */
inline bool openocdMissing(benchmark::State &state) {
    if (std::system("command -v openocd >/dev/null 2>&1") == 0) return false;
    state.SkipWithError("openocd is not installed");
    return true;
}

/* Runs an OpenOCD command line and returns N from the first line "TAG N"
 * it prints, or -1 when there is none. */
inline double openocdFigure(const std::string &command, const char *tag) {
    const std::string format = std::string(tag) + " %lf";
    double figure = -1;
    FILE *p = popen(command.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p))
        if (std::sscanf(line, format.c_str(), &figure) == 1) break;
    while (p && fgets(line, sizeof line, p)) {
    }
    if (p) pclose(p);
    return figure;
}

/* A script for OpenOCD to source, in a temporary file while this lives. */
class OpenocdScript {
public:
    explicit OpenocdScript(const std::string &text) {
        const int fd = mkstemp(path_);
        if (fd < 0) return;
        written_ = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        made_ = true;
    }
    ~OpenocdScript() {
        if (made_) unlink(path_);
    }
    OpenocdScript(const OpenocdScript &) = delete;
    OpenocdScript &operator=(const OpenocdScript &) = delete;

    bool written() const { return written_; }
    /* The arguments that run it once OpenOCD is set up, and then end it. */
    std::string run() const { return std::string(" -c init -c \"source ") + path_ + "\" -c shutdown 2>&1"; }

private:
    char path_[32] = "/tmp/zel_openocd_XXXXXX";
    bool made_ = false, written_ = false;
};

#endif
