#include "api/Known.h"

namespace zel::api {

jtag::DeviceLookup knownDevices(const Session &session) {
    const db::DeviceDatabase *db = &session.db;
    return [db](uint32_t idcode) -> std::optional<jtag::KnownDevice> {
        if (const db::Entry *e = db->lookup(idcode)) return jtag::KnownDevice{e->irLength, e->bypass, e->name};
        return std::nullopt;
    };
}

} // namespace zel::api
