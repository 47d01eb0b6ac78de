/* ZelJtag_db_*: the session's device database. Not part of the library
 * yet: every call fails with code 1 and says so. */
#include <string>

#include "ZelJtag.h"
#include "api/State.h"

using namespace zel::api;

namespace {

uint32_t unavailable(uint32_t handle, const char *function) {
    return apiCall(handle, [&] {
        sessionFor(handle);
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                      std::string(function) + ": the device database is not part of this library yet");
    });
}

} // namespace

extern "C" {

uint32_t ZelJtag_db_addDeviceData(uint32_t handle, const char *, const unsigned char *, uint32_t) {
    return unavailable(handle, "ZelJtag_db_addDeviceData");
}
uint32_t ZelJtag_db_lookupDevice(uint32_t handle, const char *, char *, uint32_t, int32_t *, char *, uint32_t) {
    return unavailable(handle, "ZelJtag_db_lookupDevice");
}
uint32_t ZelJtag_db_getDeviceNameForIdcode(uint32_t handle, const char *, char *, uint32_t) {
    return unavailable(handle, "ZelJtag_db_getDeviceNameForIdcode");
}
uint32_t ZelJtag_db_getIRLengthForIdcode(uint32_t handle, const char *, int32_t *) {
    return unavailable(handle, "ZelJtag_db_getIRLengthForIdcode");
}
uint32_t ZelJtag_db_getBypassForIdcode(uint32_t handle, const char *, char *, uint32_t) {
    return unavailable(handle, "ZelJtag_db_getBypassForIdcode");
}
uint32_t ZelJtag_db_parseBSDL(uint32_t handle, const char *, const unsigned char *, uint32_t, char *, uint32_t,
                              int32_t *, char *, uint32_t, char *, uint32_t) {
    return unavailable(handle, "ZelJtag_db_parseBSDL");
}
uint32_t ZelJtag_db_parseBSDLFile(uint32_t handle, const char *, char *, uint32_t, int32_t *, char *, uint32_t, char *,
                                  uint32_t) {
    return unavailable(handle, "ZelJtag_db_parseBSDLFile");
}

} // extern "C"
