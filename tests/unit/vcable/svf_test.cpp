// The SVF writer: golden files, failures to write, and replay by OpenOCD.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "host/SvfWriter.h"
#include "Harness.h"

using namespace zel::svf;

using zeltest::readFile;

namespace {

const std::string GOLDEN = ZELTCL_SOURCE_DIR "/tests/unit/vcable/golden/";

enum : int { RESET = 0, IDLE = 1, DRSELECT = 2, DRCAPTURE = 3, DRSHIFT = 4, DREXIT1 = 5, DRPAUSE = 6, IRPAUSE = 13 };

// A file in the temporary folder, removed when the test is done; named per
// process, so that builds testing side by side do not share files.
struct Scratch {
    explicit Scratch(const std::string &name)
        : path(testing::TempDir() + "svf_test_" + std::to_string(getpid()) + "_" + name) {}
    ~Scratch() { std::remove(path.c_str()); }
    operator const std::string &() const { return path; }
    std::string path;
};

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(SvfWriter, BasicOperationsMatchTheGoldenFile) {
    const Scratch path("basic.svf");
    SvfWriter w(path);
    w.header("Scan file of the writer's tests\nsecond header line\n");
    w.comment("operation 1: read the IDCODE");
    w.trst(Trst::Off);
    w.frequency(1000000);
    w.endIR(IDLE);
    w.endDR(DRPAUSE);
    w.state({RESET});
    w.state({IDLE});
    const uint8_t idcodeOp[] = {0x02};
    w.sir(4, {idcodeOp});
    std::vector<uint8_t> zero(4, 0), expected = le32(0x14C40A25), all(4, 0xFF);
    w.sdr(32, {zero.data(), expected.data(), all.data()});
    const uint8_t twelve[] = {0xBC, 0xFA}; // the top nibble lies beyond 12 bits and is not written
    w.sdr(12, {twelve, nullptr, nullptr, all.data()});
    w.runTest({IDLE, 100, 1500, IDLE});
    w.runTest({-1, 0, 1, -1});
    w.runTest({});
    w.state({DRSELECT, DRCAPTURE, DREXIT1, DRPAUSE});
    w.state({IRPAUSE});
    w.comment("two\r\nlines; with a semicolon");
    w.trst(Trst::Absent);
    w.frequency(25000000);
    w.frequency(0);
    // Flushed as it goes: another reader sees it all before the close.
    EXPECT_EQ(readFile(path), readFile(GOLDEN + "basic.svf"));
    w.close();
    EXPECT_EQ(readFile(path), readFile(GOLDEN + "basic.svf"));
}

TEST(SvfWriter, PaddingIsWrittenOnlyWhenItChanges) {
    const Scratch path("padding.svf");
    {
        SvfWriter w(path);
        const uint8_t ones[] = {0xFF, 0xFF, 0xFF}, zeros[] = {0, 0, 0};
        w.hir(0, nullptr); // already 0 at the start
        w.comment("device 1 of 3: IR lengths 4, 6, 8 from TDO");
        for (const uint8_t op : {uint8_t(0x09), uint8_t(0x3F)}) {
            w.hir(4, ones);
            w.tir(8, ones);
            w.hdr(1, zeros);
            w.tdr(1, zeros);
            w.sir(6, {&op});
            if (op == 0x09) {
                std::vector<uint8_t> zero(4, 0), expected = le32(0x26F60A25), all(4, 0xFF);
                w.sdr(32, {zero.data(), expected.data(), all.data()});
            }
        }
        w.comment("the whole chain again");
        for (auto pad : {&SvfWriter::hir, &SvfWriter::tir, &SvfWriter::hdr, &SvfWriter::tdr})
            (w.*pad)(0, nullptr);
        w.sir(18, {ones});
    }
    EXPECT_EQ(readFile(path), readFile(GOLDEN + "padding.svf"));
}

TEST(SvfWriter, LongVectorsAreBrokenOverLines) {
    const Scratch path("long.svf");
    std::vector<uint8_t> tdi(38), tdo(38), mask(38, 0xFF);
    for (std::size_t i = 0; i < tdi.size(); ++i) {
        tdi[i] = uint8_t(i * 37 + 11);
        tdo[i] = uint8_t(i * 91 + 5);
    }
    {
        SvfWriter w(path);
        w.sdr(300, {tdi.data(), tdo.data(), mask.data()});
    }
    std::string text = readFile(path);
    EXPECT_EQ(text, readFile(GOLDEN + "long.svf"));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), HEX_DIGITS_PER_LINE + 12) << line;
}

