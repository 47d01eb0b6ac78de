// Dispatch of subcommand words, the argument-count and usage results of every
// subcommand, and the status check.
#include <climits>

#include "fixture.h"

namespace {

const char *const FAMILIES[] = {"session", "target", "tap", "file", "db"};

std::string command(const std::string &family) { return "::lumenhawk::zeljtag_" + family; }

using DispatchTest = ExtensionTest;

TEST_F(DispatchTest, ACommandWithoutASubcommandWordGetsItsUsage) {
    for (const char *family : FAMILIES) {
        EXPECT_EQ(run({command(family)}), wrongArgsError((command(family) + " subcommand args...")));
    }
}

TEST_F(DispatchTest, WordsOutsideTheTableAreInvalidSubcommands) {
    const std::pair<const char *, const char *> cases[] = {
        {"tap", "bogus"},
        {"target", "get_api_version"}, // a session word
        {"session", "open"},           // a target word
        {"db", "tap_navigate"},        // a whole key
        {"session", "CREATE"},
        {"session", "Create"},
        {"file", "write"}, // a prefix
        {"file", "write_comment "},
        {"tap", ""},
        {"tap", "bo[gus] $x"},
    };
    for (const auto &[family, word] : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(std::string(family) + " '" + word + "'");
            EXPECT_EQ(run({command(family), word, "ZelHandle1"}),
                      error("Invalid subcommand to " + command(family) + ", " + word + "\n"));
        }
    }
    EXPECT_EQ(ZelRT::ZelTcl_Globals::subcommands->size(), 51u);
    EXPECT_TRUE(zelfake::calls().empty());
}

struct Subcommand {
    const char *family;
    const char *word;
    const char *usage;
    int min, max;
};

