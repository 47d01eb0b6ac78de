// The callback bridge: routers and progress reports evaluated in the global
// interpreter.
#include <chrono>
#include <thread>

#include "fixture.h"

namespace {

/* Texts that a careless bridge would substitute, split or end early. */
const char *const AWKWARD[] = {
    "cable ready", "[set ::pwned 1]", "$::pwned", "back\\slash \\n", "say \"hi\"", "{open", "close}", "} {", ";exit",
    "",
};

class CallbackTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        // Every line printed through puts, as a list of its argument lists.
        value("rename puts realPuts; proc puts args {lappend ::printed $args}");
        value("proc router args {lappend ::routed $args}");
    }
    std::string printed() { return value("if {[info exists ::printed]} {set ::printed} else {}"); }
    std::string routed() { return value("if {[info exists ::routed]} {set ::routed} else {}"); }
    void forget() { value("unset -nocomplain ::printed ::routed"); }

    /* A session whose handle the fake chooses, created with this router word. */
    void createSession(uint32_t handle, const std::string &router) {
        zelfake::on("ZelJtag_session_create").numbers = {handle};
        ASSERT_EQ(run({"::lumenhawk::zeljtag_session", "create", router}).code, TCL_OK);
    }
    /* The list form of words, as Tcl would print it. */
    std::string list(const std::vector<std::string> &words) {
        Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(l);
        for (const std::string &w : words)
            Tcl_ListObjAppendElement(nullptr, l, Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
        const std::string out = Tcl_GetString(l);
        Tcl_DecrRefCount(l);
        return out;
    }
};

TEST_F(CallbackTest, TheRouterGetsHandleTypeAndTextLiterally) {
    createSession(3, "router");
    std::vector<std::string> expected;
    for (const char *text : AWKWARD) {
        messageRouter(3, 512, text);
        expected.push_back(list({"ZelHandle3", "512", text}));
    }
    EXPECT_EQ(routed(), list(expected));
    EXPECT_EQ(value("info exists ::pwned"), "0");
    EXPECT_EQ(printed(), "");
}

TEST_F(CallbackTest, TheRouterWordMayCarryArgumentsOfItsOwn) {
    createSession(0xFFFFFFFFu, "router first");
    messageRouter(0xFFFFFFFFu, -7, "m");
    EXPECT_EQ(routed(), list({list({"first", "ZelHandle-1", "-7", "m"})}));
}

TEST_F(CallbackTest, TheDefaultRouterPrintsLabelledLines) {
    const std::pair<int32_t, std::string> cases[] = {
        {256, "Error:no cable"},  {512, "Warning:no cable"}, {768, "Status:no cable"}, {1024, "Info:no cable"},
        {1280, "no cable"},       {5, "no cable"},           {0, "no cable"},          {32768, ""},
    };
    for (const auto &[type, line] : cases) {
        SCOPED_TRACE(type);
        forget();
        default_messageRouter(77, type, "no cable");
        EXPECT_EQ(printed(), list({list({line})}));
    }
    forget();
    for (const char *text : AWKWARD) default_messageRouter(0, 1024, text);
    std::vector<std::string> lines;
    for (const char *text : AWKWARD) lines.push_back(list({std::string("Info:") + text}));
    EXPECT_EQ(printed(), list(lines));
    EXPECT_EQ(value("info exists ::pwned"), "0");
}

TEST_F(CallbackTest, WithoutARouterNameHandleZeroPrintsAndOthersComplain) {
    messageRouter(0, 256, "no cable");
    messageRouter(9, 256, "no cable");
    createSession(4, "");
    messageRouter(4, 256, "no cable"); // an empty name counts as none
    const std::string complaint = list({"Error:messageRouterFn is not set correctly.\n"});
    EXPECT_EQ(printed(), list({list({"Error:no cable"}), complaint, complaint}));
    EXPECT_EQ(routed(), "");
}

TEST_F(CallbackTest, AfterDestroyTheRouterIsNoLongerCalled) {
    createSession(6, "router");
    ASSERT_EQ(run({"::lumenhawk::zeljtag_session", "destroy", "ZelHandle6"}), ok());
    messageRouter(6, 512, "late");
    EXPECT_EQ(routed(), "");
    EXPECT_EQ(printed(), list({list({"Error:messageRouterFn is not set correctly.\n"})}));
}

TEST_F(CallbackTest, ProgressResultsReachTheLibrary) {
    const std::pair<const char *, int32_t> cases[] = {
        {"return 7", 7}, {"return -3", -3}, {"return { 12 }", 12}, {"return 0x10", 16},
        {"return", 0},   {"return abc", 0}, {"error boom", 0},     {"return 1.5", 0},
    };
    for (const auto &[body, expected] : cases) {
        SCOPED_TRACE(body);
        value(std::string("proc progress args {lappend ::reports $args; ") + body + "}");
        value("unset -nocomplain ::reports");
        zelfake::on("ZelJtag_target_open").hook = [](zelfake::Call &call) { call.reportProgress(5, 1, -2, 3); };
        ASSERT_EQ(run({"::lumenhawk::zeljtag_target", "open", "ZelHandle5", "t", "progress"}).code, TCL_OK);
        const zelfake::Call *call = zelfake::last("ZelJtag_target_open");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->progressResults, std::vector<int32_t>{expected});
        EXPECT_EQ(value("set ::reports"), list({list({"ZelHandle5", "1", "-2", "3"})}));
    }
}

