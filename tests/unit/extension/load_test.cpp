// Package entry: loading through each entry point, into several
// interpreters, and deleting them in either order.
#include <cstdlib>
#include <map>
#include <regex>

#include "fixture.h"

namespace {

using ZelRT::ZelTcl_Globals;

typedef int EntryPoint(Tcl_Interp *);

const std::pair<const char *, EntryPoint *> ENTRY_POINTS[] = {
    {"Zeljtagtcl_Init", Zeljtagtcl_Init},
    {"Zeljtagclienttcl_Init", Zeljtagclienttcl_Init},
    {"Zeljtagxtcl_Init", Zeljtagxtcl_Init},
    {"Zeljtagclientxtcl_Init", Zeljtagclientxtcl_Init},
    {"zeljtagtcl_Init", zeljtagtcl_Init},
    {"zeljtagclienttcl_Init", zeljtagclienttcl_Init},
    {"zeljtagxtcl_Init", zeljtagxtcl_Init},
    {"zeljtagclientxtcl_Init", zeljtagclientxtcl_Init},
    {"ZelJtagTcl_Init", ZelJtagTcl_Init},
};

const char *const COMMANDS[] = {"::lumenhawk::zeljtag_session", "::lumenhawk::zeljtag_target",
                                "::lumenhawk::zeljtag_tap", "::lumenhawk::zeljtag_file", "::lumenhawk::zeljtag_db"};

/* The extension is usable in interp: five commands, the package and the banner. */
void expectLoaded(Tcl_Interp *interp) {
    for (const char *name : COMMANDS) {
        Tcl_CmdInfo info;
        EXPECT_TRUE(Tcl_GetCommandInfo(interp, name, &info)) << name;
    }
    EXPECT_EQ(evalScript(interp, "package present zeljtagtcl"), ok("12.1"));
    const char *banner = Tcl_GetVar(interp, "zeltcl_version", TCL_GLOBAL_ONLY);
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(std::regex_match(banner, std::regex("Zel Tcl 12\\.1 - [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
                                                    "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << banner;
    zelfake::on("ZelJtag_session_getAPIVersion").numbers = {3};
    EXPECT_EQ(evalScript(interp, "lindex [::lumenhawk::zeljtag_session get_api_version] 0"), ok("3"));
}

TEST(Load, EveryEntryPointLoadsTheSamePackage) {
    for (const auto &[name, entry] : ENTRY_POINTS) {
        SCOPED_TRACE(name);
        Tcl_Interp *interp = Tcl_CreateInterp();
        ASSERT_EQ(entry(interp), TCL_OK);
        EXPECT_EQ(ZelTcl_Globals::globalInterp, interp);
        expectLoaded(interp);
        Tcl_DeleteInterp(interp);
    }
    zelfake::reset();
}

TEST(Load, LoadingTwiceKeepsOneTable) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(interp), TCL_OK);
    ZelRT::ZelTcl_SubcommandHandler *before = ZelTcl_Globals::subcommands->at("tap_navigate");
    ASSERT_EQ(Zeljtagxtcl_Init(interp), TCL_OK);
    EXPECT_EQ(ZelTcl_Globals::subcommands->size(), 51u);
    EXPECT_EQ(ZelTcl_Globals::subcommands->at("tap_navigate"), before);
    EXPECT_STREQ(ZelTcl_Globals::HANDLE_PREFIX, "ZelHandle");
    expectLoaded(interp);
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(ZelTcl_Globals::globalInterp, nullptr);
    zelfake::reset();
}

TEST(Load, TheGlobalInterpreterIsTheMostRecentOneStillAlive) {
    // Each row: the interpreters to load in order (a letter again reloads
    // it), the ones to delete in order, and the global one after each deletion.
    struct Case {
        const char *load;
        const char *remove;
        const char *globalAfter; // '-' for none
    };
    const Case cases[] = {
        {"ab", "ba", "a-"},    {"ab", "ab", "b-"},  {"abc", "cab", "bb-"},
        {"abc", "bca", "ca-"}, {"aba", "ab", "b-"}, {"abcb", "bca", "ca-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("load ") + c.load + ", delete " + c.remove);
        std::map<char, Tcl_Interp *> interps;
        for (const char *p = c.load; *p; ++p) {
            if (!interps.count(*p)) interps[*p] = Tcl_CreateInterp();
            ASSERT_EQ(Zeljtagtcl_Init(interps[*p]), TCL_OK);
            EXPECT_EQ(ZelTcl_Globals::globalInterp, interps[*p]);
        }
        for (std::size_t i = 0; c.remove[i]; ++i) {
            Tcl_DeleteInterp(interps[c.remove[i]]);
            const char g = c.globalAfter[i];
            EXPECT_EQ(ZelTcl_Globals::globalInterp, g == '-' ? nullptr : interps[g]) << "after deleting " << c.remove[i];
        }
    }
}

Tcl_Interp *deletedAtExit = nullptr;

TEST(LoadDeathTest, AnInterpreterDeletedByAnExitHandlerIsForgottenSafely) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: nothing loaded yet
    EXPECT_EXIT(
        {
            deletedAtExit = Tcl_CreateInterp();
            // Registered before the first load, so it runs after the
            // extension's static objects are gone.
            std::atexit([] {
                Tcl_DeleteInterp(deletedAtExit);
                std::_Exit(ZelTcl_Globals::globalInterp == nullptr ? 0 : 3);
            });
            Zeljtagtcl_Init(deletedAtExit);
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Load, BothInterpretersKeepWorkingCommands) {
    Tcl_Interp *a = Tcl_CreateInterp();
    Tcl_Interp *b = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(a), TCL_OK);
    ASSERT_EQ(Zeljtagclienttcl_Init(b), TCL_OK);
    expectLoaded(a);
    expectLoaded(b);
    Tcl_DeleteInterp(b);
    expectLoaded(a);
    Tcl_DeleteInterp(a);
    zelfake::reset();
}

} // namespace
