#include "cable/DemoBoard.h"

namespace zel::cable {

// The same values as the board's BSDL files; until the library reads those,
// they are written out here.
std::vector<jtag::DeviceSpec> demoBoard() {
    return {
        {"VB_CTRL4",
         4,
         "0001",
         0x14C40A25u,
         {{"EXTEST", "0000"},
          {"SAMPLE", "0001"},
          {"IDCODE", "0010"},
          {"HIGHZ", "0100"},
          {"CLAMP", "0101"},
          {"BYPASS", "1111"}},
         16},
        {"VB_FPGA6",
         6,
         "000001",
         0x26F60A25u,
         {{"EXTEST", "000000"},
          {"SAMPLE", "000001"},
          {"IDCODE", "001001"},
          {"HIGHZ", "001010"},
          {"CLAMP", "001011"},
          {"BYPASS", "111111"}},
         72},
        {"VB_IO8",
         8,
         "00000001",
         0x38180A25u,
         {{"EXTEST", "00000000"},
          {"SAMPLE", "00000010"},
          {"IDCODE", "00000110"},
          {"HIGHZ", "00001000"},
          {"CLAMP", "00001001"},
          {"BYPASS", "11111111"}},
         24},
    };
}

} // namespace zel::cable