TEST_F(CallbackTest, WithoutAProgressNameNothingIsEvaluated) {
    value("proc 0 args {set ::ran 1; return 9}");
    ASSERT_EQ(ZelRT::ZelTcl_Globals::progressCallBackFunc, nullptr);
    EXPECT_EQ(progressCallBack(1, 2, 3, 4), 0);
    EXPECT_EQ(value("info exists ::ran"), "0");
}

TEST_F(CallbackTest, CallbacksOfCommandsInOneInterpreterRunInTheMostRecentOne) {
    Tcl_Interp *b = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(b), TCL_OK);
    ASSERT_EQ(evalScript(b, "proc router args {lappend ::routed $args}").code, TCL_OK);
    createSession(2, "router");
    messageRouter(2, 768, "to b");
    EXPECT_EQ(routed(), "");
    EXPECT_EQ(evalScript(b, "set ::routed"), ok(list({list({"ZelHandle2", "768", "to b"})})));
    Tcl_DeleteInterp(b);
}

/* Services this thread's Tcl events until `done` says so, for at most 5 s. */
template <class Done> bool serviceUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
    return done();
}

TEST_F(CallbackTest, AMessageFromAThreadWithoutInterpreterReachesTheSessionsOwner) {
    createSession(3, "router");
    createSession(4, "0");
    createSession(5, "router");
    ASSERT_EQ(run({"::lumenhawk::zeljtag_session", "destroy", "ZelHandle5"}), ok());
    std::thread library([] {
        messageRouter(3, 512, "from afar [set ::pwned 1]");
        default_messageRouter(4, 256, "printed afar");
        messageRouter(5, 512, "too late");
        messageRouter(0, 512, "nobody's");
    });
    library.join();
    // Nothing ran on the library's thread: it waits for this one.
    EXPECT_EQ(routed(), "");
    EXPECT_EQ(printed(), "");
    ASSERT_TRUE(serviceUntil([&] { return !printed().empty(); }));
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_EQ(routed(), list({list({"ZelHandle3", "512", "from afar [set ::pwned 1]"})}));
    EXPECT_EQ(printed(), list({list({"Error:printed afar"})}));
    EXPECT_EQ(value("info exists ::pwned"), "0");
}

TEST_F(CallbackTest, AMessageQueuedForADeletedOwnerIsDropped) {
    Tcl_Interp *owner = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(owner), TCL_OK);
    zelfake::on("ZelJtag_session_create").numbers = {8};
    ASSERT_EQ(runWords(owner, {"::lumenhawk::zeljtag_session", "create", "router"}).code, TCL_OK);
    std::thread library([] { messageRouter(8, 512, "for a deleted interpreter"); });
    library.join();
    Tcl_DeleteInterp(owner);
    // The fixture's interpreter is this thread's global one again, and hears nothing.
    value("proc router args {lappend ::routed $args}");
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_EQ(routed(), "");
}

TEST_F(CallbackTest, TheProgressSlotAndGlobalInterpreterBelongToTheirThread) {
    value("proc progress args {set ::ran 1; return 9}");
    ZelRT::ZelTcl_Globals::progressCallBackFunc = "progress";
    const char *slotThere = "unset";
    Tcl_Interp *globalThere = interp;
    int32_t resultThere = -1;
    std::thread other([&] {
        slotThere = ZelRT::ZelTcl_Globals::progressCallBackFunc;
        globalThere = ZelRT::ZelTcl_Globals::globalInterp;
        resultThere = progressCallBack(1, 2, 3, 4);
    });
    other.join();
    ZelRT::ZelTcl_Globals::progressCallBackFunc = nullptr;
    EXPECT_EQ(slotThere, nullptr);
    EXPECT_EQ(globalThere, nullptr);
    EXPECT_EQ(resultThere, 0);
    EXPECT_EQ(value("info exists ::ran"), "0");
    EXPECT_EQ(ZelRT::ZelTcl_Globals::globalInterp, interp);
}

TEST_F(CallbackTest, AFailuresLastErrorMessageReachesErrorInfo) {
    createSession(2, "router");
    const std::pair<std::vector<const char *>, std::string> cases[] = {
        {{"first reason", "last reason"}, "Status returned ZEL_FAILURE\n    (libZelJtag: last reason)\n    "},
        {{}, "Status returned ZEL_FAILURE\n    while executing"},
    };
    for (const auto &[messages, start] : cases) {
        SCOPED_TRACE(start);
        zelfake::on("ZelJtag_target_flush").status = 0x80000007u;
        zelfake::on("ZelJtag_target_flush").hook = [&messages = messages](zelfake::Call &) {
            messageRouter(2, 512, "a warning is no reason");
            for (const char *m : messages) messageRouter(2, 256, m);
        };
        EXPECT_EQ(eval("catch {::lumenhawk::zeljtag_target flush ZelHandle2} msg opts"), ok("1"));
        EXPECT_EQ(value("set msg"), "Status returned ZEL_FAILURE");
        EXPECT_EQ(value("dict get $opts -errorinfo").substr(0, start.size()), start);
    }
}

TEST(CallbacksWithoutInterpreter, EvaluateNothing) {
    Tcl_Interp *only = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(only), TCL_OK);
    Tcl_DeleteInterp(only);
    ASSERT_EQ(ZelRT::ZelTcl_Globals::globalInterp, nullptr);
    ZelRT::ZelTcl_Globals::progressCallBackFunc = "anything";
    EXPECT_EQ(progressCallBack(1, 2, 3, 4), 0);
    ZelRT::ZelTcl_Globals::progressCallBackFunc = nullptr;
    messageRouter(0, 256, "x");
    messageRouter(1, 256, "x");
    default_messageRouter(0, 256, "x");
}

} // namespace
