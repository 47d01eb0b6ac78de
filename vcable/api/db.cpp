/* ZelJtag_db_*: the session's device database. */
#include <string>

#include "ZelJtag.h"
#include "api/State.h"
#include "db/DbCalls.h"

using namespace zel;
using namespace zel::api;

namespace {

// Runs one database call on the session's database; its failure becomes
// the status word and the Error message.
template <class Call> uint32_t onDatabase(uint32_t handle, Call call) {
    return apiCall(handle, [&] {
        const db::CallResult r = call(sessionFor(handle)->db);
        if (!r.ok()) throw Failure(r.code, r.message);
    });
}

} // namespace

extern "C" {

uint32_t ZelJtag_db_addDeviceData(uint32_t handle, const char *filename, const unsigned char *data, uint32_t dataLen) {
    return onDatabase(handle, [&](db::DeviceDatabase &d) { return db::addDeviceData(d, filename, data, dataLen); });
}

uint32_t ZelJtag_db_lookupDevice(uint32_t handle, const char *idcode, char *name, uint32_t nameLen, int32_t *irLength,
                                 char *bypass, uint32_t bypassLen) {
    return onDatabase(handle, [&](db::DeviceDatabase &d) {
        return db::lookupDevice(d, idcode, name, nameLen, irLength, bypass, bypassLen);
    });
}

uint32_t ZelJtag_db_getDeviceNameForIdcode(uint32_t handle, const char *idcode, char *name, uint32_t nameLen) {
    return onDatabase(handle,
                      [&](db::DeviceDatabase &d) { return db::getDeviceNameForIdcode(d, idcode, name, nameLen); });
}

uint32_t ZelJtag_db_getIRLengthForIdcode(uint32_t handle, const char *idcode, int32_t *irLength) {
    return onDatabase(handle, [&](db::DeviceDatabase &d) { return db::getIRLengthForIdcode(d, idcode, irLength); });
}

uint32_t ZelJtag_db_getBypassForIdcode(uint32_t handle, const char *idcode, char *bypass, uint32_t bypassLen) {
    return onDatabase(handle,
                      [&](db::DeviceDatabase &d) { return db::getBypassForIdcode(d, idcode, bypass, bypassLen); });
}

uint32_t ZelJtag_db_parseBSDL(uint32_t handle, const char *filename, const unsigned char *data, uint32_t dataLen,
                              char *entity, uint32_t entityLen, int32_t *irLength, char *idcode, uint32_t idcodeLen,
                              char *bypass, uint32_t bypassLen) {
    return onDatabase(handle, [&](db::DeviceDatabase &d) {
        return db::parseBSDL(d, filename, data, dataLen, entity, entityLen, irLength, idcode, idcodeLen, bypass,
                             bypassLen);
    });
}

uint32_t ZelJtag_db_parseBSDLFile(uint32_t handle, const char *filename, char *entity, uint32_t entityLen,
                                  int32_t *irLength, char *idcode, uint32_t idcodeLen, char *bypass,
                                  uint32_t bypassLen) {
    // The file is read before the library's lock is taken: a slow or large
    // file then holds up no other thread's call.
    std::string text;
    const db::CallResult read = db::readBSDLFile(filename, text);
    return onDatabase(handle, [&](db::DeviceDatabase &d) {
        if (!read.ok()) return read;
        return db::parseBSDLFile(d, filename, text, entity, entityLen, irLength, idcode, idcodeLen, bypass,
                                 bypassLen);
    });
}

} // extern "C"
