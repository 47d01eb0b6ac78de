#include "db/DbCalls.h"

#include <cstring>

#include "util/Failure.h"
#include "util/Idcode.h"
#include "util/Text.h"

namespace zel::db {

namespace {

CallResult failure(uint32_t code, std::string message) { return CallResult{code, std::move(message)}; }

/* The text of data up to dataLen or the first NUL, whichever comes first. */
std::string_view dataText(const unsigned char *data, uint32_t dataLen) {
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(text, 0, dataLen);
    return std::string_view(text, nul ? std::size_t(static_cast<const char *>(nul) - text) : dataLen);
}

/* Runs `body`, turning what it throws into a result. */
template <typename Body> CallResult guarded(Body &&body) {
    try {
        return body();
    } catch (...) {
        const Failure f = failureOf(std::current_exception());
        return failure(f.code(), f.what());
    }
}

/* The entry of an IDCODE text, or the failure that says why there is none. */
CallResult find(const DeviceDatabase &db, const char *idcode, const Entry *&entry) {
    entry = nullptr;
    if (!idcode)
        return failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "no IDCODE given");
    uint32_t value = 0;
    if (!jtag::parseIdcode(idcode, value))
        return failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "malformed IDCODE '" + std::string(idcode) +
                                                              "': expected hex (optional 0x) or 32 binary digits");
    entry = db.lookup(value);
    if (!entry)
        return failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                       "unknown IDCODE " + jtag::idcodeText(value) + ": no device in the database matches");
    return CallResult{};
}

void setInt(int32_t *out, int value) {
    if (out)
        *out = value;
}

/* Adds the device, then fills the outputs of parseBSDL and parseBSDLFile. */
CallResult addParsed(DeviceDatabase &db, const bsdl::Device &device, char *entity, uint32_t entityLen,
                     int32_t *irLength, char *idcode, uint32_t idcodeLen, char *bypass, uint32_t bypassLen) {
    db.addBsdl(device);
    copyText(device.entity, entity, entityLen);
    setInt(irLength, device.irLength);
    copyText(device.idcodes.empty() ? std::string() : device.idcodes.front(), idcode, idcodeLen);
    copyText(device.bypassOpcode(), bypass, bypassLen);
    return CallResult{};
}

} // namespace

CallResult addDeviceData(DeviceDatabase &db, const char *filename, const unsigned char *data, uint32_t dataLen) {
    if (!data && dataLen > 0)
        return failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "no device data given");
    return guarded([&] {
        db.addDeviceData(data ? dataText(data, dataLen) : std::string_view(), filename ? filename : "");
        return CallResult{};
    });
}

CallResult lookupDevice(const DeviceDatabase &db, const char *idcode, char *name, uint32_t nameLen,
                        int32_t *irLength, char *bypass, uint32_t bypassLen) {
    const Entry *e = nullptr;
    CallResult r = find(db, idcode, e);
    if (e) {
        copyText(e->name, name, nameLen);
        setInt(irLength, e->irLength);
        copyText(e->bypass, bypass, bypassLen);
    }
    return r;
}

CallResult getDeviceNameForIdcode(const DeviceDatabase &db, const char *idcode, char *name, uint32_t nameLen) {
    return lookupDevice(db, idcode, name, nameLen, nullptr, nullptr, 0);
}

CallResult getIRLengthForIdcode(const DeviceDatabase &db, const char *idcode, int32_t *irLength) {
    return lookupDevice(db, idcode, nullptr, 0, irLength, nullptr, 0);
}

CallResult getBypassForIdcode(const DeviceDatabase &db, const char *idcode, char *bypass, uint32_t bypassLen) {
    return lookupDevice(db, idcode, nullptr, 0, nullptr, bypass, bypassLen);
}

CallResult parseBSDL(DeviceDatabase &db, const char *filename, const unsigned char *data, uint32_t dataLen,
                     char *entity, uint32_t entityLen, int32_t *irLength, char *idcode, uint32_t idcodeLen,
                     char *bypass, uint32_t bypassLen) {
    if (!data && dataLen > 0)
        return failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "no BSDL data given");
    return guarded([&] {
        bsdl::Device device =
            bsdl::parse(data ? dataText(data, dataLen) : std::string_view(), filename ? filename : "");
        return addParsed(db, device, entity, entityLen, irLength, idcode, idcodeLen, bypass, bypassLen);
    });
}

CallResult readBSDLFile(const char *filename, std::string &text) {
    if (!filename)
        return failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "no BSDL file name given");
    return guarded([&] {
        text = bsdl::readFile(filename);
        return CallResult{};
    });
}

CallResult parseBSDLFile(DeviceDatabase &db, const char *filename, const std::string &text, char *entity,
                         uint32_t entityLen, int32_t *irLength, char *idcode, uint32_t idcodeLen, char *bypass,
                         uint32_t bypassLen) {
    return guarded([&] {
        bsdl::Device device = bsdl::parse(text, filename ? filename : "");
        return addParsed(db, device, entity, entityLen, irLength, idcode, idcodeLen, bypass, bypassLen);
    });
}

} // namespace zel::db
