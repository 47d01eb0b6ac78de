// The progress slot of the six commands that take a progress procedure:
// which callback the library gets, and that the slot holds the word during
// the call and nothing after it, whatever way the command ends.
#include <optional>

#include "fixture.h"

namespace {

using ZelRT::ZelTcl_Globals;

const char PROGRESS[] = "@progress";

/* A command line with PROGRESS where the progress word goes, the library
 * function it calls and where that function's progress argument stands. */
struct ProgressCommand {
    std::vector<std::string> words;
    const char *function;
    std::size_t progressArg;
};

const ProgressCommand COMMANDS[] = {
    {{"::lumenhawk::zeljtag_target", "open", "ZelHandle1", "t", PROGRESS, "a b"}, "ZelJtag_target_open", 2},
    {{"::lumenhawk::zeljtag_target", "send_command", "ZelHandle1", "c", "in", "2", "8", PROGRESS},
     "ZelJtag_target_sendCommand",
     6},
    {{"::lumenhawk::zeljtag_tap", "shift_chain_ir", "ZelHandle1", "0", "0", PROGRESS, "8", "5"},
     "ZelJtag_tap_shiftChainIR",
     3},
    {{"::lumenhawk::zeljtag_tap", "shift_device_ir", "ZelHandle1", "2", "0", "0", PROGRESS, "8", "5"},
     "ZelJtag_tap_shiftDeviceIR",
     4},
    {{"::lumenhawk::zeljtag_tap", "shift_chain_dr", "ZelHandle1", "0", "0", PROGRESS, "8", "5"},
     "ZelJtag_tap_shiftChainDR",
     3},
    {{"::lumenhawk::zeljtag_tap", "shift_device_dr", "ZelHandle1", "2", "0", "0", PROGRESS, "8", "5"},
     "ZelJtag_tap_shiftDeviceDR",
     4},
};

std::vector<std::string> withWord(const ProgressCommand &c, const std::string &word) {
    std::vector<std::string> words = c.words;
    for (std::string &w : words)
        if (w == PROGRESS) w = word;
    return words;
}

class ProgressTest : public ExtensionTest {
protected:
    /* What the slot held while the library ran, recorded by a hook. */
    std::optional<std::string> during;

    void watch(const char *function) {
        during.reset();
        zelfake::on(function).hook = [this](zelfake::Call &) {
            const char *slot = ZelTcl_Globals::progressCallBackFunc;
            during = slot ? slot : "(null)";
        };
    }
};

TEST_F(ProgressTest, OnlyTheExactWordZeroMeansNoCallback) {
    const std::pair<const char *, bool> words[] = {{"0", false}, {"00", true}, {" 0", true},
                                                   {"", true},   {"0 ", true}, {"myProgress", true}};
    for (const ProgressCommand &c : COMMANDS) {
        for (const auto &[word, callback] : words) {
            SCOPED_TRACE(std::string(c.function) + " with '" + word + "'");
            watch(c.function);
            const Outcome o = run(withWord(c, word));
            ASSERT_EQ(o.code, TCL_OK) << o.result;
            const zelfake::Call *call = zelfake::last(c.function);
            ASSERT_NE(call, nullptr);
            EXPECT_EQ((*call)[c.progressArg].kind, zelfake::Kind::Progress);
            EXPECT_EQ(call->progress, callback ? progressCallBack : nullptr);
            EXPECT_EQ(during, std::optional<std::string>(word));
            EXPECT_EQ(ZelTcl_Globals::progressCallBackFunc, nullptr);
        }
    }
}

TEST_F(ProgressTest, AProgressProcedureRunsDuringTheCall) {
    value("proc myProgress {h done total kind} {lappend ::seen [list $h $done $total $kind]; return 3}");
    for (const ProgressCommand &c : COMMANDS) {
        SCOPED_TRACE(c.function);
        value("set ::seen {}");
        zelfake::on(c.function).hook = [](zelfake::Call &call) {
            call.reportProgress(1, 0, 8, 4);
            call.reportProgress(1, 8, 8, 4);
        };
        ASSERT_EQ(run(withWord(c, "myProgress")).code, TCL_OK);
        EXPECT_EQ(zelfake::last(c.function)->progressResults, (std::vector<int32_t>{3, 3}));
        EXPECT_EQ(value("set ::seen"), "{ZelHandle1 0 8 4} {ZelHandle1 8 8 4}");
    }
}

TEST_F(ProgressTest, TheSlotIsClearedWhenTheLibraryFails) {
    for (const ProgressCommand &c : COMMANDS) {
        SCOPED_TRACE(c.function);
        watch(c.function);
        zelfake::on(c.function).status = 0x80000004u;
        EXPECT_EQ(run(withWord(c, "p")),
                  error("Status returned ZEL_FAILURE", "ZEL_FAILURE 4 ZEL_RESULT_CODE_TARGET_NOT_LOCKED"));
        EXPECT_EQ(during, std::optional<std::string>("p"));
        EXPECT_EQ(ZelTcl_Globals::progressCallBackFunc, nullptr);
    }
}

TEST_F(ProgressTest, TheSlotIsClearedWhenArgumentsFailAfterTheProgressWord) {
    const std::string shiftUsage =
        " handle shiftMode exitState progressFunc bitCount hextdibuf (optional: -hextdimask hextdimask -hextdomask "
        "hextdomask -hextdobuf hextdobuf)";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"::lumenhawk::zeljtag_target", "open", "ZelHandle1", "t", "p", "{a"}, "unmatched open brace in list"},
        {{"::lumenhawk::zeljtag_tap", "shift_chain_dr", "ZelHandle1", "0", "0", "p", "x8", "5"},
         "Usage: ::lumenhawk::zeljtag_tap shift_chain_dr" + shiftUsage},
        {{"::lumenhawk::zeljtag_tap", "shift_chain_dr", "ZelHandle1", "0", "0", "p", "8", "5G"},
         "Usage: ::lumenhawk::zeljtag_tap shift_chain_dr" + shiftUsage},
        {{"::lumenhawk::zeljtag_tap", "shift_chain_ir", "ZelHandle1", "0", "0", "p", "8", "5", "-hextdomask", "Q"},
         "Usage: ::lumenhawk::zeljtag_tap shift_chain_ir" + shiftUsage},
        {{"::lumenhawk::zeljtag_tap", "shift_chain_ir", "ZelHandle1", "0", "0", "p", "8", "5", "-hextdobuf"},
         "-hextdobuf requires argument"},
        {{"::lumenhawk::zeljtag_tap", "shift_chain_ir", "ZelHandle1", "0", "0", "p", "4294967295", "5"},
         "bitCount 4294967295 is too large: a shift holds at most 2147483647 bits"},
    };
    for (const auto &[words, message] : cases) {
        SCOPED_TRACE(message);
        ZelTcl_Globals::progressCallBackFunc = nullptr;
        EXPECT_EQ(run(words).result, message);
        EXPECT_EQ(ZelTcl_Globals::progressCallBackFunc, nullptr);
    }
    EXPECT_TRUE(zelfake::calls().empty());
}

} // namespace
