#include "util/Xvc.h"

#include "util/Text.h"

namespace zel::xvc {

std::optional<uint32_t> parseInfo(std::string_view reply) {
    constexpr std::string_view PREFIX = "xvcServer_v1.0:";
    if (reply.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
    uint64_t n = 0;
    if (!parseDecimal(reply.substr(PREFIX.size()), uint64_t(1) << 31, n) || n == 0) return std::nullopt;
    return static_cast<uint32_t>(n);
}

std::string quoted(std::string_view bytes, std::size_t most) {
    return "'" + printable(bytes.substr(0, most)) + (bytes.size() > most ? "'..." : "'");
}

} // namespace zel::xvc
