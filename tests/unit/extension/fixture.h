/* Shared fixture of the extension tests: a fresh interpreter with the
 * extension loaded, a clean fake library and a clean router registry. */
#ifndef ZELTCL_TEST_FIXTURE_H
#define ZELTCL_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <tcl.h>

#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeZelJtag.h"
#include "zeltcl/ZelTcl_Globals.h"

/* What a command left behind. */
struct Outcome {
    int code;
    std::string result;
    std::string errorCode;

    bool operator==(const Outcome &o) const {
        return code == o.code && result == o.result && errorCode == o.errorCode;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "{code " << o.code << ", result \"" << o.result << "\", errorCode \"" << o.errorCode << "\"}";
}
inline Outcome ok(const std::string &result = "") { return {TCL_OK, result, "NONE"}; }
inline Outcome error(const std::string &result, const std::string &errorCode = "NONE") {
    return {TCL_ERROR, result, errorCode};
}
inline std::string wrongArgs(const std::string &usage) { return "wrong # args: should be \"" + usage + "\""; }
/* The wrong-number-of-arguments failure, with the error code Tcl gives it. */
inline Outcome wrongArgsError(const std::string &usage) { return error(wrongArgs(usage), "TCL WRONGARGS"); }

/* The error code an interpreter holds now ("NONE" when none is set). */
inline std::string errorCodeOf(Tcl_Interp *interp) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *value = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &value);
    const std::string code = value ? Tcl_GetString(value) : "NONE";
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return code;
}

/* The result's string form, leaving the result object as it is
 * (Tcl_GetStringResult would replace it by a copy cut at its first NUL). */
inline std::string resultOf(Tcl_Interp *interp) {
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    return std::string(text, static_cast<std::size_t>(length));
}

/* Evaluates one command made of exactly these words, none of them parsed. */
inline Outcome runWords(Tcl_Interp *interp, const std::vector<std::string> &words) {
    std::vector<Tcl_Obj *> objv;
    for (const std::string &w : words) {
        objv.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
        Tcl_IncrRefCount(objv.back());
    }
    Tcl_ResetResult(interp);
    const int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    Outcome out{code, resultOf(interp), code == TCL_ERROR ? errorCodeOf(interp) : "NONE"};
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    return out;
}

inline Outcome evalScript(Tcl_Interp *interp, const std::string &script) {
    const int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    return {code, resultOf(interp), code == TCL_ERROR ? errorCodeOf(interp) : "NONE"};
}

/* Forgets every recorded router name. */
inline void clearRouters() {
    auto *routers = ZelRT::ZelTcl_Globals::messageRouterMap;
    if (!routers) return;
    for (auto &entry : *routers) delete[] entry.second;
    routers->clear();
}

/* The number of every argument of a call (texts count as 0). */
inline std::vector<uint32_t> numbersOf(const zelfake::Call &call) {
    std::vector<uint32_t> out;
    for (const zelfake::Arg &a : call.args) out.push_back(a.kind == zelfake::Kind::Text ? 0 : a.number);
    return out;
}

class ExtensionTest : public ::testing::Test {
protected:
    Tcl_Interp *interp = nullptr;

    void SetUp() override {
        zelfake::reset();
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Zeljtagtcl_Init(interp), TCL_OK);
        clearRouters();
    }
    void TearDown() override {
        Tcl_DeleteInterp(interp);
        clearRouters();
        zelfake::reset();
    }

    Outcome run(const std::vector<std::string> &words) { return runWords(interp, words); }
    /* The command word followed by args. */
    Outcome run(const std::string &command, const std::vector<std::string> &args) {
        std::vector<std::string> words = {command};
        words.insert(words.end(), args.begin(), args.end());
        return run(words);
    }
    Outcome eval(const std::string &script) { return evalScript(interp, script); }
    /* Evaluates a script that must succeed and returns its result. */
    std::string value(const std::string &script) {
        const Outcome o = eval(script);
        EXPECT_EQ(o.code, TCL_OK) << script << ": " << o.result;
        return o.result;
    }
    /* A router name recorded for the handle, or null. */
    static const char *routerOf(uint32_t handle) {
        auto *routers = ZelRT::ZelTcl_Globals::messageRouterMap;
        auto it = routers->find(handle);
        return it == routers->end() ? nullptr : it->second;
    }
};

/* Checks that `body` throws std::logic_error with exactly `message`. */
#define EXPECT_LOGIC_ERROR(body, message)                                                                          \
    do {                                                                                                            \
        try {                                                                                                       \
            body;                                                                                                   \
            ADD_FAILURE() << #body " did not throw";                                                               \
        } catch (const std::logic_error &e_) {                                                                      \
            EXPECT_EQ(std::string(e_.what()), std::string(message)) << #body;                                      \
        }                                                                                                           \
    } while (0)

#endif
