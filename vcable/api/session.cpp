/* ZelJtag_session_*: sessions, messages and the targets on offer. */
#include <optional>
#include <string>

#include "ZelJtag.h"
#include "api/State.h"
#include "cable/Registry.h"
#include "util/Text.h"
#include "api/Version.h"

using namespace zel;
using namespace zel::api;

namespace {

// Every kind the library is built with can be opened.
const cable::CableKind &offer(uint32_t index) {
    const std::vector<cable::CableKind> &kinds = cable::cableKinds();
    if (index >= kinds.size())
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target index " + std::to_string(index) +
                                                             " out of range: the library offers " +
                                                             std::to_string(kinds.size()) + " targets");
    return kinds[index];
}

std::string xmlOf(uint32_t index) {
    const cable::CableKind &k = offer(index);
    return "<target index=\"" + std::to_string(index) + "\" name=\"" + xmlEscape(k.name) + "\" description=\"" +
           xmlEscape(k.description) + "\" openable=\"1\"/>";
}

} // namespace

extern "C" {

uint32_t ZelJtag_session_getAPIVersion(uint32_t *version, char *text, uint32_t textLen) {
    if (!version) return failureStatus(ZEL_RESULT_CODE_INVALID_ARGUMENTS);
    *version = API_VERSION;
    copyText(VERSION_TEXT, text, textLen);
    return 0;
}

uint32_t ZelJtag_session_sendMessage(uint32_t handle, uint32_t msgType, const char *msg) {
    return apiCall(handle, [&] {
        const std::shared_ptr<Session> s = sessionFor(handle);
        const std::string text = textOf(msg);
        Unlocked unlocked; // the message is all this call does
        s->send(static_cast<int32_t>(msgType), text);
    });
}

uint32_t ZelJtag_session_create(ZelJtag_MessageRouterFn router, int32_t optionCount, const char **options,
                                uint32_t *handle) {
    std::lock_guard<ApiMutex> lock(apiMutex());
    std::exception_ptr error;
    try {
        uint32_t &result = outParam(handle, "handle");
        if (optionCount < 0 || (optionCount > 0 && !options))
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "session option count " + std::to_string(optionCount) + " without options");
        // Every option is checked before the scan file is made, so that a
        // refused create leaves no file behind. The last of each key wins.
        std::optional<std::string> svfPath;
        bool svfTdo = false;
        for (int32_t i = 0; i < optionCount; ++i) {
            std::string key, value;
            const std::string option = textOf(options[i]);
            const bool split = splitOption(option, key, value);
            if (split && key == "svf") {
                svfPath = value;
            } else if (split && key == "svf_tdo" && (value == "0" || value == "1")) {
                svfTdo = value == "1";
            } else {
                throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                              "unknown session option '" + option + "': svf=PATH or svf_tdo=0|1");
            }
        }
        std::unique_ptr<ScanFile> scanFile;
        if (svfPath) scanFile = std::make_unique<ScanFile>(*svfPath, svfTdo); // code 7 when it cannot be written
        std::shared_ptr<Session> s = addSession(router);
        s->scanFile = std::move(scanFile);
        s->svfTdo = svfTdo;
        result = s->handle;
        return 0;
    } catch (...) {
        error = std::current_exception();
    }
    // No session yet: the message goes to the router given, with handle 0.
    return reportFailure(0, error, router);
}

uint32_t ZelJtag_session_destroy(uint32_t handle) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        if (s->target) closeTarget(*s);
        removeSession(handle);
    });
}

uint32_t ZelJtag_session_getTargetCount(uint32_t handle, uint32_t *count) {
    return apiCall(handle, [&] {
        sessionFor(handle);
        outParam(count, "count") = static_cast<uint32_t>(cable::cableKinds().size());
    });
}

uint32_t ZelJtag_session_getTargetXMLSizeByIndex(uint32_t handle, uint32_t targetIdx, uint32_t *size) {
    return apiCall(handle, [&] {
        sessionFor(handle);
        outParam(size, "size") = static_cast<uint32_t>(xmlOf(targetIdx).size() + 1);
    });
}

uint32_t ZelJtag_session_getTargetByIndex(uint32_t handle, uint32_t targetIdx, char *xml, uint32_t xmlLen, char *name,
                                          uint32_t nameLen, char *description, uint32_t descriptionLen,
                                          uint32_t *number) {
    return apiCall(handle, [&] {
        sessionFor(handle);
        const cable::CableKind &k = offer(targetIdx);
        uint32_t &n = outParam(number, "number");
        copyText(xmlOf(targetIdx), xml, xmlLen);
        copyText(k.name, name, nameLen);
        copyText(k.description, description, descriptionLen);
        n = 1;
    });
}

} // extern "C"
