#include "FakeZelJtag.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace zelfake {

namespace {

std::vector<Call> &callLog() {
    static std::vector<Call> log;
    return log;
}

std::map<std::string, Reply> &replies() {
    static std::map<std::string, Reply> r;
    return r;
}

/* One parameter as the fake function received it; outputs keep their
 * pointer until the reply is written. */
struct Param {
    explicit Param(Kind k) : kind(k) {}
    Kind kind;
    uint32_t number = 0;
    const char *text = nullptr;
    const char **options = nullptr;
    const unsigned char *in = nullptr;
    ZelJtag_MessageRouterFn router = nullptr;
    ZelJtag_ProgressFn progress = nullptr;
    uint32_t *numberOut = nullptr;
    char *textOut = nullptr;
    unsigned char *bytesOut = nullptr;
    uint32_t *lengthWord = nullptr;
    ZelJtag_TargetInfo *info = nullptr;
};

Param num(uint32_t v) {
    Param p(Kind::Number);
    p.number = v;
    return p;
}
Param text(const char *t) {
    Param p(Kind::Text);
    p.text = t;
    return p;
}
Param router(ZelJtag_MessageRouterFn f) {
    Param p(Kind::Router);
    p.router = f;
    return p;
}
Param progress(ZelJtag_ProgressFn f) {
    Param p(Kind::Progress);
    p.progress = f;
    return p;
}
Param options(int32_t count, const char **array) {
    Param p(Kind::Options);
    p.number = static_cast<uint32_t>(count);
    p.options = array;
    return p;
}
Param bytes(const unsigned char *data, int64_t length) {
    Param p(Kind::Bytes);
    p.number = static_cast<uint32_t>(std::max<int64_t>(length, 0));
    p.in = data;
    return p;
}
Param bits(const unsigned char *data, uint32_t bitCount) { return bytes(data, (int64_t(bitCount) + 7) / 8); }
Param numOut(uint32_t *out) {
    Param p(Kind::NumberOut);
    p.numberOut = out;
    return p;
}
Param numOut(int32_t *out) { return numOut(reinterpret_cast<uint32_t *>(out)); }
Param textOut(char *buffer, uint32_t capacity) {
    Param p(Kind::TextOut);
    p.textOut = buffer;
    p.number = capacity;
    return p;
}
Param bytesOut(void *area, uint32_t *lengthWord) {
    Param p(Kind::BytesOut);
    p.bytesOut = static_cast<unsigned char *>(area);
    p.lengthWord = lengthWord;
    return p;
}
Param tdo(unsigned char *buffer, uint32_t bitCount) {
    Param p(Kind::Tdo);
    p.bytesOut = buffer;
    p.number = static_cast<uint32_t>((int64_t(bitCount) + 7) / 8);
    return p;
}
Param length(const uint32_t *lengthWord) {
    Param p(Kind::Length);
    p.number = lengthWord ? *lengthWord : 0;
    return p;
}
Param info(ZelJtag_TargetInfo *record) {
    Param p(Kind::Info);
    p.info = record;
    return p;
}

Arg recordArg(const Param &p, Call &call) {
    Arg a;
    a.kind = p.kind;
    a.number = p.number;
    switch (p.kind) {
    case Kind::Number: break;
    case Kind::Text:
        a.null = !p.text;
        if (p.text) a.text = p.text;
        break;
    case Kind::Router:
        a.null = !p.router;
        call.router = p.router;
        break;
    case Kind::Progress:
        a.null = !p.progress;
        call.progress = p.progress;
        break;
    case Kind::Options:
        a.null = !p.options;
        if (p.options)
            for (int32_t i = 0; i < static_cast<int32_t>(p.number); ++i) a.list.push_back(p.options[i]);
        break;
    case Kind::Bytes:
        a.null = !p.in;
        a.raw = p.in;
        if (p.in) a.bytes.assign(reinterpret_cast<const char *>(p.in), p.number);
        break;
    case Kind::NumberOut:
        a.null = !p.numberOut;
        if (p.numberOut) a.number = *p.numberOut;
        break;
    case Kind::TextOut:
    case Kind::Length: break;
    case Kind::BytesOut:
        a.null = !p.bytesOut;
        a.number = p.lengthWord ? *p.lengthWord : 0;
        break;
    case Kind::Tdo:
        a.null = !p.bytesOut;
        if (p.bytesOut) a.bytes.assign(reinterpret_cast<const char *>(p.bytesOut), p.number);
        break;
    case Kind::Info: a.null = !p.info; break;
    }
    return a;
}

void writeText(const Reply &reply, const std::string &value, char *buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return;
    if (reply.textsWithoutNul) {
        std::memcpy(buffer, value.data(), std::min<std::size_t>(value.size(), capacity));
        return;
    }
    const std::size_t n = std::min<std::size_t>(value.size(), capacity - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
}

void writeOutputs(const Reply &reply, const std::vector<Param> &params) {
    std::size_t numbers = 0, texts = 0;
    for (const Param &p : params) {
        switch (p.kind) {
        case Kind::NumberOut:
            if (numbers < reply.numbers.size() && p.numberOut) *p.numberOut = reply.numbers[numbers];
            ++numbers;
            break;
        case Kind::TextOut: {
            const std::string value = texts < reply.texts.size() ? reply.texts[texts] : std::string();
            ++texts;
            writeText(reply, value, p.textOut, p.number);
            break;
        }
        case Kind::BytesOut: {
            const uint32_t capacity = p.lengthWord ? *p.lengthWord : 0;
            std::size_t written = 0;
            if (reply.bytes && p.bytesOut) {
                written = std::min<std::size_t>(reply.bytes->size(), capacity);
                std::memcpy(p.bytesOut, reply.bytes->data(), written);
            }
            if (p.lengthWord) *p.lengthWord = reply.lengthWord.value_or(static_cast<uint32_t>(written));
            break;
        }
        case Kind::Tdo:
            if (reply.bytes && p.bytesOut)
                std::memcpy(p.bytesOut, reply.bytes->data(), std::min<std::size_t>(reply.bytes->size(), p.number));
            break;
        case Kind::Info:
            if (reply.info && p.info) *p.info = *reply.info;
            break;
        default: break;
        }
    }
}

uint32_t record(const char *function, std::initializer_list<Param> list) {
    const std::vector<Param> params(list);
    Call call;
    call.function = function;
    for (const Param &p : params) call.args.push_back(recordArg(p, call));
    Reply &reply = on(function);
    if (reply.hook) {
        const auto hook = reply.hook; // the hook may script replies anew
        hook(call);
    }
    writeOutputs(on(function), params);
    callLog().push_back(std::move(call));
    return on(function).status;
}

} // namespace

int32_t Call::reportProgress(uint32_t handle, int32_t a, int32_t b, int32_t c) {
    const int32_t result = progress ? progress(handle, a, b, c) : 0;
    progressResults.push_back(result);
    return result;
}

void Call::sendMessage(uint32_t handle, int32_t type, const char *text) const {
    if (router) router(handle, type, text);
}

Reply &on(const std::string &function) { return replies()[function]; }

const std::vector<Call> &calls() { return callLog(); }

const Call *last(const std::string &function) {
    const auto &log = callLog();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->function == function) return &*it;
    return nullptr;
}