TEST(SvfWriter, HexAndRealForms) {
    const uint8_t bytes[] = {0x25, 0x0A, 0xC4, 0x14, 0xFF};
    const struct {
        uint32_t bits;
        const char *hex;
    } vectors[] = {{1, "1"}, {3, "5"}, {4, "5"}, {5, "05"}, {8, "25"}, {9, "025"}, {32, "14C40A25"}, {33, "114C40A25"}};
    for (const auto &v : vectors)
        EXPECT_EQ(hexVector(v.bits, bytes), v.hex) << v.bits;
    EXPECT_EQ(hexVector(6, nullptr), "00");
    EXPECT_EQ(hexVector(0, bytes), "");

    const struct {
        uint64_t value;
        int exponent;
        const char *text;
    } reals[] = {{1500, -6, "1.5E-03"}, {1, -6, "1.0E-06"},        {1000000, 0, "1.0E+06"},
                 {123, 0, "1.23E+02"},  {0, -6, "0.0E+00"},        {100000000000ull, -6, "1.0E+05"},
                 {7, 0, "7.0E+00"},     {12345678, -6, "1.2345678E+01"}};
    for (const auto &r : reals)
        EXPECT_EQ(realNumber(r.value, r.exponent), r.text) << r.value;
}

TEST(SvfWriter, BadStatesThrowAndWriteNothing) {
    const Scratch path("states.svf");
    SvfWriter w(path);
    EXPECT_THROW(w.endIR(DRSELECT), std::invalid_argument);
    EXPECT_THROW(w.endDR(16), std::invalid_argument);
    EXPECT_THROW(w.state({}), std::invalid_argument);
    EXPECT_THROW(w.state({DRSELECT}), std::invalid_argument);
    EXPECT_THROW(w.state({IDLE, 17, DRPAUSE}), std::invalid_argument);
    EXPECT_THROW(w.runTest({DRCAPTURE, 10, 0, -1}), std::invalid_argument);
    EXPECT_THROW(w.runTest({IDLE, 10, 0, 5}), std::invalid_argument);
    try {
        w.endIR(DRSELECT);
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "ENDIR: state 2 (DRSELECT) is not stable");
    }
    w.close();
    EXPECT_EQ(readFile(path), "");
}

TEST(SvfWriter, WriteFailuresAreReported) {
    try {
        SvfWriter w("/nonexistent/dir/x.svf");
        FAIL() << "opened";
    } catch (const WriteError &e) {
        EXPECT_STREQ(e.what(), "cannot open scan file /nonexistent/dir/x.svf: No such file or directory");
    }

    SvfWriter full("/dev/full");
    try {
        full.comment("lost");
        FAIL() << "wrote to /dev/full";
    } catch (const WriteError &e) {
        EXPECT_STREQ(e.what(), "cannot write scan file /dev/full: No space left on device");
    }
    EXPECT_THROW(full.trst(Trst::On), WriteError);

    const Scratch closedPath("closed.svf");
    SvfWriter closed(closedPath);
    closed.close();
    try {
        closed.comment("after the close");
        FAIL() << "wrote after close";
    } catch (const WriteError &e) {
        EXPECT_EQ(std::string(e.what()), "cannot write scan file " + closedPath.path + ": the file is closed");
    }
}

// OpenOCD's player reads the golden files, which the tests above show to be
// the writer's output, without a syntax error. Its dummy adapter moves no
// real pins, so TDO comparisons are not judged (-ignore_error); any
// statement it cannot parse or replay still fails the run.
TEST(SvfWriter, OpenOcdReplaysTheGoldenFiles) {
    if (std::system("command -v openocd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openocd is not installed";
    for (const char *name : {"basic.svf", "padding.svf", "long.svf"}) {
        SCOPED_TRACE(name);
        const Scratch cfgPath("replay.cfg"), log("replay.log");
        {
            std::ofstream cfg(cfgPath);
            cfg << "gdb_port disabled\ntelnet_port disabled\ntcl_port disabled\n"
                   "adapter driver dummy\nadapter speed 1000\ntransport select jtag\n"
                   "jtag newtap chip tap -irlen 18\ninit\n"
                   "if {[catch {svf -quiet -ignore_error "
                << GOLDEN << name << "} err]} { echo \"REPLAY FAILED $err\" } else { echo \"REPLAY OK\" }\n"
                << "shutdown\n";
        }
        int rc = std::system(("timeout 60 openocd -f " + cfgPath.path + " >" + log.path + " 2>&1").c_str());
        std::string out = readFile(log);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("REPLAY OK"), std::string::npos) << out;
        EXPECT_EQ(out.find("REPLAY FAILED"), std::string::npos) << out;
    }
}

} // namespace
