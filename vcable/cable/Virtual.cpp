#include "cable/Virtual.h"

#include "sim/BoardOptions.h"

namespace zel::cable {

std::string VirtualCable::describe() const {
    std::string text = "TDI";
    for (std::size_t k = board_.devices().size(); k-- > 0;) text += " -> device " + std::to_string(k);
    return text + " -> TDO\n" + board_.describe();
}

std::unique_ptr<CableOptions> VirtualCable::parseOptions(int32_t count, const char *const *options) {
    auto parsed = std::make_unique<VirtualOptions>();
    parsed->board = sim::parseBoardOptions(count, options);
    parsed->given = parsed->board.options;
    parsed->settings = parsed->given;
    parsed->kHz = parsed->board.kHz;
    parsed->description = parsed->board.description();
    return parsed;
}

std::unique_ptr<Cable> VirtualCable::open(const CableOptions &options) {
    const sim::BoardConfig &c = static_cast<const VirtualOptions &>(options).board;
    auto cable = std::make_unique<VirtualCable>(c.devices, c.powered, c.kHz, c.wiring);
    std::vector<std::string> &warnings = cable->warnings_;
    sim::startTrace(cable->board_, c, [&warnings](const std::string &w) { warnings.push_back(w); });
    return cable;
}

} // namespace zel::cable
