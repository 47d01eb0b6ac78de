// The demo board's BSDL files: what the board promises, and that the copy
// built into the library is the file in boards/.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "sim/DemoBoardFiles.h"
#include "bsdl/Bsdl.h"
#include "db/DeviceDatabase.h"
#include "../SharedData.h"
#include "Harness.h"

using namespace zel;

using zeltest::readFile;

namespace {

struct Expected {
    const char *file, *entity;
    int irLength;
    const char *capture;
    uint32_t idcode;
    const char *extest, *sample, *idcodeOp, *bypass, *highz, *clamp;
    int boundary;
};

// Device 0 (nearest TDO) first.
const Expected BOARD[] = {
    {"vb_ctrl4.bsd", "VB_CTRL4", 4, "0001", 0x14C40A25, "0000", "0001", "0010", "1111", "0100", "0101", 16},
    {"vb_fpga6.bsd", "VB_FPGA6", 6, "000001", 0x26F60A25, "000000", "000001", "001001", "111111", "001010", "001011",
     72},
    {"vb_io8.bsd", "VB_IO8", 8, "00000001", 0x38180A25, "00000000", "00000010", "00000110", "11111111", "00001000",
     "00001001", 24},
};

TEST(DemoBoard, DevicesHaveTheBoardsValues) {
    const auto &files = boards::demoBoard();
    ASSERT_EQ(files.size(), std::size(BOARD));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Expected &x = BOARD[i];
        SCOPED_TRACE(x.file);
        EXPECT_EQ(files[i].first, x.file);
        bsdl::Device d = bsdl::parse(files[i].second, files[i].first);
        EXPECT_EQ(d.entity, x.entity);
        EXPECT_EQ(d.standard, "STD_1149_1_2001");
        EXPECT_EQ(d.irLength, x.irLength);
        EXPECT_EQ(d.irCapture, x.capture);
        ASSERT_EQ(d.idcodes.size(), 1u);
        uint32_t value = 0, mask = 0;
        ASSERT_TRUE(db::DeviceDatabase::parsePattern(d.idcodes[0], value, mask));
        EXPECT_EQ(value, x.idcode);
        EXPECT_EQ(mask, 0xFFFFFFFFu);
        EXPECT_EQ((value >> 1) & 0x7FF, 0x512u) << "manufacturer";
        const std::pair<const char *, const char *> opcodes[] = {
            {"EXTEST", x.extest}, {"SAMPLE", x.sample}, {"PRELOAD", x.sample}, {"IDCODE", x.idcodeOp},
            {"BYPASS", x.bypass}, {"HIGHZ", x.highz},   {"CLAMP", x.clamp},
        };
        EXPECT_EQ(d.instructions.size(), std::size(opcodes));
        for (const auto &[name, bits] : opcodes) {
            ASSERT_NE(d.instruction(name), nullptr) << name;
            EXPECT_EQ(d.instruction(name)->opcodes, std::vector<std::string>{bits}) << name;
        }
        EXPECT_EQ(d.boundaryLength, x.boundary);
        std::set<std::string> functions;
        for (const bsdl::BoundaryCell &c : d.boundaryCells) functions.insert(c.function);
        EXPECT_EQ(functions, (std::set<std::string>{"input", "output3", "control"}));
        for (const bsdl::BoundaryCell &c : d.boundaryCells)
            if (c.function == "output3") {
                ASSERT_GE(c.control, 0);
                EXPECT_EQ(d.boundaryCells[std::size_t(c.control)].function, "control") << "cell " << c.number;
            }
        EXPECT_EQ(d.tdi + d.tdo + d.tms + d.tck, "TDITDOTMSTCK");
    }
}

TEST(DemoBoard, BuiltInTextIsTheFileInBoards) {
    for (const auto &[name, text] : boards::demoBoard())
        EXPECT_EQ(text, readFile(ZELTCL_SOURCE_DIR "/boards/" + name)) << name;
}

// The board's manufacturer code must stay one that no maker holds: index
// continuation x 256 + ID of the JEP106 table is null there.
TEST(DemoBoard, ManufacturerCodeIsUnassigned) {
    ZELTEST_NEED_SHARED("ref/jep106_codes.json", "the JEP106 manufacturer table");
    std::string json = readFile(zeltest::sharedPath("ref/jep106_codes.json"));
    std::size_t pos = json.find("\"manufacturers\"");
    ASSERT_NE(pos, std::string::npos);
    pos = json.find('[', pos);
    ASSERT_NE(pos, std::string::npos);
    const std::size_t wanted = 10 * 256 + 0x12;
    std::size_t index = 0;
    std::string element;
    for (++pos; pos < json.size() && index <= wanted;) {
        char c = json[pos];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++pos;
        } else if (c == '"') {
            element = "string";
            for (++pos; pos < json.size() && json[pos] != '"'; ++pos) pos += json[pos] == '\\';
            ++pos;
        } else if (json.compare(pos, 4, "null") == 0) {
            element = "null";
            pos += 4;
        } else if (c == ',' || c == ']') {
            if (index == wanted) break;
            ++index;
            ++pos;
            ASSERT_NE(c, ']') << "table ends at index " << index;
        } else {
            FAIL() << "unexpected '" << c << "' in the JEP106 table";
        }
    }
    EXPECT_EQ(index, wanted);
    EXPECT_EQ(element, "null");
}

} // namespace
