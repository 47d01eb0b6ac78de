// The device database and the calls the library's db functions make on it.
#include <gtest/gtest.h>

#include <cstring>

#include "db/DbCalls.h"
#include "db/DeviceDatabase.h"
#include "ZelJtag.h"

using namespace zel;
using db::DeviceDatabase;

namespace {

const std::string FIXTURES = ZELTCL_SOURCE_DIR "/tests/data/bsdl/";

TEST(IdcodeText, ParsedAsTheLibraryTakesThem) {
    const struct {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0x14C40A25", true, 0x14C40A25},
        {"0X14c40a25", true, 0x14C40A25},
        {"14c40a25", true, 0x14C40A25},
        {"0xA", true, 0xA},
        {"00010100110001000000101000100101", true, 0x14C40A25},
        {"11111111111111111111111111111111", true, 0xFFFFFFFF},
        {"", false, 0},
        {"0x", false, 0},
        {"0x123456789", false, 0},
        {"0x1234567G", false, 0},
        {" 0x1", false, 0},
        {"0001010011000100000010100010010", false, 0},    // 31 binary digits
        {"000101001100010000001010001001011", false, 0},  // 33
        {"0x00010100110001000000101000100101", false, 0}, // binary does not take 0x
        {"XXXX0011011100100010000010010011", false, 0},   // a pattern, not an IDCODE
    };
    for (const auto &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(jtag::parseIdcode(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(DeviceDatabaseText, Patterns) {
    const struct {
        const char *text;
        bool ok;
        uint32_t value, mask;
    } cases[] = {
        {"XXXX0011011100100010000010010011", true, 0x03722093, 0x0FFFFFFF},
        {"xxxx0011011100100010000010010011", true, 0x03722093, 0x0FFFFFFF},
        {"00010100110001000000101000100101", true, 0x14C40A25, 0xFFFFFFFF},
        {"0x14C40A25", true, 0x14C40A25, 0xFFFFFFFF},
        {"X3722093", true, 0x03722093, 0x0FFFFFFF},
        {"0x1x", true, 0x10, 0xFFFFFFF0},
        {"25", true, 0x25, 0xFFFFFFFF},
        {"XXXX001101110010001000001001001", false, 0, 0}, // 31
        {"XXXX00110111001000100000100100Z1", false, 0, 0},
        {"0x123456789", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t v = 0, m = 0;
        EXPECT_EQ(DeviceDatabase::parsePattern(c.text, v, m), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(m, c.mask) << c.text;
        }
    }
}

TEST(DeviceDatabaseLookup, XBitsAreDontCareAndTheLatestEntryWins) {
    DeviceDatabase d;
    d.addDeviceData("XXXX0011011100100010000010010011 6 111111 Zynq any version\n", "a.txt");
    ASSERT_EQ(d.entries().size(), 1u);
    for (uint32_t id : {0x03722093u, 0x13722093u, 0xF3722093u}) ASSERT_NE(d.lookup(id), nullptr) << std::hex << id;
    EXPECT_EQ(d.lookup(0x13722093)->name, "Zynq any version");
    EXPECT_EQ(d.lookup(0x13722092), nullptr);
    EXPECT_EQ(d.lookup(0x13722193), nullptr);

    d.addDeviceData("0x23722093 6 111110 Zynq rev 2", "b.txt");
    EXPECT_EQ(d.lookup(0x23722093)->name, "Zynq rev 2");
    EXPECT_EQ(d.lookup(0x13722093)->name, "Zynq any version");
}

TEST(DeviceDatabaseData, CommentsBlankLinesCrlfAndNamesWithBlanks) {
    DeviceDatabase d;
    d.addDeviceData("# devices of the lab board\r\n"
                    "\r\n"
                    "   \t\n"
                    "0x14C40A25 4 1111 VB_CTRL4   # the controller\r\n"
                    "\t26F60A25\t6\t111111\t  FPGA six  \n"
                    "00111000000110000000101000100101 8 11111111 io # expander\n"
                    "X0000001 2 11 two bits",
                    "lab.txt");
    ASSERT_EQ(d.entries().size(), 4u);
    const db::Entry &fpga = d.entries()[1];
    EXPECT_EQ(fpga.name, "FPGA six");
    EXPECT_EQ(fpga.irLength, 6);
    EXPECT_EQ(fpga.bypass, "111111");
    EXPECT_EQ(d.lookup(0x14C40A25)->name, "VB_CTRL4");
    EXPECT_EQ(d.lookup(0x38180A25)->name, "io");
    EXPECT_EQ(d.lookup(0x70000001)->name, "two bits");
}

TEST(DeviceDatabaseData, AMalformedLineFailsTheWholeCallAndAddsNothing) {
    const struct {
        const char *line;
        const char *reason;
    } cases[] = {
        {"0x14C40A25 4 1111", "expected PATTERN IRLEN BYPASS NAME"},
        {"0x14C40A25 4", "expected PATTERN IRLEN BYPASS NAME"},
        {"0x14C40A25 4 1111 # name in a comment", "expected PATTERN IRLEN BYPASS NAME"},
        {"0x14C40A2G 4 1111 X", "pattern '0x14C40A2G' is neither 32 characters of 0, 1 and X nor hex"},
        {"XXXX001101110010001000001001001 4 1111 X",
         "pattern 'XXXX001101110010001000001001001' is neither 32 characters of 0, 1 and X nor hex"},
        {"0x1 0 1111 X", "IR length '0' is not 1 to 32"},
        {"0x1 33 1111 X", "IR length '33' is not 1 to 32"},
        {"0x1 4x 1111 X", "IR length '4x' is not 1 to 32"},
        {"0x1 -4 1111 X", "IR length '-4' is not 1 to 32"},
        {"0x1 4 111 X", "bypass '111' is not 4 binary digits"},
        {"0x1 4 11X1 X", "bypass '11X1' is not 4 binary digits"},
    };
    for (const auto &c : cases) {
        DeviceDatabase d;
        std::string text = std::string("# header\n0x11111111 4 1111 GOOD\n") + c.line + "\n0x2 4 1111 AFTER\n";
        try {
            d.addDeviceData(text, "devs.txt");
            ADD_FAILURE() << "accepted " << c.line;
        } catch (const bsdl::ParseError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("devs.txt:3: ") + c.reason);
        }
        EXPECT_TRUE(d.entries().empty()) << c.line;
    }
}

TEST(DeviceDatabaseBsdl, EveryPatternOfADeviceIsAdded) {
    bsdl::Device dev;
    dev.entity = "TWO_REVS";
    dev.irLength = 4;
    dev.instructions = {{"BYPASS", {"1111"}}};
    dev.idcodes = {"00010000000000000001000000000011", "XXXX0000000000000010000000000011"};
    DeviceDatabase d;
    d.addBsdl(dev);
    ASSERT_EQ(d.entries().size(), 2u);
    EXPECT_EQ(d.lookup(0x10001003)->name, "TWO_REVS");
    EXPECT_EQ(d.lookup(0x50002003)->bypass, "1111");
    EXPECT_EQ(d.lookup(0x50001003), nullptr);

    dev.idcodes.clear();
    d.addBsdl(dev);
    EXPECT_EQ(d.entries().size(), 2u);

    dev.idcodes = {"00010000000000000001000000000011"};
    dev.irLength = 33;
    dev.instructions = {{"BYPASS", {std::string(33, '1')}}};
    EXPECT_THROW(d.addBsdl(dev), std::invalid_argument);
    EXPECT_EQ(d.entries().size(), 2u);
}

// ---- the db calls ----

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// A text buffer with guard bytes after its room, to show a call never writes past it.
struct Buffer {
    explicit Buffer(uint32_t room) : room(room), data(room + 8, '#') {}
    char *ptr() { return data.data(); }
    std::string text() const { return std::string(data.c_str()); }
    bool guardIntact() const { return data.compare(room, 8, "########") == 0; }
    uint32_t room;
    std::string data;
};

DeviceDatabase withDemoDevice() {
    DeviceDatabase d;
    d.addDeviceData("0x14C40A25 4 1111 VB_CTRL4\n"
                    "0x26F60A25 6 111111 " +
                        std::string(200, 'N') + "\n",
                    "demo");
    return d;
}

TEST(DbCalls, LookupsWriteTheirOutputs) {
    DeviceDatabase d = withDemoDevice();
    for (const char *id : {"0x14C40A25", "14c40a25", "00010100110001000000101000100101"}) {
        Buffer name(128), bypass(33);
        int32_t ir = 0;
        db::CallResult r = db::lookupDevice(d, id, name.ptr(), 128, &ir, bypass.ptr(), 33);
        ASSERT_TRUE(r.ok()) << id << ": " << r.message;
        EXPECT_EQ(name.text(), "VB_CTRL4");
        EXPECT_EQ(ir, 4);
        EXPECT_EQ(bypass.text(), "1111");
    }
    Buffer name(128), bypass(33);
    int32_t ir = 0;
    EXPECT_TRUE(db::getDeviceNameForIdcode(d, "0x14C40A25", name.ptr(), 128).ok());
    EXPECT_EQ(name.text(), "VB_CTRL4");
    EXPECT_TRUE(db::getIRLengthForIdcode(d, "0x26F60A25", &ir).ok());
    EXPECT_EQ(ir, 6);
    EXPECT_TRUE(db::getBypassForIdcode(d, "0x26F60A25", bypass.ptr(), 33).ok());
    EXPECT_EQ(bypass.text(), "111111");
}

TEST(DbCalls, TextsAreCutToTheRoomGiven) {
    DeviceDatabase d = withDemoDevice();
    for (uint32_t room : {128u, 5u, 1u}) {
        Buffer name(room);
        ASSERT_TRUE(db::getDeviceNameForIdcode(d, "0x26F60A25", name.ptr(), room).ok());
        EXPECT_EQ(name.text(), std::string(room - 1, 'N'));
        EXPECT_TRUE(name.guardIntact()) << room;
    }
    Buffer none(0);
    ASSERT_TRUE(db::getDeviceNameForIdcode(d, "0x26F60A25", none.ptr(), 0).ok());
    EXPECT_EQ(none.data, std::string(8, '#'));
}

TEST(DbCalls, BadLookupsFailWithCodeOneAndWriteNothing) {
    DeviceDatabase d = withDemoDevice();
    const struct {
        const char *id;
        const char *message;
    } cases[] = {
        {"0x12345678", "unknown IDCODE 0x12345678: no device in the database matches"},
        {"1", "unknown IDCODE 0x00000001: no device in the database matches"},
        {"0xZZ", "malformed IDCODE '0xZZ': expected hex (optional 0x) or 32 binary digits"},
        {"", "malformed IDCODE '': expected hex (optional 0x) or 32 binary digits"},
        {nullptr, "no IDCODE given"},
    };
    for (const auto &c : cases) {
        Buffer name(128), bypass(33);
        int32_t ir = -5;
        db::CallResult r = db::lookupDevice(d, c.id, name.ptr(), 128, &ir, bypass.ptr(), 33);
        EXPECT_EQ(r.code, ZEL_RESULT_CODE_INVALID_ARGUMENTS);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(ir, -5);
        EXPECT_EQ(name.data[0], '#');
        EXPECT_EQ(bypass.data[0], '#');
    }
}

TEST(DbCalls, AddDeviceDataStopsAtANulAndReportsBadLines) {
    DeviceDatabase d;
    std::string data = "0x14C40A25 4 1111 VB_CTRL4";
    data.push_back('\0'); // the one extra byte a caller may pass
    ASSERT_TRUE(db::addDeviceData(d, "mem", bytes(data), uint32_t(data.size())).ok());
    ASSERT_EQ(d.entries().size(), 1u);
    EXPECT_EQ(d.entries()[0].name, "VB_CTRL4");

    std::string bad = "0x1 4 1111 A\n0x2 4 11 B\n";
    db::CallResult r = db::addDeviceData(d, "bad.txt", bytes(bad), uint32_t(bad.size()));
    EXPECT_EQ(r.code, ZEL_RESULT_CODE_INVALID_ARGUMENTS);
    EXPECT_EQ(r.message, "bad.txt:2: bypass '11' is not 4 binary digits");
    EXPECT_EQ(d.entries().size(), 1u);

    EXPECT_EQ(db::addDeviceData(d, "none", nullptr, 4).code, ZEL_RESULT_CODE_INVALID_ARGUMENTS);
    EXPECT_TRUE(db::addDeviceData(d, "none", nullptr, 0).ok());
}

TEST(DbCalls, ParseBsdlReturnsTheDeviceAndAddsIt) {
    DeviceDatabase d;
    std::string text;
    {
        FILE *f = std::fopen((FIXTURES + "tst_ir10.bsd").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    text.push_back('\0');
    text += "garbage past the NUL is not read";
    Buffer entity(128), idcode(128), bypass(33);
    int32_t ir = 0;
    db::CallResult r = db::parseBSDL(d, "tst_ir10.bsd", bytes(text), uint32_t(text.size()), entity.ptr(), 128, &ir,
                                     idcode.ptr(), 128, bypass.ptr(), 33);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(entity.text(), "TST_IR10");
    EXPECT_EQ(ir, 10);
    EXPECT_EQ(idcode.text(), "XXXX0011000000001010101000100101");
    EXPECT_EQ(bypass.text(), "1111111111");
    Buffer name(128);
    EXPECT_TRUE(db::getDeviceNameForIdcode(d, "0x7300AA25", name.ptr(), 128).ok());
    EXPECT_EQ(name.text(), "TST_IR10");

    // From the file, a device without IDCODE: an empty IDCODE text, nothing added.
    const std::string noid = FIXTURES + "tst_noid.bsd";
    ASSERT_TRUE(db::readBSDLFile(noid.c_str(), text).ok());
    r = db::parseBSDLFile(d, noid.c_str(), text, entity.ptr(), 128, &ir, idcode.ptr(), 128, bypass.ptr(), 33);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(entity.text(), "TST_NOID");
    EXPECT_EQ(ir, 8);
    EXPECT_EQ(idcode.text(), "");
    EXPECT_EQ(bypass.text(), "11111111");
    EXPECT_EQ(d.entries().size(), 1u);
}

TEST(DbCalls, ParseBsdlFailures) {
    DeviceDatabase d;
    Buffer entity(128), idcode(128), bypass(33);
    int32_t ir = -5;
    std::string broken = "entity X is\n  port (TDI : in bit)\n";
    db::CallResult r = db::parseBSDL(d, "broken.bsd", bytes(broken), uint32_t(broken.size()), entity.ptr(), 128, &ir,
                                     idcode.ptr(), 128, bypass.ptr(), 33);
    EXPECT_EQ(r.code, ZEL_RESULT_CODE_INVALID_ARGUMENTS);
    EXPECT_EQ(r.message, "broken.bsd:2: expected ';', found end of file");

    std::string text;
    r = db::readBSDLFile("/nonexistent/x.bsd", text);
    EXPECT_EQ(r.code, ZEL_RESULT_CODE_READ_WRITE_ERROR);
    EXPECT_EQ(r.message, "cannot read /nonexistent/x.bsd: No such file or directory");
    EXPECT_EQ(db::readBSDLFile(nullptr, text).code, ZEL_RESULT_CODE_INVALID_ARGUMENTS);

    r = db::parseBSDLFile(d, "text.bsd", broken, entity.ptr(), 128, &ir, idcode.ptr(), 128, bypass.ptr(), 33);
    EXPECT_EQ(r.code, ZEL_RESULT_CODE_INVALID_ARGUMENTS);
    EXPECT_EQ(r.message, "text.bsd:2: expected ';', found end of file");
    EXPECT_EQ(ir, -5);
    EXPECT_EQ(entity.data[0], '#');
    EXPECT_TRUE(d.entries().empty());
}

} // namespace