const Subcommand SUBCOMMANDS[] = {
    {"session", "get_api_version", "::lumenhawk::zeljtag_session get_api_version ", 2, 2},
    {"session", "send_message", "::lumenhawk::zeljtag_session send_message handle msgType msg", 5, 5},
    {"session", "create", "::lumenhawk::zeljtag_session create messageRouterFn args...", 3, INT_MAX},
    {"session", "destroy", "::lumenhawk::zeljtag_session destroy handle", 3, 3},
    {"session", "get_target_count", "::lumenhawk::zeljtag_session get_target_count handle", 3, 3},
    {"session", "get_target_xml_size_by_index",
     "::lumenhawk::zeljtag_session get_target_xml_size_by_index handle targetIdx", 4, 4},
    {"session", "get_target_by_index",
     "::lumenhawk::zeljtag_session get_target_by_index handle targetIdx xmlBufLen", 5, 5},
    {"target", "open", "::lumenhawk::zeljtag_target open handle targetName progressCallBackFunc args...", 5, INT_MAX},
    {"target", "close", "::lumenhawk::zeljtag_target close handle", 3, 3},
    {"target", "is_connected", "::lumenhawk::zeljtag_target is_connected handle", 3, 3},
    {"target", "lock", "::lumenhawk::zeljtag_target lock handle msWait", 4, 4},
    {"target", "unlock", "::lumenhawk::zeljtag_target unlock handle", 3, 3},
    {"target", "get_lock_status", "::lumenhawk::zeljtag_target get_lock_status handle", 3, 3},
    {"target", "clean_locks", "::lumenhawk::zeljtag_target clean_locks handle", 3, 3},
    {"target", "flush", "::lumenhawk::zeljtag_target flush handle", 3, 3},
    {"target", "set_pin", "::lumenhawk::zeljtag_target set_pin handle pin value", 5, 5},
    {"target", "get_pin", "::lumenhawk::zeljtag_target get_pin handle pin", 4, 4},
    {"target", "pulse_pin", "::lumenhawk::zeljtag_target pulse_pin handle pin count", 5, 5},
    {"target", "wait_time", "::lumenhawk::zeljtag_target wait_time handle us", 4, 4},
    {"target", "set_wait_time_and_retries",
     "::lumenhawk::zeljtag_target set_wait_time_and_retries handle us retries", 5, 5},
    {"target", "send_command",
     "::lumenhawk::zeljtag_target send_command handle cmd inbuf inbuflen outbuflen progressFunc (optional: "
     "-textinput -textoutput)",
     8, 10},
    {"target", "set_option", "::lumenhawk::zeljtag_target set_option handle key value", 5, 5},
    {"target", "get_option", "::lumenhawk::zeljtag_target get_option handle key valueLen", 5, 5},
    {"target", "get_info", "::lumenhawk::zeljtag_target get_cable_info handle", 3, 3},
    {"tap", "autodetect_chain", "::lumenhawk::zeljtag_tap autodetect_chain handle algorithm", 4, 4},
    {"tap", "interrogate_chain", "::lumenhawk::zeljtag_tap interrogate handle algorithm", 4, 4},
    {"tap", "get_device_count", "::lumenhawk::zeljtag_tap get_device_count handle", 3, 3},
    {"tap", "set_device_count", "::lumenhawk::zeljtag_tap set_device_count handle count", 4, 4},
    {"tap", "get_bypass_cmd", "::lumenhawk::zeljtag_tap get_bypass_cmd handle deviceIndex", 4, 4},
    {"tap", "set_bypass_cmd", "::lumenhawk::zeljtag_tap set_bypass_cmd handle deviceIndex cmd_bypass", 5, 5},
    {"tap", "get_irlength", "::lumenhawk::zeljtag_tap get_irlength handle deviceIndex", 4, 4},
    {"tap", "set_irlength", "::lumenhawk::zeljtag_tap set_irlength handle deviceIndex irlen", 5, 5},
    {"tap", "get_device_idcode", "::lumenhawk::zeljtag_tap get_device_idcode handle deviceIndex", 4, 4},
    {"tap", "set_device_idcode", "::lumenhawk::zeljtag_tap set_device_idcode handle deviceIndex idcode", 5, 5},
    {"tap", "navigate", "::lumenhawk::zeljtag_tap navigate handle newState clockRepeat microSeconds", 6, 6},
    {"tap", "shift_chain_ir",
     "::lumenhawk::zeljtag_tap shift_chain_ir handle shiftMode exitState progressFunc bitCount hextdibuf (optional: "
     "-hextdimask hextdimask -hextdomask hextdomask -hextdobuf hextdobuf)",
     8, 14},
    {"tap", "shift_device_ir",
     "::lumenhawk::zeljtag_tap shift_device_ir handle deviceIndex shiftMode exitState progressFunc bitCount hextdibuf "
     "(optional: -hextdimask hextdimask -hextdomask hextdomask -hextdobuf hextdobuf)",
     9, 15},
    {"tap", "shift_chain_dr",
     "::lumenhawk::zeljtag_tap shift_chain_dr handle shiftMode exitState progressFunc bitCount hextdibuf (optional: "
     "-hextdimask hextdimask -hextdomask hextdomask -hextdobuf hextdobuf)",
     8, 14},
    {"tap", "shift_device_dr",
     "::lumenhawk::zeljtag_tap shift_device_dr handle deviceIndex shiftMode exitState progressFunc bitCount hextdibuf "
     "(optional: -hextdimask hextdimask -hextdomask hextdomask -hextdobuf hextdobuf)",
     9, 15},
    {"file", "is_file_output", "::lumenhawk::zeljtag_file is_file_output handle", 3, 3},
    {"file", "write_comment", "::lumenhawk::zeljtag_file write_comment handle text", 4, 4},
    {"file", "write_header", "::lumenhawk::zeljtag_file write_header handle text", 4, 4},
    {"file", "scan_end_state", "::lumenhawk::zeljtag_file scan_end_state handle mode state", 5, 5},
    {"file", "start_operation", "::lumenhawk::zeljtag_file start_operation handle retry", 4, 4},
    {"db", "add_device_data", "::lumenhawk::zeljtag_db add_device_data handle filename buf bufLen", 6, 6},
    {"db", "lookup_device", "::lumenhawk::zeljtag_db lookup_device handle idcode", 4, 4},
    {"db", "get_device_name_for_idcode", "::lumenhawk::zeljtag_db get_device_name_for_idcode handle idcode", 4, 4},
    {"db", "get_irlength_for_idcode", "::lumenhawk::zeljtag_db get_irlength_for_idcode handle idcode", 4, 4},
    {"db", "get_bypass_for_idcode", "::lumenhawk::zeljtag_db get_bypass_for_idcode handle idcode", 4, 4},
    {"db", "parse_bsdl", "::lumenhawk::zeljtag_db parse_bsdl handle filename buf bufLen", 6, 6},
    {"db", "parse_bsdl_file", "::lumenhawk::zeljtag_db parse_bsdl_file handle filename", 4, 4},
};
static_assert(sizeof(SUBCOMMANDS) / sizeof(SUBCOMMANDS[0]) == 51, "all 51 subcommands");

