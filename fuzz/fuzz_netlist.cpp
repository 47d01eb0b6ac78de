// The netlist reader on arbitrary text, against the demo board's devices:
// it returns nets whose pins are real and on one net each, or throws
// NetlistError naming the file and a line of the text; a fault text then
// applies or is refused with std::invalid_argument. Nothing else may escape.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_check.h"
#include "sim/DemoBoard.h"
#include "sim/Wiring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<zel::jtag::DeviceModel> models = zel::sim::demoBoard();
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // The last line, when there are two or more, is a fault option's value.
    const std::size_t cut = input.rfind('\n');
    const std::string_view text = cut == std::string_view::npos ? input : input.substr(0, cut);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        zel::sim::Wiring wiring(text, "fuzz.net", models);
        std::set<std::pair<std::size_t, std::size_t>> seen;
        for (const zel::sim::Net &net : wiring.nets()) {
            FUZZ_CHECK(!net.name.empty() && !net.pins.empty());
            for (const zel::sim::PinRef &p : net.pins) {
                FUZZ_CHECK(p.device < models.size() && p.pin < models[p.device].pins.size());
                FUZZ_CHECK(seen.insert({p.device, p.pin}).second);
            }
        }
        if (cut != std::string_view::npos) {
            try {
                wiring.addFault(std::string(input.substr(cut + 1)), models);
            } catch (const std::invalid_argument &) {
            }
        }
    } catch (const zel::sim::NetlistError &e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("fuzz.net:", 0) == 0);
        const std::size_t line = std::stoul(what.substr(9));
        FUZZ_CHECK(line >= 1 && line <= lines);
    }
    return 0;
}
