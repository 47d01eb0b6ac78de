#include "db/DbCalls.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace zel::db {

namespace {

CallResult failure(uint32_t code, std::string message) { return CallResult{code, std::move(message)}; }

/* The text of data up to dataLen or the first NUL, whichever comes first. */
std::string_view dataText(const unsigned char *data, uint32_t dataLen) {
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(text, 0, dataLen);
    return std::string_view(text, nul ? std::size_t(static_cast<const char *>(nul) - text) : dataLen);
}

/* Runs `body`, turning what it throws into a result: bad input is code 1,
 * unreadable files and exhausted memory code 7. */
template <typename Body> CallResult guarded(Body &&body) {
    try {
        return body();
    } catch (const bsdl::IoError &e) {
        return failure(CALL_READ_WRITE_ERROR, e.what());
    } catch (const bsdl::ParseError &e) {
        return failure(CALL_INVALID_ARGUMENTS, e.what());
    } catch (const std::invalid_argument &e) {
        return failure(CALL_INVALID_ARGUMENTS, e.what());
    } catch (const std::bad_alloc &) {
        return failure(CALL_READ_WRITE_ERROR, "out of memory");
    } catch (const std::exception &e) {
        return failure(CALL_READ_WRITE_ERROR, e.what());
    }
}

/* The entry of an IDCODE text, or the failure that says why there is none. */
CallResult find(const DeviceDatabase &db, const char *idcode, const Entry *&entry) {
    entry = nullptr;
    if (!idcode)
        return failure(CALL_INVALID_ARGUMENTS, "no IDCODE given");
    uint32_t value = 0;
    if (!DeviceDatabase::parseIdcode(idcode, value))
        return failure(CALL_INVALID_ARGUMENTS,
                       "malformed IDCODE '" + std::string(idcode) + "': expected hex (optional 0x) or 32 binary digits");
    entry = db.lookup(value);
    if (!entry) {
        static const char hex[] = "0123456789ABCDEF";
        std::string text = "0x";
        for (int shift = 28; shift >= 0; shift -= 4)
            text += hex[(value >> shift) & 0xF];
        return failure(CALL_INVALID_ARGUMENTS, "unknown IDCODE " + text + ": no device in the database matches");
    }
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
    copyText(entity, entityLen, device.entity);
    setInt(irLength, device.irLength);
    copyText(idcode, idcodeLen, device.idcodes.empty() ? std::string() : device.idcodes.front());
    copyText(bypass, bypassLen, device.bypassOpcode());
    return CallResult{};
}

} // namespace

void copyText(char *dst, uint32_t capacity, std::string_view text) {
    if (!dst || capacity == 0)
        return;
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

CallResult addDeviceData(DeviceDatabase &db, const char *filename, const unsigned char *data, uint32_t dataLen) {
    if (!data && dataLen > 0)
        return failure(CALL_INVALID_ARGUMENTS, "no device data given");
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
        copyText(name, nameLen, e->name);
        setInt(irLength, e->irLength);
        copyText(bypass, bypassLen, e->bypass);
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
        return failure(CALL_INVALID_ARGUMENTS, "no BSDL data given");
    return guarded([&] {
        bsdl::Device device =
            bsdl::parse(data ? dataText(data, dataLen) : std::string_view(), filename ? filename : "");
        return addParsed(db, device, entity, entityLen, irLength, idcode, idcodeLen, bypass, bypassLen);
    });
}

CallResult parseBSDLFile(DeviceDatabase &db, const char *filename, char *entity, uint32_t entityLen,
                         int32_t *irLength, char *idcode, uint32_t idcodeLen, char *bypass, uint32_t bypassLen) {
    if (!filename)
        return failure(CALL_INVALID_ARGUMENTS, "no BSDL file name given");
    return guarded([&] {
        bsdl::Device device = bsdl::parseFile(filename);
        return addParsed(db, device, entity, entityLen, irLength, idcode, idcodeLen, bypass, bypassLen);
    });
}

} // namespace zel::db
