// Pins, nets and faults of the simulated board, scanned through its cable
// interface, and the netlist and fault texts that describe them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"
#include "sim/Board.h"
#include "sim/BoardOptions.h"
#include "sim/DemoBoard.h"
#include "util/Failure.h"

using namespace zel;

namespace {

// Whole-chain scans of a board, bit strings with bit 0 (nearest TDO) first.
class Scanner {
public:
    explicit Scanner(sim::Board &board) : board_(board) { tms({1, 1, 1, 1, 1, 0}); }

    std::string ir(const std::string &bits) { return scan({1, 1, 0, 0}, bits); }
    std::string dr(const std::string &bits) { return scan({1, 0, 0}, bits); }

private:
    void tms(std::initializer_list<int> levels) {
        for (int level : levels) {
            const uint8_t byte = static_cast<uint8_t>(level);
            board_.clockTms(&byte, 1, false);
        }
    }
    // From Run-Test/Idle through Capture to Shift, then Update and back.
    std::string scan(std::initializer_list<int> toShift, const std::string &bits) {
        tms(toShift);
        std::vector<uint8_t> in((bits.size() + 7) / 8, 0), out(in.size(), 0);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1') in[i / 8] = static_cast<uint8_t>(in[i / 8] | (1u << (i % 8)));
        board_.shift(in.data(), out.data(), bits.size(), true);
        tms({1, 0});
        std::string got;
        for (std::size_t i = 0; i < bits.size(); ++i) got += ((out[i / 8] >> (i % 8)) & 1u) ? '1' : '0';
        return got;
    }
    sim::Board &board_;
};

std::string lsbFirst(std::string opcode) { return std::string(opcode.rbegin(), opcode.rend()); }

// The demo board in EXTEST (or other instructions), its boundary cells set
// pin by pin.
class DemoBench {
public:
    explicit DemoBench(const std::vector<std::string> &options = {}) {
        std::vector<const char *> texts;
        for (const std::string &o : options) texts.push_back(o.c_str());
        config_ = sim::parseBoardOptions(static_cast<int32_t>(texts.size()), texts.data());
        board_ = std::make_unique<sim::Board>(config_.devices, true, 10000, config_.wiring);
        scan_ = std::make_unique<Scanner>(*board_);
        std::size_t at = 0;
        for (const jtag::DeviceModel &m : config_.devices) {
            offset_.push_back(at);
            at += static_cast<std::size_t>(m.boundaryLength);
        }
        cells_.assign(at, '0'); // every control cell 0: every output released
    }

    void instructions(const std::vector<std::string> &names) {
        std::string bits;
        for (std::size_t k = 0; k < names.size(); ++k) bits += lsbFirst(config_.devices[k].opcode(names[k]));
        scan_->ir(bits);
    }
    void extest() { instructions({"EXTEST", "EXTEST", "EXTEST"}); }

    // Enables the pin's driver at `level`, or releases it for -1.
    void drive(std::size_t device, const std::string &port, int level) {
        const jtag::PinModel &p = pin(device, port);
        ASSERT_GE(p.output, 0) << port << " cannot drive";
        cells_[offset_[device] + static_cast<std::size_t>(p.output)] = level == 1 ? '1' : '0';
        if (p.control >= 0)
            cells_[offset_[device] + static_cast<std::size_t>(p.control)] =
                (level < 0) == p.disableValue ? '1' : '0';
    }
    // Applies the cells (Update-DR), then captures what the pins read.
    void apply() {
        scan_->dr(cells_);
        captured_ = scan_->dr(cells_);
    }
    int read(std::size_t device, const std::string &port) const {
        const jtag::DeviceModel &m = config_.devices[device];
        const std::size_t p = static_cast<std::size_t>(&pin(device, port) - m.pins.data());
        for (std::size_t c = 0; c < m.cellPin.size(); ++c)
            if (m.cellPin[c] == static_cast<int>(p)) return captured_[offset_[device] + c] - '0';
        ADD_FAILURE() << port << " has no input cell";
        return -1;
    }
    Scanner &scanner() { return *scan_; }

private:
    const jtag::PinModel &pin(std::size_t device, const std::string &port) const {
        for (const jtag::PinModel &p : config_.devices[device].pins)
            if (p.port == port) return p;
        throw std::invalid_argument("no pin " + port);
    }
    sim::BoardConfig config_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<Scanner> scan_;
    std::vector<std::size_t> offset_;
    std::string cells_, captured_;
};

struct Drive {
    std::size_t device;
    const char *port;
    int level;
};
struct Read {
    std::size_t device;
    const char *port;
    int level;
};
struct NetCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<Drive> drives;
    std::vector<Read> reads;
};

