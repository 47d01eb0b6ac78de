/*
 * A recording fake of libZelJtag for the extension's tests.
 *
 * Every ZelJtag_* call is appended to calls() with what it received, one
 * Arg per C parameter in parameter order, then answers from the Reply scripted for that function
 * with on(): a status word and outputs. Unscripted functions return 0 and
 * write empty texts, leaving numbers and byte areas untouched.
 *
 * Single-threaded, like the extension. reset() forgets calls and replies.
 */
#ifndef ZELJTAG_FAKE_H
#define ZELJTAG_FAKE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZelJtag.h"

namespace zelfake {

enum class Kind {
    Number,    // a number in: `number`
    Text,      // a text in: `text`, or `null`
    Router,    // a message router: `null`; the pointer is Call::router
    Progress,  // a progress callback: `null`; the pointer is Call::progress
    Options,   // an option array: `null`, `list` the texts, as many as `number`, the count before it
    Bytes,     // bytes in: `number` their count, `null`, `bytes` their contents, `raw` the pointer
    NumberOut, // a number out: `number` its value when the call began, `null`
    TextOut,   // a text buffer: `number` its capacity
    BytesOut,  // a byte area: `null`, `number` the capacity in its length word when the call began
    Length,    // the length word of the byte area before it: `number` its value when the call began
    Tdo,       // the TDO buffer: `number` its size, `bytes` its contents when the call began
    Info,      // a target information record: `null`
};

struct Arg {
    Kind kind = Kind::Number;
    uint32_t number = 0;
    bool null = false;
    std::string text;
    std::vector<std::string> list;
    std::string bytes;
    const void *raw = nullptr;
};

struct Call {
    std::string function;
    std::vector<Arg> args;
    ZelJtag_MessageRouterFn router = nullptr;
    ZelJtag_ProgressFn progress = nullptr;
    std::vector<int32_t> progressResults;

    const Arg &operator[](std::size_t i) const { return args.at(i); }
    /* From a hook: calls the progress callback the library got and records
     * what it returned. */
    int32_t reportProgress(uint32_t handle, int32_t a, int32_t b, int32_t c);
    /* From a hook: calls the message router the library got. */
    void sendMessage(uint32_t handle, int32_t type, const char *text) const;
};

struct Reply {
    uint32_t status = 0;
    std::vector<uint32_t> numbers;  // to the number outputs, in order; missing ones stay untouched
    std::vector<std::string> texts; // to the text buffers, in order, NUL-terminated within capacity
    bool textsWithoutNul = false;   // write the texts cut to capacity and without NUL
    std::optional<std::string> bytes;   // to a byte area or the TDO buffer, cut to its capacity
    std::optional<uint32_t> lengthWord; // the length word after the call (default: bytes written)
    std::shared_ptr<ZelJtag_TargetInfo> info; // copied into the record
    std::function<void(Call &)> hook;         // runs during the call, before outputs are written
};

/* The reply for every later call of `function` (created empty on first use). */
Reply &on(const std::string &function);
const std::vector<Call> &calls();
/* The most recent call of `function`, or null. */
const Call *last(const std::string &function);
std::size_t count(const std::string &function);
void reset();

} // namespace zelfake

#endif
