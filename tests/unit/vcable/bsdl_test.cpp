// The BSDL reader against the chip makers' files and small fixtures of our own.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "bsdl/Bsdl.h"
#include "bsdl/Lexer.h"
#include "db/DeviceDatabase.h"
#include "../SharedData.h"

using namespace zel;

namespace {

const std::string CORPUS = zeltest::sharedPath("bsdl");

std::vector<std::string> splitOn(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    if (!text.empty() && text.back() == sep) parts.emplace_back();
    return parts;
}

std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

std::string hex8(uint32_t v) {
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// truth.tsv: one row per file, the values read from its text by hand.
TEST(BsdlCorpus, EveryFileParsesWithTheValuesOfTheTruthTable) {
    ZELTEST_NEED_SHARED("bsdl/truth.tsv", "the chip makers' BSDL corpus and its truth table");
    std::ifstream tsv(CORPUS + "/truth.tsv");
    ASSERT_TRUE(tsv) << "cannot open " << CORPUS << "/truth.tsv";
    std::string line;
    std::getline(tsv, line);
    std::vector<std::string> header = splitOn(line, '\t');
    auto column = [&](const char *name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        ADD_FAILURE() << "truth.tsv has no column " << name;
        return std::size_t(0);
    };
    const std::size_t FILE = column("file"), ENTITY = column("entity"), IRLEN = column("instruction_length"),
                      IDBITS = column("idcode_register_bits"), IDHEX = column("idcode_hex"),
                      BYPASS = column("bypass_opcodes"), IDOPS = column("idcode_opcodes"),
                      BOUNDARY = column("boundary_length"), CAPTURE = column("instruction_capture"),
                      VALUEMASK = column("idcode_value_mask"), USES = column("use_statements");
    int rows = 0;
    while (std::getline(tsv, line)) {
        if (line.empty()) continue;
        std::vector<std::string> row = splitOn(line, '\t');
        ASSERT_GT(row.size(), USES) << line;
        ++rows;
        SCOPED_TRACE(row[FILE]);
        bsdl::Device d;
        try {
            d = bsdl::parseFile(CORPUS + "/files/" + row[FILE]);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(d.entity, row[ENTITY]);
        EXPECT_EQ(std::to_string(d.irLength), row[IRLEN]);
        EXPECT_EQ(d.idcodes.empty() ? "(none)" : d.idcodes.front(), row[IDBITS]);
        EXPECT_LE(d.idcodes.size(), 1u);
        ASSERT_NE(d.instruction("BYPASS"), nullptr);
        EXPECT_EQ(joined(d.instruction("BYPASS")->opcodes), row[BYPASS]);
        EXPECT_EQ(d.instruction("IDCODE") ? joined(d.instruction("IDCODE")->opcodes) : "(none)", row[IDOPS]);
        EXPECT_EQ(std::to_string(d.boundaryLength), row[BOUNDARY]);
        EXPECT_EQ(d.irCapture, row[CAPTURE]);
        EXPECT_FALSE(d.tdi.empty() || d.tdo.empty() || d.tms.empty() || d.tck.empty());

        // use_statements: "STD_1149_1_2001+STD_1149_6_2003", perhaps with a note after a blank.
        std::vector<std::string> uses = splitOn(row[USES].substr(0, row[USES].find(' ')), '+');
        ASSERT_EQ(d.uses.size(), uses.size());
        for (std::size_t i = 0; i < uses.size(); ++i) EXPECT_TRUE(bsdl::equalsNoCase(d.uses[i], uses[i])) << d.uses[i];
        EXPECT_EQ(d.standard, uses.front());

        db::DeviceDatabase db;
        db.addBsdl(d);
        if (row[VALUEMASK] == "-") {
            EXPECT_TRUE(db.entries().empty());
        } else {
            ASSERT_EQ(db.entries().size(), 1u);
            const db::Entry &e = db.entries().front();
            EXPECT_EQ(hex8(e.value) + "/" + hex8(e.mask), row[VALUEMASK]);
            EXPECT_EQ(e.name, d.entity);
            EXPECT_EQ(e.irLength, d.irLength);
            EXPECT_EQ(e.bypass, d.bypassOpcode());
            if (row[IDHEX] != "-") {
                uint32_t id = 0;
                ASSERT_TRUE(jtag::parseIdcode(row[IDHEX], id));
                EXPECT_EQ(db.lookup(id), &e);
            }
        }
    }
    EXPECT_EQ(rows, 11);
}

// Cells and package pins read by hand from each file: the entry count, one
// cell with all its fields, and where one port bit is bonded.
TEST(BsdlCorpus, CellsAndPinsAsTheFilesWriteThem) {
    ZELTEST_NEED_SHARED("bsdl/files", "the chip makers' BSDL corpus");
    struct Row {
        const char *file;
        std::size_t entries;
        int number;
        const char *cell, *port;
        bsdl::CellFunction kind;
        const char *safe;
        int control;
        const char *disable, *result;
        const char *package, *pinPort, *pin; // package "" is the first
    };
    using F = bsdl::CellFunction;
    const Row rows[] = {
        {"10CL025U256.bsd", 732, 5, "BC_1", "IOD3", F::Output3, "X", 4, "1", "Z", "", "IOD3", "D3"},
        {"257BGA_cut2_1.bsdl", 246, 123, "BC_7", "G_8", F::Bidir, "X", 122, "0", "Z", "bga257_custom", "G_8", "N14"},
        {"CortexMx.bsd", 1, 0, "BC_0", "*", F::Internal, "X", -1, "", "", "", "JTDO", "5"},
        {"LFE5U_25F_CABGA381.bsm", 409, 204, "BC_7", "PT27A", F::Bidir, "X", 203, "1", "Z", "", "PT27A", "A10"},
        {"M2S025TS-VF256.BSD", 882, 6, "BC_1", "IO_R13", F::Output3, "X", 7, "0", "Z", "", "IO_M15", "M15"},
        {"PG2L100H_FBG676.bsm", 645, 322, "AC_1", "HSSTTX3P_QR3", F::Output2, "X", -1, "", "", "", "HSSTTX3P_QR3",
         "B7"},
        {"STM32F405_LQFP100.bsd", 406, 404, "BC_1", "PE2", F::Output3, "X", 405, "1", "Z", "", "PE2", "1"},
        {"XC7Z010_CLG400.bsdl", 770, 1, "BC_2", "RSVDGND_F10", F::Output3, "X", 0, "1", "Z", "CLG400", "RSVDGND_F10",
         "F10"},
        {"adsp-21562_adsp-21563_adsp-21565_lqfp_bsdl.bsdl", 772, 0, "BC_4", "SYS_FAULTb", F::Input, "X", -1, "", "", "",
         "SYS_FAULTb", "102"},
        {"lpc1857fet256_revA_20180227-v1.bsd", 545, 543, "BC_1", "P4_0", F::Output3, "X", 542, "1", "PULL0", "", "P4_0",
         "D5"},
        // Two entries for cell 16 (an input merged with a control); four packages.
        {"sctm002.bsm", 20, 0, "BC_1", "Y2(4)", F::Output3, "X", 16, "1", "Z", "FK", "Y2(4)", "19"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        bsdl::Device d;
        try {
            d = bsdl::parseFile(CORPUS + "/files/" + r.file);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(d.boundaryCells.size(), r.entries);
        const bsdl::BoundaryCell *c = nullptr;
        for (const bsdl::BoundaryCell &cell : d.boundaryCells)
            if (cell.number == r.number && !c) c = &cell;
        ASSERT_NE(c, nullptr) << "no cell " << r.number;
        EXPECT_EQ(c->cell, r.cell);
        EXPECT_EQ(c->port, r.port);
        EXPECT_EQ(c->kind, r.kind);
        EXPECT_TRUE(bsdl::equalsNoCase(c->function, bsdl::functionName(r.kind))) << c->function;
        EXPECT_EQ(c->safe, r.safe);
        EXPECT_EQ(c->control, r.control);
        EXPECT_EQ(c->disableValue, r.disable);
        EXPECT_EQ(c->disableResult, r.result);
        const bsdl::Package *package = d.package(r.package);
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(package->pinOf(r.pinPort), r.pin);
        EXPECT_EQ(package->portOf(r.pin), r.pinPort);
    }
}

// ---- fixtures ----

// A small device whose line numbers the error cases below rely on.
const char *const TINY = R"bsdl(-- A small device for the tests
entity TINY is
  generic (PHYSICAL_PIN_MAP : string := "PKG");
  port (TDI, TMS, TCK : in bit;
        TDO : out bit;
        D : inout bit_vector(1 to 2);
        GND : linkage bit);
  use STD_1149_1_2001.all;
  attribute PIN_MAP of TINY : entity is PHYSICAL_PIN_MAP;
  constant PKG : PIN_MAP_STRING := "TDI:1, TMS:2, TCK:3, TDO:4, D:(5,6), GND:7";
  attribute TAP_SCAN_IN of TDI : signal is true;
  attribute TAP_SCAN_MODE of TMS : signal is true;
  attribute TAP_SCAN_OUT of TDO : signal is true;
  attribute TAP_SCAN_CLOCK of TCK : signal is (10.0e6, BOTH);
  attribute INSTRUCTION_LENGTH of TINY : entity is 3;
  attribute INSTRUCTION_OPCODE of TINY : entity is
    "BYPASS (111), EXTEST (000), SAMPLE (001)," &
    "IDCODE (010)";
  attribute INSTRUCTION_CAPTURE of TINY : entity is "X01";
  attribute IDCODE_REGISTER of TINY : entity is
    "0001" & "0000000000000001" &
    "000000000011";
  attribute BOUNDARY_LENGTH of TINY : entity is 3;
  attribute BOUNDARY_REGISTER of TINY : entity is
    "0 (BC_1, D(1), bidir, X, 2, 0, Z)," &
    "1 (BC_1, D(2), input, X)," &
    "2 (BC_1, *, control, 0)";
end TINY;
)bsdl";

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "fixture has no '" << from << "'";
        return text;
    }
    return text.replace(at, from.size(), to);
}

std::string replacedAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

TEST(BsdlFixture, TinyDeviceReadsCompletely) {
    bsdl::Device d = bsdl::parse(TINY, "tiny.bsd");
    EXPECT_EQ(d.entity, "TINY");
    EXPECT_EQ(d.standard, "STD_1149_1_2001");
    EXPECT_EQ(d.physicalPinMap, "PKG");
    EXPECT_EQ(d.pinMaps, std::vector<std::string>{"PKG"});
    ASSERT_EQ(d.ports.size(), 6u);
    EXPECT_EQ(d.port("d")->mode, "inout");
    EXPECT_TRUE(d.port("D")->vector);
    EXPECT_EQ(d.irLength, 3);
    EXPECT_EQ(d.irCapture, "X01");
    ASSERT_EQ(d.instructions.size(), 4u);
    EXPECT_EQ(d.opcode("sample"), "001");
    EXPECT_EQ(d.opcode("INTEST"), "");
    EXPECT_EQ(d.idcodes, std::vector<std::string>{"00010000000000000001000000000011"});
    EXPECT_TRUE(d.usercodes.empty());
    EXPECT_EQ(d.tdi, "TDI");
    EXPECT_EQ(d.trst, "");
    ASSERT_EQ(d.boundaryCells.size(), 3u);
    const bsdl::BoundaryCell &c0 = d.boundaryCells[0];
    EXPECT_EQ(c0.number, 0);
    EXPECT_EQ(c0.cell, "BC_1");
    EXPECT_EQ(c0.port, "D(1)");
    EXPECT_EQ(c0.function, "bidir");
    EXPECT_EQ(c0.safe, "X");
    EXPECT_EQ(c0.control, 2);
    EXPECT_EQ(c0.disableValue, "0");
    EXPECT_EQ(c0.disableResult, "Z");
    EXPECT_EQ(c0.kind, bsdl::CellFunction::Bidir);
    EXPECT_EQ(d.boundaryCells[1].kind, bsdl::CellFunction::Input);
    EXPECT_EQ(d.boundaryCells[2].port, "*");
    EXPECT_EQ(d.boundaryCells[2].control, -1);
    EXPECT_EQ(d.boundaryCells[2].kind, bsdl::CellFunction::Control);
    ASSERT_EQ(d.packages.size(), 1u);
    ASSERT_EQ(d.package(), d.package("pkg"));
    EXPECT_EQ(d.package("OTHER"), nullptr);
    std::string pins;
    for (const bsdl::Package::Pin &p : d.package()->pins) pins += p.port + "=" + p.pin + " ";
    EXPECT_EQ(pins, "TDI=1 TMS=2 TCK=3 TDO=4 D(1)=5 D(2)=6 GND=7 ");
    EXPECT_EQ(d.portBits(), (std::vector<std::string>{"TDI", "TMS", "TCK", "TDO", "D(1)", "D(2)"}));
}

// What real files do that the corpus does not show, and what it shows that
// a parser easily gets wrong, each as a change of the tiny device.
struct Trap {
    const char *name;
    std::function<std::string(std::string)> change;
    std::function<void(const bsdl::Device &)> check;
};

TEST(BsdlFixture, GrammarTraps) {
    const Trap traps[] = {
        {"X inside an opcode matches either bit",
         [](std::string t) { return replaced(t, "SAMPLE (001)", "SAMPLE (0X1)"); },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.opcode("SAMPLE"), "0X1");
             ASSERT_NE(d.instructionForOpcode("011"), nullptr);
             EXPECT_EQ(d.instructionForOpcode("011")->name, "SAMPLE");
             EXPECT_EQ(d.instructionForOpcode("001")->name, "SAMPLE");
             EXPECT_EQ(d.instructionForOpcode("101"), nullptr);
         }},
        {"IDCODE_REGISTER with several patterns",
         [](std::string t) {
             return replaced(t, "\"000000000011\";", "\"000000000011, \" & \"XXXX0000000000000010000000000011\";");
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.idcodes, (std::vector<std::string>{"00010000000000000001000000000011",
                                                            "XXXX0000000000000010000000000011"}));
         }},
        {"one instruction with several opcodes, one opcode for several instructions",
         [](std::string t) { return replaced(t, "BYPASS (111)", "BYPASS (111, 1X0), PRELOAD (001)"); },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.instruction("BYPASS")->opcodes, (std::vector<std::string>{"111", "1X0"}));
             EXPECT_EQ(d.opcode("PRELOAD"), d.opcode("SAMPLE"));
             EXPECT_EQ(d.bypassOpcode(), "111");
         }},
        {"an instruction listed twice keeps all its opcodes",
         [](std::string t) { return replaced(t, "\"IDCODE (010)\"", "\"IDCODE (010), PRIVATE (100), private(101)\""); },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.instruction("PRIVATE")->opcodes, (std::vector<std::string>{"100", "101"}));
         }},
        {"BYPASS with an X selects BYPASS with the X as 1",
         [](std::string t) { return replaced(t, "BYPASS (111)", "BYPASS (1X1)"); },
         [](const bsdl::Device &d) { EXPECT_EQ(d.bypassOpcode(), "111"); }},
        {"all in lower case",
         [](std::string t) {
             for (char &c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
             return t;
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.entity, "tiny");
             EXPECT_EQ(d.standard, "STD_1149_1_2001");
             EXPECT_EQ(d.uses, std::vector<std::string>{"std_1149_1_2001"});
             EXPECT_EQ(d.irCapture, "X01");
             EXPECT_EQ(d.opcode("BYPASS"), "111");
             EXPECT_EQ(d.tdi, "tdi");
             EXPECT_EQ(d.boundaryCells[0].safe, "X");
             EXPECT_EQ(d.boundaryCells[0].port, "d(1)");
         }},
        {"all in upper case",
         [](std::string t) {
             for (char &c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
             return t;
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.entity, "TINY");
             EXPECT_EQ(d.boundaryCells[0].function, "BIDIR");
         }},
        {"CRLF, tabs in strings, no newline at the end",
         [](std::string t) {
             t = replacedAll(t, "\n", "\r\n");
             t = replaced(t, "\"0001\" & ", "\"\t0001\" & ");
             t = replaced(t, "(BC_1, *, control, 0)", "(BC_1,\t*,  \tcontrol,\t0)\t");
             return t.substr(0, t.size() - 2);
         },
         [](const bsdl::Device &d) { EXPECT_EQ(d.boundaryCells[2].function, "control"); }},
        {"comments between pieces, before a value and after the end",
         [](std::string t) {
             t = replaced(t, "\"0001\" & \"0000000000000001\" &",
                          "\"0001\" & -- version\n    -- \"1111\" & a piece left out\n    \"0000000000000001\" &");
             t = replaced(t, "entity is \"X01\";", "entity is -- bit 2 is a status bit\n  \"X01\";");
             return t + "-- after the end: \"not a string; end\n-- entity X is\n";
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.irCapture, "X01");
             EXPECT_EQ(d.idcodes.front(), "00010000000000000001000000000011");
         }},
        {"pieces cut across the fields; blank before '(' optional; cells out of order",
         [](std::string t) {
             t = replaced(t, "\"BYPASS (111), EXTEST (000), SAMPLE (001),\" &",
                          "\"BYPASS(1\" & \"11), EXT\" & \"EST (000), SAMPLE(001),\" &");
             t = replaced(t, "\"0 (BC_1, D(1), bidir, X, 2, 0, Z),\" &", "\"2 (BC_1, *, control, 0),\" &");
             return replaced(t, "\"2 (BC_1, *, control, 0)\";", "\"0 (BC_1, D(1), bidir, X, 2, 0, Z)\";");
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.opcode("BYPASS"), "111");
             EXPECT_EQ(d.opcode("EXTEST"), "000");
             EXPECT_EQ(d.boundaryCells.front().number, 2);
             EXPECT_EQ(d.boundaryCells.back().control, 2);
         }},
        {"a cell listed twice counts once",
         [](std::string t) {
             return replaced(t, "\"1 (BC_1, D(2), input, X),\" &",
                             "\"1 (BC_1, D(2), input, X),\" & \"1 (BC_1, *, control, 1),\" &");
         },
         [](const bsdl::Device &d) { EXPECT_EQ(d.boundaryCells.size(), 4u); }},
        {"other standards' attributes and uses are skipped; default package names no constant",
         [](std::string t) {
             t = replaced(t, "  use STD_1149_1_2001.all;", "  use STD_1149_1_2001.all; use STD_1149_6_2003.all;");
             t = replaced(t, ":= \"PKG\"", ":= \"UNDEFINED\"");
             return replaced(t, "end TINY;",
                             "  attribute AIO_COMPONENT_CONFORMANCE of TINY : entity is \"STD_1149_6_2003\";\n"
                             "  attribute AIO_Pin_Behavior of TINY : entity is \"D: AC_Select=3;\" & \"x\";\n"
                             "  attribute REGISTER_FIELDS of TINY : entity is (1, (2, 3));\n"
                             "end TINY;");
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.uses, (std::vector<std::string>{"STD_1149_1_2001", "STD_1149_6_2003"}));
             EXPECT_EQ(d.standard, "STD_1149_1_2001");
             EXPECT_EQ(d.physicalPinMap, "UNDEFINED");
         }},
        {"ports: downto vectors, names of other TAP signals, TRST",
         [](std::string t) {
             t = replaced(t, "D : inout bit_vector(1 to 2);", "D : inout bit_vector(2 downto 1); JTRST : in bit;");
             t = replaced(t, "TAP_SCAN_CLOCK of TCK : signal is (10.0e6, BOTH);",
                          "TAP_SCAN_CLOCK of TCK : signal is (10.0e6, BOTH); "
                          "attribute TAP_SCAN_RESET of jtrst : signal is true;");
             return t;
         },
         [](const bsdl::Device &d) {
             EXPECT_EQ(d.port("D")->left, 2);
             EXPECT_EQ(d.port("D")->right, 1);
             EXPECT_EQ(d.trst, "JTRST");
             // A vector's pins follow its range as declared, left bound first.
             EXPECT_EQ(d.package()->pinOf("D(2)"), "5");
             EXPECT_EQ(d.package()->pinOf("D(1)"), "6");
             EXPECT_EQ(d.package()->pinOf("JTRST"), "");
         }},
        {"several packages, the default the first; a bit port on several pins; pin names of letters",
         [](std::string t) {
             return replaced(t, "GND:7\";", "GND:7\";\n  constant BGA : PIN_MAP_STRING := \"D:(A1,A2),\" & "
                                            "\"GND:(B1, B2), TDI:C1, TMS:C2, TCK:C3, TDO:C4\";");
         },
         [](const bsdl::Device &d) {
             ASSERT_EQ(d.packages.size(), 2u);
             EXPECT_EQ(d.package()->name, "PKG");
             const bsdl::Package *bga = d.package("bga");
             ASSERT_NE(bga, nullptr);
             EXPECT_EQ(bga->pinOf("d(2)"), "A2");
             EXPECT_EQ(bga->portOf("b2"), "GND");
             EXPECT_EQ(bga->pins.size(), 8u);
         }},
        {"end entity NAME;", [](std::string t) { return replaced(t, "end TINY;", "end entity TINY;"); },
         [](const bsdl::Device &d) { EXPECT_EQ(d.entity, "TINY"); }},
        {"attributes in any order",
         [](std::string t) {
             const std::string length = "  attribute INSTRUCTION_LENGTH of TINY : entity is 3;\n";
             t = replaced(t, length, "");
             return replaced(t, "end TINY;", length + "end TINY;");
         },
         [](const bsdl::Device &d) { EXPECT_EQ(d.opcode("IDCODE"), "010"); }},
    };
    for (const Trap &trap : traps) {
        SCOPED_TRACE(trap.name);
        try {
            trap.check(bsdl::parse(trap.change(TINY), "tiny.bsd"));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }
}

