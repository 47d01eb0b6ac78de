// Temporary: the session family, and every other function failing with
// code 1 until the virtual board exists.
#include <algorithm>
#include <map>
#include <string>

#include "ZelJtag.h"

namespace {

struct Session {
    ZelJtag_MessageRouterFn router;
};

std::map<uint32_t, Session> &sessions() {
    static std::map<uint32_t, Session> s;
    return s;
}
uint32_t nextHandle = 1;

uint32_t fail(uint32_t handle, uint32_t code, const std::string &message) {
    auto it = sessions().find(handle);
    if (it != sessions().end() && it->second.router) it->second.router(handle, 256, message.c_str());
    return 0x80000000u | code;
}

} // namespace

extern "C" {

uint32_t ZelJtag_session_getAPIVersion(uint32_t *version, char *text, uint32_t textLen) {
    if (version) *version = 0x00010000;
    if (text && textLen) {
        std::string v = "libZelJtag virtual cable 1.0";
        v.resize(std::min<size_t>(v.size(), textLen - 1));
        std::copy(v.begin(), v.end(), text);
        text[v.size()] = 0;
    }
    return 0;
}

uint32_t ZelJtag_session_create(ZelJtag_MessageRouterFn router, int32_t, const char **, uint32_t *handle) {
    uint32_t h = nextHandle++;
    sessions()[h] = Session{router};
    if (handle) *handle = h;
    return 0;
}

uint32_t ZelJtag_session_destroy(uint32_t handle) {
    if (!sessions().erase(handle)) return 0x80000002u;
    return 0;
}

uint32_t ZelJtag_session_sendMessage(uint32_t handle, uint32_t msgType, const char *msg) {
    auto it = sessions().find(handle);
    if (it == sessions().end()) return 0x80000002u;
    if (it->second.router) it->second.router(handle, static_cast<int32_t>(msgType), msg ? msg : "");
    return 0;
}

#define NOT_IMPLEMENTED(name, ...)                                                                                 \
    uint32_t name(uint32_t handle, ##__VA_ARGS__) { return fail(handle, 1, #name ": not implemented"); }

NOT_IMPLEMENTED(ZelJtag_session_getTargetCount, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_session_getTargetXMLSizeByIndex, uint32_t, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_session_getTargetByIndex, uint32_t, char *, uint32_t, char *, uint32_t, char *, uint32_t,
                uint32_t *)
NOT_IMPLEMENTED(ZelJtag_target_open, const char *, ZelJtag_ProgressFn, int32_t, const char **, ZelJtag_TargetInfo *)
NOT_IMPLEMENTED(ZelJtag_target_close)
NOT_IMPLEMENTED(ZelJtag_target_isConnected, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_target_lock, uint32_t, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_target_unlock)
NOT_IMPLEMENTED(ZelJtag_target_getLockStatus, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_target_cleanLocks)
NOT_IMPLEMENTED(ZelJtag_target_flush)
NOT_IMPLEMENTED(ZelJtag_target_setPin, uint32_t, uint32_t)
NOT_IMPLEMENTED(ZelJtag_target_getPin, uint32_t, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_target_pulsePin, uint32_t, uint32_t)
NOT_IMPLEMENTED(ZelJtag_target_waitTime, uint32_t)
NOT_IMPLEMENTED(ZelJtag_target_setWaitTimeAndRetries, uint32_t, uint32_t)
NOT_IMPLEMENTED(ZelJtag_target_sendCommand, const char *, const unsigned char *, int32_t, unsigned char *,
                uint32_t *, ZelJtag_ProgressFn)
NOT_IMPLEMENTED(ZelJtag_target_setOption, const char *, const char *)
NOT_IMPLEMENTED(ZelJtag_target_getOption, const char *, char *, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_target_getInfo, ZelJtag_TargetInfo *)
NOT_IMPLEMENTED(ZelJtag_tap_autodetectChain, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_interrogateChain, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_getDeviceCount, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_tap_setDeviceCount, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_getBypassCmd, uint32_t, char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_setBypassCmd, uint32_t, const char *)
NOT_IMPLEMENTED(ZelJtag_tap_getIRLength, uint32_t, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_tap_setIRLength, uint32_t, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_getDeviceIdcode, uint32_t, char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_setDeviceIdcode, uint32_t, const char *)
NOT_IMPLEMENTED(ZelJtag_tap_navigate, uint32_t, uint32_t, uint32_t)
NOT_IMPLEMENTED(ZelJtag_tap_shiftChainIR, uint32_t, uint32_t, ZelJtag_ProgressFn, uint32_t, const unsigned char *,
                unsigned char *, const unsigned char *, const unsigned char *)
NOT_IMPLEMENTED(ZelJtag_tap_shiftDeviceIR, uint32_t, uint32_t, uint32_t, ZelJtag_ProgressFn, uint32_t,
                const unsigned char *, unsigned char *, const unsigned char *, const unsigned char *)
NOT_IMPLEMENTED(ZelJtag_tap_shiftChainDR, uint32_t, uint32_t, ZelJtag_ProgressFn, uint32_t, const unsigned char *,
                unsigned char *, const unsigned char *, const unsigned char *)
NOT_IMPLEMENTED(ZelJtag_tap_shiftDeviceDR, uint32_t, uint32_t, uint32_t, ZelJtag_ProgressFn, uint32_t,
                const unsigned char *, unsigned char *, const unsigned char *, const unsigned char *)
NOT_IMPLEMENTED(ZelJtag_file_isFileOutput, uint32_t *)
NOT_IMPLEMENTED(ZelJtag_file_writeComment, const char *)
NOT_IMPLEMENTED(ZelJtag_file_writeHeader, const char *)
NOT_IMPLEMENTED(ZelJtag_file_scanEndState, uint32_t, uint32_t)
NOT_IMPLEMENTED(ZelJtag_file_startOperation, uint32_t)
NOT_IMPLEMENTED(ZelJtag_db_addDeviceData, const char *, const unsigned char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_db_lookupDevice, const char *, char *, uint32_t, int32_t *, char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_db_getDeviceNameForIdcode, const char *, char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_db_getIRLengthForIdcode, const char *, int32_t *)
NOT_IMPLEMENTED(ZelJtag_db_getBypassForIdcode, const char *, char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_db_parseBSDL, const char *, const unsigned char *, uint32_t, char *, uint32_t, int32_t *,
                char *, uint32_t, char *, uint32_t)
NOT_IMPLEMENTED(ZelJtag_db_parseBSDLFile, const char *, char *, uint32_t, int32_t *, char *, uint32_t, char *,
                uint32_t)
}