/* The command and word followed by `count - 2` further words: a handle,
 * then "1"s. */
std::vector<std::string> line(const Subcommand &s, int count) {
    std::vector<std::string> words = {command(s.family), s.word};
    for (int i = 2; i < count; ++i) words.push_back(i == 2 ? "ZelHandle1" : "1");
    return words;
}

TEST_F(DispatchTest, AWrongArgumentCountGetsTheSubcommandsUsage) {
    for (const Subcommand &s : SUBCOMMANDS) {
        SCOPED_TRACE(std::string(s.family) + " " + s.word);
        if (s.min > 2) {
            EXPECT_EQ(run(line(s, s.min - 1)), wrongArgsError((s.usage)));
        }
        if (s.max != INT_MAX) {
            EXPECT_EQ(run(line(s, s.max + 1)), wrongArgsError((s.usage)));
        }
    }
    EXPECT_TRUE(zelfake::calls().empty());
}

TEST_F(DispatchTest, ABadHandleGetsUsageAndCallsNothing) {
    for (const Subcommand &s : SUBCOMMANDS) {
        if (s.min < 3 || std::string(s.word) == "create") continue;
        SCOPED_TRACE(std::string(s.family) + " " + s.word);
        std::vector<std::string> words = line(s, s.min);
        for (const char *handle : {"Handle1", "zelhandle1", "ZelHandle99999999999"}) {
            words[2] = handle;
            EXPECT_EQ(run(words), error(std::string("Usage: ") + s.usage));
        }
    }
    EXPECT_TRUE(zelfake::calls().empty());
}

