// The BSDL reader on arbitrary text: it returns a device whose fields agree
// with each other, or throws ParseError naming the file and a line of the
// text. Nothing else may escape and nothing may crash.
#include <cstdint>
#include <string>
#include <string_view>
#include <strings.h>

#include "bsdl/Bsdl.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        const zel::bsdl::Device d = zel::bsdl::parse(text, "fuzz.bsd");
        FUZZ_CHECK(!d.entity.empty());
        FUZZ_CHECK(d.irLength >= 2);
        // INSTRUCTION_CAPTURE may be absent (the board then captures ...01).
        FUZZ_CHECK(d.irCapture.empty() || d.irCapture.size() == static_cast<std::size_t>(d.irLength));
        for (const auto &i : d.instructions)
            for (const std::string &op : i.opcodes) {
                FUZZ_CHECK(op.size() == static_cast<std::size_t>(d.irLength));
                FUZZ_CHECK(op.find_first_not_of("01X") == std::string::npos);
            }
        for (const std::string &id : d.idcodes) {
            FUZZ_CHECK(id.size() == 32);
            FUZZ_CHECK(id.find_first_not_of("01X") == std::string::npos);
        }
        FUZZ_CHECK(d.bypassOpcode().size() == static_cast<std::size_t>(d.irLength));
        for (const auto &c : d.boundaryCells)
            FUZZ_CHECK(strcasecmp(c.function.c_str(), zel::bsdl::functionName(c.kind)) == 0);
        FUZZ_CHECK(d.packages.size() == d.pinMaps.size());
        for (const auto &p : d.packages)
            for (const auto &pin : p.pins) FUZZ_CHECK(!pin.pin.empty() && !pin.port.empty());
    } catch (const zel::bsdl::ParseError &e) {
        FUZZ_CHECK(e.file() == "fuzz.bsd");
        FUZZ_CHECK(e.line() >= 1 && static_cast<std::size_t>(e.line()) <= lines);
        FUZZ_CHECK(std::string(e.what()) == "fuzz.bsd:" + std::to_string(e.line()) + ": " + e.reason());
    }
    return 0;
}