TEST(Nets, ExtestDrivesAndSensesThroughTheNetsAndTheirFaults) {
    const NetCase cases[] = {
        {"a driver at 0 is read at every pin of its net", {}, {{0, "GPIO(0)", 0}},
         {{0, "GPIO(0)", 0}, {1, "IO_A(4)", 0}, {2, "PA(2)", 0}, {0, "GPIO(1)", 1}}},
        {"and at 1", {}, {{1, "IO_A(4)", 1}}, {{0, "GPIO(0)", 1}, {2, "PA(2)", 1}}},
        {"two drivers in conflict: wired-AND", {}, {{0, "GPIO(0)", 1}, {1, "IO_A(4)", 0}},
         {{0, "GPIO(0)", 0}, {2, "PA(2)", 0}}},
        {"undriven nets read their pull, else 1", {}, {},
         {{0, "BTN(0)", 1}, {2, "PA(6)", 0}, {1, "IO_A(8)", 0}, {2, "PA(4)", 1}}},
        {"a driver beats the pull", {}, {{1, "IO_A(8)", 1}, {1, "IO_B(0)", 0}}, {{2, "PA(6)", 1}, {0, "BTN(0)", 0}}},
        {"an output-only pin drives its net", {}, {{0, "LED(0)", 0}}, {{1, "IO_A(0)", 0}, {2, "PA(0)", 0}}},
        {"open: the cut pin floats, the rest of its net does not see it", {"fault=open:VB_IO8.PA(2)"},
         {{0, "GPIO(0)", 0}}, {{2, "PA(2)", 1}, {1, "IO_A(4)", 0}}},
        {"open at the driver: it reads its own level, the net floats", {"fault=open:0.GPIO(0)"}, {{0, "GPIO(0)", 0}},
         {{0, "GPIO(0)", 0}, {1, "IO_A(4)", 1}, {2, "PA(2)", 1}}},
        {"open by package pin", {"fault=open:2.11"}, {{0, "GPIO(0)", 0}}, {{2, "PA(2)", 1}, {1, "IO_A(4)", 0}}},
        {"short: the two nets are one wired-AND net", {"fault=short:GPIO0,GPIO1"},
         {{0, "GPIO(0)", 0}, {0, "GPIO(1)", 1}}, {{1, "IO_A(4)", 0}, {1, "IO_A(5)", 0}, {2, "PA(3)", 0}}},
        {"stuck at 1 whatever drives it", {"fault=stuck1:BUS0"}, {{1, "IO_A(6)", 0}},
         {{2, "PA(4)", 1}, {1, "IO_A(6)", 1}}},
        {"stuck at 0 against its pull-up", {"fault=stuck0:btn1"}, {}, {{0, "BTN(1)", 0}, {0, "BTN(2)", 1}}},
        {"a stuck net holds the net shorted to it", {"fault=stuck0:BUS0", "fault=short:BUS0,BUS1"},
         {{1, "IO_A(7)", 1}}, {{2, "PA(5)", 0}}},
        {"a netlist of our own replaces the demo's", {"nets=" ZELTCL_SOURCE_DIR "/tests/unit/vcable/golden/cross.net"},
         {{0, "GPIO(0)", 0}}, {{2, "PA(7)", 0}, {1, "IO_A(4)", 1}}},
    };
    for (const NetCase &c : cases) {
        SCOPED_TRACE(c.name);
        DemoBench bench(c.options);
        bench.extest();
        for (const Drive &d : c.drives) bench.drive(d.device, d.port, d.level);
        bench.apply();
        for (const Read &r : c.reads) EXPECT_EQ(bench.read(r.device, r.port), r.level) << r.device << "." << r.port;
    }
}

TEST(Nets, ClampDrivesFromTheLatchesHighzAndSampleRelease) {
    DemoBench bench;
    bench.extest();
    bench.drive(0, "GPIO(0)", 0);
    bench.apply();
    ASSERT_EQ(bench.read(1, "IO_A(4)"), 0);
    // CLAMP keeps the pins as EXTEST left them, with BYPASS between TDI and
    // TDO: the chain is device 0's BYPASS bit, then the 72 and 24 cells of
    // devices 1 and 2. IO_A(4)'s input is cell 59 of device 1.
    bench.instructions({"CLAMP", "SAMPLE", "SAMPLE"});
    std::string captured = bench.scanner().dr(std::string(97, '0'));
    EXPECT_EQ(captured[1 + 59], '0') << "IO_A(4) reads the clamped 0";
    bench.instructions({"HIGHZ", "SAMPLE", "SAMPLE"});
    captured = bench.scanner().dr(std::string(97, '0'));
    EXPECT_EQ(captured[1 + 59], '1') << "released, the net floats to 1";
}