TEST_F(DispatchTest, TheStatusWordDecidesFailureAndTheErrorCode) {
    struct Case {
        uint32_t status;
        const char *errorCode; // null: success
    };
    const Case cases[] = {
        {0x00000000u, nullptr},
        {0x7FFFFFFFu, nullptr},
        {0x00000002u, nullptr},
        {0x80000001u, "ZEL_FAILURE 1 ZEL_RESULT_CODE_INVALID_ARGUMENTS"},
        {0x80000002u, "ZEL_FAILURE 2 ZEL_RESULT_CODE_INVALID_HANDLE"},
        {0x80000003u, "ZEL_FAILURE 3 ZEL_RESULT_CODE_TARGET_NOT_OPEN"},
        {0x80000004u, "ZEL_FAILURE 4 ZEL_RESULT_CODE_TARGET_NOT_LOCKED"},
        {0x80000007u, "ZEL_FAILURE 7 ZEL_RESULT_CODE_READ_WRITE_ERROR"},
        {0x80000008u, "ZEL_FAILURE 8 ZEL_RESULT_CODE_ALREADY_LOCKED"},
        {0x80000009u, "ZEL_FAILURE 9 ZEL_RESULT_CODE_NO_TARGET_POWER"},
        {0x8000000Au, "ZEL_FAILURE 10 ZEL_RESULT_CODE_NO_ATTACHED_CABLE"},
        {0x80000010u, "ZEL_FAILURE 16 ZEL_RESULT_CODE_INVALID_TARGET_OPTION"},
        {0x80000011u, "ZEL_FAILURE 17 ZEL_RESULT_CODE_INVALID_TARGET_SPEED"},
        {0x80010001u, "ZEL_FAILURE 1 ZEL_RESULT_CODE_INVALID_ARGUMENTS"}, // bits 16-30 are not the code
        {0xFFFF0002u, "ZEL_FAILURE 2 ZEL_RESULT_CODE_INVALID_HANDLE"},
        {0x80000000u, "ZEL_FAILURE 0 ZEL_RESULT_CODE_UNKNOWN_ERROR"},
        {0x80000005u, "ZEL_FAILURE 5 ZEL_RESULT_CODE_UNKNOWN_ERROR"},
        {0x80000006u, "ZEL_FAILURE 6 ZEL_RESULT_CODE_UNKNOWN_ERROR"},
        {0x80000012u, "ZEL_FAILURE 18 ZEL_RESULT_CODE_UNKNOWN_ERROR"},
        {0x8000FFFFu, "ZEL_FAILURE 65535 ZEL_RESULT_CODE_UNKNOWN_ERROR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        zelfake::on("ZelJtag_file_writeComment").status = c.status;
        const Outcome o = run({"::lumenhawk::zeljtag_file", "write_comment", "ZelHandle1", "x"});
        EXPECT_EQ(o, c.errorCode ? error("Status returned ZEL_FAILURE", c.errorCode) : ok());
    }
}

TEST_F(DispatchTest, TheErrorCodeLandsOnTheInterpreterRunningTheCommand) {
    Tcl_Interp *b = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(b), TCL_OK);
    zelfake::on("ZelJtag_target_close").status = 0x80000003u;
    // B loaded last, but the command runs in A.
    EXPECT_EQ(run({"::lumenhawk::zeljtag_target", "close", "ZelHandle1"}),
              error("Status returned ZEL_FAILURE", "ZEL_FAILURE 3 ZEL_RESULT_CODE_TARGET_NOT_OPEN"));
    EXPECT_NE(errorCodeOf(b), "ZEL_FAILURE 3 ZEL_RESULT_CODE_TARGET_NOT_OPEN");
    Tcl_DeleteInterp(b);
    EXPECT_EQ(run({"::lumenhawk::zeljtag_target", "close", "ZelHandle1"}),
              error("Status returned ZEL_FAILURE", "ZEL_FAILURE 3 ZEL_RESULT_CODE_TARGET_NOT_OPEN"));
}

TEST(StatusCheck, WithNoInterpreterLeftAFailureStillRaises) {
    Tcl_Interp *only = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(only), TCL_OK);
    Tcl_DeleteInterp(only);
    ASSERT_EQ(ZelRT::ZelTcl_Globals::globalInterp, nullptr);
    EXPECT_NO_THROW(checkZelStatus(0x7FFFFFFFu));
    EXPECT_LOGIC_ERROR(checkZelStatus(0x80000002u), "Status returned ZEL_FAILURE");
}

// A subcommand word and a handle keep what they were found to be on their
// objects. The same objects, their copies and their rebuilt texts must give
// what their texts give, in any interpreter, and a row of the table as it is
// now.

