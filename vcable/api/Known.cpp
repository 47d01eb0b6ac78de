#include "api/Known.h"

#include "cable/DemoBoard.h"

namespace zel::api {

// Until the device database is part of the session, the devices known are
// the demo board's, with their IR lengths and BYPASS opcodes.
jtag::DeviceLookup knownDevices(const Session &) {
    return [](uint32_t idcode) -> std::optional<jtag::KnownDevice> {
        for (const jtag::DeviceSpec &spec : cable::demoBoard())
            if (spec.idcode && *spec.idcode == idcode)
                return jtag::KnownDevice{spec.irLength, spec.opcode("BYPASS"), spec.name};
        return std::nullopt;
    };
}

} // namespace zel::api
