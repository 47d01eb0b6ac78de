/* ZelJtag_file_*: the session's scan-file output (SVF). With output off
 * they succeed and write nothing. */
#include <string>

#include "ZelJtag.h"
#include "api/State.h"
#include "util/Text.h"
#include "util/TapState.h"

using namespace zel;
using namespace zel::api;

extern "C" {

uint32_t ZelJtag_file_isFileOutput(uint32_t handle, uint32_t *isFileOutput) {
    return apiCall(handle, [&] { outParam(isFileOutput, "isFileOutput") = sessionFor(handle)->scanFile ? 1 : 0; });
}

uint32_t ZelJtag_file_writeComment(uint32_t handle, const char *text) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        if (s->scanFile) s->scanFile->comment(textOf(text));
    });
}

uint32_t ZelJtag_file_writeHeader(uint32_t handle, const char *text) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        if (s->scanFile) s->scanFile->header(textOf(text));
    });
}

uint32_t ZelJtag_file_scanEndState(uint32_t handle, uint32_t mode, uint32_t state) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        if (mode > 1)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "scan mode " + std::to_string(mode) + ": 0 IR or 1 DR");
        if (!jtag::isStateCode(state) || !jtag::isStable(static_cast<jtag::TapState>(state)))
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "end state " + std::to_string(state) + " is not a stable state: 0, 1, 4, 6, 11 or 13");
        if (s->scanFile)
            s->scanFile->endState(mode == 0 ? jtag::Reg::IR : jtag::Reg::DR, static_cast<jtag::TapState>(state));
    });
}

uint32_t ZelJtag_file_startOperation(uint32_t handle, uint32_t retry) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        if (s->scanFile) s->scanFile->operation(retry);
        s->retries = retry;
    });
}

} // extern "C"
