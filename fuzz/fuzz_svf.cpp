// The SVF player on arbitrary text, played on the demo board: the play
// succeeds, or fails with code 1 (malformed), 7 (a TDO mismatch) or 17 (a
// FREQUENCY too low) and a message "FILE:LINE: reason" naming a line of the
// text. Nothing may crash and nothing may escape.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "ZelJtagSvf.h"
#include "fuzz_check.h"

namespace {

// One session on the demo board for the whole run.
uint32_t session() {
    static const uint32_t handle = [] {
        uint32_t h = 0;
        ZelJtag_session_create(nullptr, 0, nullptr, &h);
        ZelJtag_TargetInfo info;
        FUZZ_CHECK(ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info) == 0);
        return h;
    }();
    return handle;
}

// Lengths, counts and times of seven digits or more, or with an exponent,
// make plays that take memory and time by design, not faults: such inputs
// are left out.
bool hasLongNumber(std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == 'E' || c == 'e') && i > 0 && ((text[i - 1] >= '0' && text[i - 1] <= '9') || text[i - 1] == '.'))
            return true;
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 6) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (hasLongNumber(text)) return 0;
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    const int fd = memfd_create("fuzz.svf", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ZelJtag_SvfResult r;
    const uint32_t status = ZelJtag_svf_play(session(), path.c_str(), nullptr, &r);
    close(fd);
    if (status == 0) {
        FUZZ_CHECK(r.line == 0 && r.message[0] == '\0');
        return 0;
    }
    const uint32_t code = status & ZEL_RESULT_CODE_MASK;
    FUZZ_CHECK(code == ZEL_RESULT_CODE_INVALID_ARGUMENTS || code == ZEL_RESULT_CODE_READ_WRITE_ERROR ||
               code == ZEL_RESULT_CODE_INVALID_TARGET_SPEED);
    FUZZ_CHECK(r.line >= 1 && r.line <= lines);
    const std::string prefix = path + ":" + std::to_string(r.line) + ": ";
    FUZZ_CHECK(std::strncmp(r.message, prefix.c_str(), prefix.size()) == 0);
    if (code == ZEL_RESULT_CODE_READ_WRITE_ERROR)
        FUZZ_CHECK(std::strstr(r.message, ": TDO mismatch in ") != nullptr);
    // The file's bytes are quoted, never copied raw: no control character
    // in the reason (a NUL would cut it short).
    for (const char *p = r.message; *p; ++p)
        FUZZ_CHECK(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F);
    return 0;
}