struct BadText {
    const char *text;
    const char *message;
};

TEST(Nets, AMalformedNetlistNamesFileAndLine) {
    const BadText cases[] = {
        {"N1 0.GPIO(0)\nN2 0.GPIO(0)", "t.net:2: 0.GPIO(0) is already on net N1"},
        {"N1 0.GPIO(0) 0.GPIO(0)", "t.net:1: 0.GPIO(0) is already on net N1"},
        {"# nets\n\nN1 9.A1", "t.net:3: net N1: device 9 out of range: the board has 3 devices"},
        {"N1 VB_NONE.A1", "t.net:1: net N1: no device VB_NONE on the board"},
        {"N1 VB_FPGA6.Z9", "t.net:1: net N1: VB_FPGA6 (device 1) has no scan pin Z9"},
        {"N1 VB_FPGA6", "t.net:1: net N1: 'VB_FPGA6' is not DEV.PIN"},
        {"N1 pullup", "t.net:1: net N1 joins no pin"},
        {"N1 1.A1 pullup pulldown", "t.net:1: net N1 has two pulls"},
        {"N1 1.A1\nn1 1.A2", "t.net:2: net n1 given twice"},
        {"N.1 1.A1", "t.net:1: net name 'N.1' holds '.' or ','"},
    };
    const std::vector<jtag::DeviceModel> models = sim::demoBoard();
    for (const BadText &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            sim::Wiring(c.text, "t.net", models);
            ADD_FAILURE() << "parsed";
        } catch (const sim::NetlistError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(sim::demoWiring().nets().size(), 14u);
}

struct BadOption {
    std::vector<std::string> options;
    uint32_t code;
    const char *message;
};

TEST(Nets, BadNetsAndFaultOptionsAreRefused) {
    const BadOption cases[] = {
        {{"fault=open"}, 1,
         "target option 'fault=open': expected open:DEV.PIN, short:NET1,NET2, stuck0:NET or stuck1:NET"},
        {{"fault=melt:LED0"}, 1, "target option 'fault=melt:LED0': unknown fault 'melt': open, short, stuck0 or stuck1"},
        {{"fault=stuck1:NOPE"}, 1, "target option 'fault=stuck1:NOPE': no net NOPE on the board"},
        {{"fault=short:LED0"}, 1, "target option 'fault=short:LED0': expected short:NET1,NET2"},
        {{"fault=short:LED0,led0"}, 1, "target option 'fault=short:LED0,led0': a net shorted to itself"},
        {{"fault=stuck0:LED0", "fault=stuck1:led0"}, 1, "target option 'fault=stuck1:led0': net LED0 is stuck at 0 already"},
        {{"fault=open:VB_CTRL4.TCK"}, 1, "target option 'fault=open:VB_CTRL4.TCK': VB_CTRL4.TCK is on no net"},
        {{"device=0x10000001:4", "fault=stuck0:N"}, 1,
         "target option 'fault=stuck0:N': no net N: the board has no netlist"},
        {{"nets=/nonexistent/b.net"}, 7, "cannot read /nonexistent/b.net: No such file or directory"},
        {{"nets=" ZELTCL_SOURCE_DIR "/tests/unit/vcable/golden/bad.net"}, 1,
         ZELTCL_SOURCE_DIR "/tests/unit/vcable/golden/bad.net:3: net LED0: no device VB_CTRL9 on the board"},
        {{"nets=a.net", "nets=b.net"}, 1, "target option 'nets=b.net': a board has one netlist, given already by 'nets=a.net'"},
    };
    for (const BadOption &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<const char *> texts;
        for (const std::string &o : c.options) texts.push_back(o.c_str());
        try {
            sim::parseBoardOptions(static_cast<int32_t>(texts.size()), texts.data());
            ADD_FAILURE() << "accepted";
        } catch (...) {
            // As the library call reports it.
            const Failure f = failureOf(std::current_exception());
            EXPECT_EQ(f.code(), c.code);
            EXPECT_STREQ(f.what(), c.message);
        }
    }
}

} // namespace