struct BadCase {
    const char *from;
    std::string to;
    const char *message;
};

TEST(BsdlFixture, MalformedTextNamesFileAndLine) {
    const BadCase cases[] = {
        {"\"IDCODE (010)\";", "\"IDCODE (010);", "tiny.bsd:18: string not closed on its line"},
        {"TDO : out bit;", "TDO : out bit; $", "tiny.bsd:5: unexpected character '$'"},
        {"entity TINY is", "entity TINY", "tiny.bsd:3: expected 'is', found 'generic'"},
        {"  use STD_1149_1_2001.all;", "  use STD_1149_1_2001;", "tiny.bsd:8: expected '.', found ';'"},
        {"GND : linkage bit);", "GND : linkage wire);", "tiny.bsd:7: unknown port type 'wire'"},
        {"TDO : out bit;", "TDI : out bit;", "tiny.bsd:5: port TDI declared twice"},
        {"attribute PIN_MAP", "attribute PIN_MAP is", "tiny.bsd:9: expected 'of', found 'is'"},
        {"  attribute INSTRUCTION_CAPTURE", "  component INSTRUCTION_CAPTURE",
         "tiny.bsd:19: expected a generic, port, use, constant or attribute statement, found 'component'"},
        {"\"IDCODE (010)\"", "\"IDCODE (0100)\"",
         "tiny.bsd:18: INSTRUCTION_OPCODE: opcode of IDCODE '0100' has 4 bits, not 3"},
        // A control character quoted from the file is written out, never
        // passed on raw: a NUL would cut the message short (a fuzz finding).
        {"1 (BC_1, D(2), input, X),", std::string("1 (BC_1, D(2), input, X)\0,", 26),
         "tiny.bsd:26: BOUNDARY_REGISTER: expected ',' or the end, found '\\x00'"},
        {"\"IDCODE (010)\"", "\"IDCODE (0Z0)\"",
         "tiny.bsd:18: INSTRUCTION_OPCODE: opcode of IDCODE '0Z0': 'Z' is not 0, 1 or X"},
        {"\"IDCODE (010)\"", "\"IDCODE (010\"", "tiny.bsd:18: INSTRUCTION_OPCODE: expected ')', found end of value"},
        {"\"IDCODE (010)\"", "\"IDCODE (010) BOGUS(000)\"",
         "tiny.bsd:18: INSTRUCTION_OPCODE: expected ',' or the end, found 'BOGUS'"},
        {"\"BYPASS (111),", "\"BYPASS_ (111),", "tiny.bsd:16: INSTRUCTION_OPCODE lists no BYPASS"},
        {"entity is 3;", "entity is three;", "tiny.bsd:15: INSTRUCTION_LENGTH must be a whole number from 0 to 4096"},
        {"entity is 3;", "entity is 0;", "tiny.bsd:15: INSTRUCTION_LENGTH must be at least 1"},
        {"entity is 3;", "entity is \"3\";", "tiny.bsd:15: INSTRUCTION_LENGTH must be a whole number from 0 to 4096"},
        {"\"X01\"", "\"X10\"", "tiny.bsd:19: INSTRUCTION_CAPTURE: pattern 'X10' does not end in 01"},
        {"\"X01\"", "\"01\"", "tiny.bsd:19: INSTRUCTION_CAPTURE: pattern '01' has 2 bits, not 3"},
        {"\"000000000011\";", "\"00000000011\";",
         "tiny.bsd:21: IDCODE_REGISTER: pattern '0001000000000000000100000000011' has 31 bits, not 32"},
        {"\"000000000011\";", "\"000000000010\";", "tiny.bsd:21: IDCODE_REGISTER: bit 0 of an IDCODE is always 1"},
        {"\"000000000011\";", "\"000000000011,\";",
         "tiny.bsd:22: IDCODE_REGISTER: expected a 32-bit pattern, found end of value"},
        {"BOUNDARY_LENGTH of TINY : entity is 3;", "BOUNDARY_LENGTH of TINY : entity is 4;",
         "tiny.bsd:24: BOUNDARY_REGISTER describes 3 cells, BOUNDARY_LENGTH is 4"},
        {"\"2 (BC_1, *, control, 0)\"", "\"5 (BC_1, *, control, 0)\"",
         "tiny.bsd:27: BOUNDARY_REGISTER: cell number 5 is not below BOUNDARY_LENGTH 3"},
        {"bidir, X, 2, 0, Z)", "bidir, X, 3, 0, Z)",
         "tiny.bsd:25: BOUNDARY_REGISTER: control cell 3 is not below BOUNDARY_LENGTH 3"},
        {"D(1), bidir", "Q(1), bidir", "tiny.bsd:25: BOUNDARY_REGISTER: cell 0: Q is no port of the entity"},
        {"D(1), bidir", "D(3), bidir", "tiny.bsd:25: BOUNDARY_REGISTER: cell 0: D(3) is not a bit of port D"},
        {"D(1), bidir", "D, bidir", "tiny.bsd:25: BOUNDARY_REGISTER: cell 0: vector port D needs an index"},
        {"D(2), input", "D(2), inptu", "tiny.bsd:26: BOUNDARY_REGISTER: cell 1: unknown cell function 'inptu'"},
        {"bidir, X, 2, 0, Z)", "bidir, 2, 2, 0, Z)",
         "tiny.bsd:25: BOUNDARY_REGISTER: cell 0: safe value '2' is not 0, 1 or X"},
        {"bidir, X, 2, 0, Z)", "bidir, X, 2, 0, HIGH)",
         "tiny.bsd:25: BOUNDARY_REGISTER: cell 0: unknown disable result 'HIGH'"},
        {"bidir, X, 2, 0, Z)", "bidir, X, 2, 0)", "tiny.bsd:25: BOUNDARY_REGISTER: expected ',', found ')'"},
        {"  attribute INSTRUCTION_LENGTH of TINY : entity is 3;", "", "tiny.bsd:28: missing INSTRUCTION_LENGTH"},
        {"  attribute BOUNDARY_LENGTH of TINY : entity is 3;", "", "tiny.bsd:28: missing BOUNDARY_LENGTH"},
        {"  attribute TAP_SCAN_CLOCK", "  attribute TAP_SCAN_CLK", "tiny.bsd:28: missing TAP_SCAN_CLOCK"},
        {"TAP_SCAN_IN of TDI", "TAP_SCAN_IN of TDX", "tiny.bsd:11: TAP_SCAN_IN of TDX, which is no port of the entity"},
        {"attribute TAP_SCAN_MODE of TMS", "attribute TAP_SCAN_IN of TMS", "tiny.bsd:12: TAP_SCAN_IN given twice"},
        {"INSTRUCTION_CAPTURE of TINY : entity is \"X01\"", "INSTRUCTION_LENGTH of TINY : entity is 3",
         "tiny.bsd:19: INSTRUCTION_LENGTH given twice"},
        {"INSTRUCTION_LENGTH of TINY", "INSTRUCTION_LENGTH of OTHER",
         "tiny.bsd:15: INSTRUCTION_LENGTH of OTHER in entity TINY"},
        {"INSTRUCTION_LENGTH of TINY : entity", "INSTRUCTION_LENGTH of TINY : signal",
         "tiny.bsd:15: INSTRUCTION_LENGTH is an entity attribute, not of class signal"},
        {"(10.0e6, BOTH);", "(10.0e6, BOTH));", "tiny.bsd:14: unbalanced ')' in the value of TAP_SCAN_CLOCK"},
        {"end TINY;", "end SMALL;", "tiny.bsd:28: 'end SMALL' closes entity TINY"},
        {"end TINY;", "end TINY", "tiny.bsd:28: expected ';', found end of file"},
        {"end TINY;\n", "end TINY;\n\nentity TWO is\n", "tiny.bsd:30: text after the end of entity TINY: 'entity'"},
        {"-- A small device for the tests", "library IEEE;", "tiny.bsd:1: expected 'entity', found 'library'"},
        {"GND:7\"", "GND:7, Q:8\"", "tiny.bsd:10: PIN_MAP_STRING PKG: Q is no port of the entity"},
        {"GND:7\"", "GND:7, TDI:8\"", "tiny.bsd:10: PIN_MAP_STRING PKG: port TDI mapped twice"},
        {"D:(5,6)", "D:(5,6,9)", "tiny.bsd:10: PIN_MAP_STRING PKG: port D has 2 bits but 3 pins"},
        {"D:(5,6)", "D:(5,6", "tiny.bsd:10: PIN_MAP_STRING PKG: expected ')', found ':'"},
        {"TDO:4,", "TDO 4,", "tiny.bsd:10: PIN_MAP_STRING PKG: expected ':', found '4'"},
        {"GND:7\"", "GND:7,\"", "tiny.bsd:10: PIN_MAP_STRING PKG: expected a port name, found end of value"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = replaced(TINY, c.from, c.to);
        try {
            bsdl::parse(text, "tiny.bsd");
            ADD_FAILURE() << "parsed";
        } catch (const bsdl::ParseError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(BsdlFixture, LinesCountTheSameWithCrlf) {
    std::string text = replacedAll(replaced(TINY, "\"IDCODE (010)\"", "\"IDCODE (0100)\""), "\n", "\r\n");
    try {
        bsdl::parse(text, "crlf.bsd");
        FAIL() << "parsed";
    } catch (const bsdl::ParseError &e) {
        EXPECT_EQ(e.file(), "crlf.bsd");
        EXPECT_EQ(e.line(), 18);
        EXPECT_EQ(e.reason(), "INSTRUCTION_OPCODE: opcode of IDCODE '0100' has 4 bits, not 3");
    }
}

TEST(BsdlFixture, EmptyAndBinaryTextFailCleanly) {
    const std::pair<std::string, const char *> cases[] = {
        {"", "x.bsd:1: expected 'entity', found end of file"},
        {"-- only a comment\n", "x.bsd:1: expected 'entity', found end of file"},
        {std::string("entity \0X is", 12), "x.bsd:1: unexpected character byte 0x00"},
        {"entity X is \xC3\xA9", "x.bsd:1: unexpected character byte 0xC3"},
    };
    for (const auto &[text, message] : cases) {
        try {
            bsdl::parse(text, "x.bsd");
            ADD_FAILURE() << "parsed " << text;
        } catch (const bsdl::ParseError &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(BsdlFile, WhatIsNoRegularFileOrTooLargeIsRefusedUnread) {
    const std::string dir = testing::TempDir() + "/" + std::to_string(getpid()) + "_bsdl_";
    const std::string fifo = dir + "fifo", big = dir + "big.bsd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Sparse: as large as refused, without the disk or the time to write it.
    {
        std::FILE *f = std::fopen(big.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), off_t(bsdl::MAX_FILE_BYTES) + 1), 0);
        std::fclose(f);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/dir/x.bsd", "No such file or directory"},
        {ZELTCL_SOURCE_DIR "/boards", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"}, // opening it would wait for a writer
        {big, "16777217 bytes, more than the 16777216 a BSDL file may hold"},
    };
    for (const auto &[path, reason] : cases) {
        try {
            bsdl::parseFile(path);
            ADD_FAILURE() << "read " << path;
        } catch (const bsdl::IoError &e) {
            EXPECT_EQ(std::string(e.what()), "cannot read " + path + ": " + reason);
        }
    }
    std::remove(fifo.c_str());
    std::remove(big.c_str());
}

} // namespace