std::size_t count(const std::string &function) {
    const auto &log = callLog();
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const Call &c) { return c.function == function; }));
}

void reset() {
    callLog().clear();
    replies().clear();
}

} // namespace zelfake

using namespace zelfake;

#define FAKE(...) return record(__func__, {__VA_ARGS__})

extern "C" {

uint32_t ZelJtag_session_getAPIVersion(uint32_t *version, char *t, uint32_t textLen) {
    FAKE(numOut(version), textOut(t, textLen), num(textLen));
}
uint32_t ZelJtag_session_sendMessage(uint32_t handle, uint32_t msgType, const char *msg) {
    FAKE(num(handle), num(msgType), text(msg));
}
uint32_t ZelJtag_session_create(ZelJtag_MessageRouterFn r, int32_t optionCount, const char **o, uint32_t *handle) {
    FAKE(router(r), num(static_cast<uint32_t>(optionCount)), options(optionCount, o), numOut(handle));
}
uint32_t ZelJtag_session_destroy(uint32_t handle) { FAKE(num(handle)); }
uint32_t ZelJtag_session_getTargetCount(uint32_t handle, uint32_t *n) { FAKE(num(handle), numOut(n)); }
uint32_t ZelJtag_session_getTargetXMLSizeByIndex(uint32_t handle, uint32_t targetIdx, uint32_t *size) {
    FAKE(num(handle), num(targetIdx), numOut(size));
}
uint32_t ZelJtag_session_getTargetByIndex(uint32_t handle, uint32_t targetIdx, char *xml, uint32_t xmlLen, char *name,
                                          uint32_t nameLen, char *description, uint32_t descriptionLen,
                                          uint32_t *number) {
    FAKE(num(handle), num(targetIdx), textOut(xml, xmlLen), num(xmlLen), textOut(name, nameLen), num(nameLen),
         textOut(description, descriptionLen), num(descriptionLen), numOut(number));
}

uint32_t ZelJtag_target_open(uint32_t handle, const char *targetName, ZelJtag_ProgressFn p, int32_t optionCount,
                             const char **o, ZelJtag_TargetInfo *out) {
    FAKE(num(handle), text(targetName), progress(p), num(static_cast<uint32_t>(optionCount)), options(optionCount, o),
         info(out));
}
uint32_t ZelJtag_target_close(uint32_t handle) { FAKE(num(handle)); }
uint32_t ZelJtag_target_isConnected(uint32_t handle, uint32_t *connected) { FAKE(num(handle), numOut(connected)); }
uint32_t ZelJtag_target_lock(uint32_t handle, uint32_t msWait, uint32_t *lockValue) {
    FAKE(num(handle), num(msWait), numOut(lockValue));
}
uint32_t ZelJtag_target_unlock(uint32_t handle) { FAKE(num(handle)); }
uint32_t ZelJtag_target_getLockStatus(uint32_t handle, uint32_t *lockStatus) { FAKE(num(handle), numOut(lockStatus)); }
uint32_t ZelJtag_target_cleanLocks(uint32_t handle) { FAKE(num(handle)); }
uint32_t ZelJtag_target_flush(uint32_t handle) { FAKE(num(handle)); }

uint32_t ZelJtag_target_setPin(uint32_t handle, uint32_t pin, uint32_t value) {
    FAKE(num(handle), num(pin), num(value));
}
uint32_t ZelJtag_target_getPin(uint32_t handle, uint32_t pin, uint32_t *pinValue) {
    FAKE(num(handle), num(pin), numOut(pinValue));
}
uint32_t ZelJtag_target_pulsePin(uint32_t handle, uint32_t pin, uint32_t n) { FAKE(num(handle), num(pin), num(n)); }
uint32_t ZelJtag_target_waitTime(uint32_t handle, uint32_t us) { FAKE(num(handle), num(us)); }
uint32_t ZelJtag_target_setWaitTimeAndRetries(uint32_t handle, uint32_t us, uint32_t retries) {
    FAKE(num(handle), num(us), num(retries));
}

uint32_t ZelJtag_target_sendCommand(uint32_t handle, const char *cmd, const unsigned char *input, int32_t inputLen,
                                    unsigned char *output, uint32_t *outputLen, ZelJtag_ProgressFn p) {
    FAKE(num(handle), text(cmd), bytes(input, inputLen), num(static_cast<uint32_t>(inputLen)),
         bytesOut(output, outputLen), length(outputLen), progress(p));
}
uint32_t ZelJtag_target_setOption(uint32_t handle, const char *key, const char *value) {
    FAKE(num(handle), text(key), text(value));
}
uint32_t ZelJtag_target_getOption(uint32_t handle, const char *key, char *value, uint32_t *valueLen) {
    FAKE(num(handle), text(key), bytesOut(value, valueLen), length(valueLen));
}
uint32_t ZelJtag_target_getInfo(uint32_t handle, ZelJtag_TargetInfo *out) { FAKE(num(handle), info(out)); }

uint32_t ZelJtag_tap_autodetectChain(uint32_t handle, uint32_t algorithm) { FAKE(num(handle), num(algorithm)); }
uint32_t ZelJtag_tap_interrogateChain(uint32_t handle, uint32_t algorithm) { FAKE(num(handle), num(algorithm)); }
uint32_t ZelJtag_tap_getDeviceCount(uint32_t handle, uint32_t *n) { FAKE(num(handle), numOut(n)); }
uint32_t ZelJtag_tap_setDeviceCount(uint32_t handle, uint32_t n) { FAKE(num(handle), num(n)); }
uint32_t ZelJtag_tap_getBypassCmd(uint32_t handle, uint32_t deviceIndex, char *bypass, uint32_t bypassLen) {
    FAKE(num(handle), num(deviceIndex), textOut(bypass, bypassLen), num(bypassLen));
}
uint32_t ZelJtag_tap_setBypassCmd(uint32_t handle, uint32_t deviceIndex, const char *bypass) {
    FAKE(num(handle), num(deviceIndex), text(bypass));
}
uint32_t ZelJtag_tap_getIRLength(uint32_t handle, uint32_t deviceIndex, uint32_t *irLength) {
    FAKE(num(handle), num(deviceIndex), numOut(irLength));
}
uint32_t ZelJtag_tap_setIRLength(uint32_t handle, uint32_t deviceIndex, uint32_t irLength) {
    FAKE(num(handle), num(deviceIndex), num(irLength));
}
uint32_t ZelJtag_tap_getDeviceIdcode(uint32_t handle, uint32_t deviceIndex, char *idcode, uint32_t idcodeLen) {
    FAKE(num(handle), num(deviceIndex), textOut(idcode, idcodeLen), num(idcodeLen));
}
uint32_t ZelJtag_tap_setDeviceIdcode(uint32_t handle, uint32_t deviceIndex, const char *idcode) {
    FAKE(num(handle), num(deviceIndex), text(idcode));
}

uint32_t ZelJtag_tap_navigate(uint32_t handle, uint32_t newState, uint32_t clockRepeat, uint32_t microSeconds) {
    FAKE(num(handle), num(newState), num(clockRepeat), num(microSeconds));
}
// The IR and DR shifts of each kind take the same parameters.
#define CHAIN_SHIFT(name)                                                                                          \
    uint32_t name(uint32_t handle, uint32_t shiftMode, uint32_t exitState, ZelJtag_ProgressFn p, uint32_t bitCount, \
                  const unsigned char *tdi, unsigned char *out, const unsigned char *tdiMask,                      \
                  const unsigned char *tdoMask) {                                                                  \
        FAKE(num(handle), num(shiftMode), num(exitState), progress(p), num(bitCount), bits(tdi, bitCount),          \
             tdo(out, bitCount), bits(tdiMask, bitCount), bits(tdoMask, bitCount));                                 \
    }
#define DEVICE_SHIFT(name)                                                                                         \
    uint32_t name(uint32_t handle, uint32_t deviceIndex, uint32_t shiftMode, uint32_t exitState, ZelJtag_ProgressFn p, \
                  uint32_t bitCount, const unsigned char *tdi, unsigned char *out, const unsigned char *tdiMask,   \
                  const unsigned char *tdoMask) {                                                                  \
        FAKE(num(handle), num(deviceIndex), num(shiftMode), num(exitState), progress(p), num(bitCount),             \
             bits(tdi, bitCount), tdo(out, bitCount), bits(tdiMask, bitCount), bits(tdoMask, bitCount));            \
    }
CHAIN_SHIFT(ZelJtag_tap_shiftChainIR)
CHAIN_SHIFT(ZelJtag_tap_shiftChainDR)
DEVICE_SHIFT(ZelJtag_tap_shiftDeviceIR)
DEVICE_SHIFT(ZelJtag_tap_shiftDeviceDR)

uint32_t ZelJtag_file_isFileOutput(uint32_t handle, uint32_t *isFileOutput) { FAKE(num(handle), numOut(isFileOutput)); }
uint32_t ZelJtag_file_writeComment(uint32_t handle, const char *t) { FAKE(num(handle), text(t)); }
uint32_t ZelJtag_file_writeHeader(uint32_t handle, const char *t) { FAKE(num(handle), text(t)); }
uint32_t ZelJtag_file_scanEndState(uint32_t handle, uint32_t mode, uint32_t state) {
    FAKE(num(handle), num(mode), num(state));
}
uint32_t ZelJtag_file_startOperation(uint32_t handle, uint32_t retry) { FAKE(num(handle), num(retry)); }

uint32_t ZelJtag_db_addDeviceData(uint32_t handle, const char *filename, const unsigned char *data, uint32_t dataLen) {
    FAKE(num(handle), text(filename), bytes(data, dataLen), num(dataLen));
}
uint32_t ZelJtag_db_lookupDevice(uint32_t handle, const char *idcode, char *name, uint32_t nameLen, int32_t *irLength,
                                 char *bypass, uint32_t bypassLen) {
    FAKE(num(handle), text(idcode), textOut(name, nameLen), num(nameLen), numOut(irLength), textOut(bypass, bypassLen),
         num(bypassLen));
}
uint32_t ZelJtag_db_getDeviceNameForIdcode(uint32_t handle, const char *idcode, char *name, uint32_t nameLen) {
    FAKE(num(handle), text(idcode), textOut(name, nameLen), num(nameLen));
}
uint32_t ZelJtag_db_getIRLengthForIdcode(uint32_t handle, const char *idcode, int32_t *irLength) {
    FAKE(num(handle), text(idcode), numOut(irLength));
}
uint32_t ZelJtag_db_getBypassForIdcode(uint32_t handle, const char *idcode, char *bypass, uint32_t bypassLen) {
    FAKE(num(handle), text(idcode), textOut(bypass, bypassLen), num(bypassLen));
}
uint32_t ZelJtag_db_parseBSDL(uint32_t handle, const char *filename, const unsigned char *data, uint32_t dataLen,
                              char *entity, uint32_t entityLen, int32_t *irLength, char *idcode, uint32_t idcodeLen,
                              char *bypass, uint32_t bypassLen) {
    FAKE(num(handle), text(filename), bytes(data, dataLen), num(dataLen), textOut(entity, entityLen), num(entityLen),
         numOut(irLength), textOut(idcode, idcodeLen), num(idcodeLen), textOut(bypass, bypassLen), num(bypassLen));
}
uint32_t ZelJtag_db_parseBSDLFile(uint32_t handle, const char *filename, char *entity, uint32_t entityLen,
                                  int32_t *irLength, char *idcode, uint32_t idcodeLen, char *bypass,
                                  uint32_t bypassLen) {
    FAKE(num(handle), text(filename), textOut(entity, entityLen), num(entityLen), numOut(irLength),
         textOut(idcode, idcodeLen), num(idcodeLen), textOut(bypass, bypassLen), num(bypassLen));
}

} // extern "C"