/* Runs one command of exactly these objects, as a compiled script passes them. */
Outcome runObjects(Tcl_Interp *in, std::initializer_list<Tcl_Obj *> objects) {
    std::vector<Tcl_Obj *> objv(objects);
    Tcl_ResetResult(in);
    const int code = Tcl_EvalObjv(in, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    return {code, resultOf(in), code == TCL_ERROR ? errorCodeOf(in) : "NONE"};
}

/* A new object of the text, held by the caller. */
Tcl_Obj *held(const char *text) {
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    return obj;
}

TEST_F(DispatchTest, FoundWordsAndReadHandlesServeEveryInterpreterTheirCopiesAndTheirRebuiltTexts) {
    Tcl_Interp *b = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(b), TCL_OK);
    Tcl_Obj *cmd = held("::lumenhawk::zeljtag_tap");
    Tcl_Obj *word = held("get_device_count");
    Tcl_Obj *handle = held("ZelHandle-2"); // shown signed, read unsigned
    zelfake::on("ZelJtag_tap_getDeviceCount").numbers = {5};
    EXPECT_EQ(runObjects(interp, {cmd, word, handle}), ok("5"));
    EXPECT_EQ(runObjects(b, {cmd, word, handle}), ok("5"));
    Tcl_Obj *wordCopy = Tcl_DuplicateObj(word);
    Tcl_Obj *handleCopy = Tcl_DuplicateObj(handle);
    Tcl_IncrRefCount(wordCopy);
    Tcl_IncrRefCount(handleCopy);
    EXPECT_EQ(runObjects(interp, {cmd, wordCopy, handleCopy}), ok("5"));
    // Texts dropped and made again from what the objects hold.
    Tcl_InvalidateStringRep(wordCopy);
    Tcl_InvalidateStringRep(handleCopy);
    EXPECT_STREQ(Tcl_GetString(wordCopy), "get_device_count");
    EXPECT_STREQ(Tcl_GetString(handleCopy), "ZelHandle-2");
    EXPECT_EQ(runObjects(b, {cmd, wordCopy, handleCopy}), ok("5"));
    ASSERT_EQ(zelfake::calls().size(), 4u);
    for (const zelfake::Call &call : zelfake::calls()) EXPECT_EQ(call[0].number, 4294967294u);
    for (Tcl_Obj *obj : {cmd, word, handle, wordCopy, handleCopy}) Tcl_DecrRefCount(obj);
    Tcl_DeleteInterp(b);
}

int replacedHandler(ClientData, Tcl_Interp *in, Tcl_Size, Tcl_Obj *const[]) {
    Tcl_SetObjResult(in, Tcl_NewStringObj("replaced", -1));
    return TCL_OK;
}

TEST_F(DispatchTest, ARowWrittenAfterItsWordWasFoundIsUsedAsItIsNowAndAWordNotFoundIsLookedUpAgain) {
    auto &table = *ZelRT::ZelTcl_Globals::subcommands;
    Tcl_Obj *cmd = held("::lumenhawk::zeljtag_tap");
    Tcl_Obj *word = held("get_device_count");
    Tcl_Obj *handle = held("ZelHandle1");
    Tcl_Obj *later = held("added_later");
    zelfake::on("ZelJtag_tap_getDeviceCount").numbers = {5};
    EXPECT_EQ(runObjects(interp, {cmd, word, handle}), ok("5"));
    EXPECT_EQ(runObjects(interp, {cmd, later, handle}),
              error("Invalid subcommand to ::lumenhawk::zeljtag_tap, added_later\n"));
    ZelRT::ZelTcl_SubcommandHandler *const original = table["tap_get_device_count"];
    table["tap_get_device_count"] = replacedHandler;
    table["tap_added_later"] = replacedHandler;
    EXPECT_EQ(runObjects(interp, {cmd, word, handle}), ok("replaced"));
    EXPECT_EQ(runObjects(interp, {cmd, later, handle}), ok("replaced"));
    table["tap_get_device_count"] = original;
    EXPECT_EQ(runObjects(interp, {cmd, word, handle}), ok("5"));
    for (Tcl_Obj *obj : {cmd, word, handle, later}) Tcl_DecrRefCount(obj);
    // No object holds the row now.
    table.erase("tap_added_later");
}

} // namespace
