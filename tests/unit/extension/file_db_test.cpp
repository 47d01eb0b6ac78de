// What the library receives from the file-output and device-database
// commands, and the db length check.
#include "fixture.h"

namespace {

const char FILE_CMD[] = "::lumenhawk::zeljtag_file";
const char DB[] = "::lumenhawk::zeljtag_db";

using FileDbTest = ExtensionTest;

TEST_F(FileDbTest, FileCommandsPassTheirArgumentsThrough) {
    struct Case {
        std::vector<std::string> args;
        const char *function;
        std::vector<uint32_t> numbers; // every argument's number
        std::string text;              // the text argument, if any
        std::string result;
    };
    const Case cases[] = {
        {{"is_file_output", "ZelHandle2"}, "ZelJtag_file_isFileOutput", {2, 0}, "", "5"},
        {{"write_comment", "ZelHandle2", "a [b] $c"}, "ZelJtag_file_writeComment", {2, 0}, "a [b] $c", ""},
        {{"write_header", "ZelHandle2", ""}, "ZelJtag_file_writeHeader", {2, 0}, "", ""},
        {{"scan_end_state", "ZelHandle2", "7", "9"}, "ZelJtag_file_scanEndState", {2, 7, 9}, "", ""},
        {{"start_operation", "ZelHandle2", "3"}, "ZelJtag_file_startOperation", {2, 3}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        zelfake::on(c.function).numbers = {5}; // is_file_output's flag, not reduced to 0 or 1
        EXPECT_EQ(run(FILE_CMD, c.args), ok(c.result));
        const zelfake::Call *call = zelfake::last(c.function);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(numbersOf(*call), c.numbers);
        if (call->args.size() == 2 && call->args[1].kind == zelfake::Kind::Text) {
            EXPECT_EQ(call->args[1].text, c.text);
        }
    }
}

/* The two commands with the length check, their library function and the
 * first line of their message. */
struct Loader {
    const char *word;
    const char *function;
    const char *message;
};
const Loader LOADERS[] = {
    {"add_device_data", "ZelJtag_db_addDeviceData", "Error: Real devicedata is different than specified.\n"},
    {"parse_bsdl", "ZelJtag_db_parseBSDL", "Error: Real bufLen is different than specified.\n"},
};

TEST_F(FileDbTest, TheDataLengthMayDifferByOneAtMost) {
    // "abcde" is 5 bytes.
    struct Case {
        const char *bufLen;
        bool accepted;
        std::string received; // the bytes the library may read
    };
    const Case cases[] = {
        {"5", true, "abcde"},
        {"4", true, "abcd"},
        {"6", true, std::string("abcde\0", 6)}, // a copy with one zero byte after it
        {"3", false, ""},
        {"7", false, ""},
        {"0", false, ""},
        {"4294967295", false, ""},
    };
    for (const Loader &l : LOADERS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(l.word) + " " + c.bufLen);
            zelfake::reset();
            const Outcome o = run({DB, l.word, "ZelHandle6", "file.bsd", "abcde", c.bufLen});
            if (c.accepted) {
                EXPECT_EQ(o.code, TCL_OK) << o.result;
                const zelfake::Call *call = zelfake::last(l.function);
                ASSERT_NE(call, nullptr);
                EXPECT_EQ((*call)[1].text, "file.bsd");
                EXPECT_EQ((*call)[2].bytes, c.received);
                EXPECT_EQ((*call)[3].number, std::stoul(c.bufLen));
                EXPECT_EQ(zelfake::count("ZelJtag_session_sendMessage"), 0u);
            } else {
                EXPECT_EQ(o, error(""));
                EXPECT_EQ(zelfake::count(l.function), 0u);
                const zelfake::Call *message = zelfake::last("ZelJtag_session_sendMessage");
                ASSERT_NE(message, nullptr);
                EXPECT_EQ((*message)[0].number, 6u);
                EXPECT_EQ((*message)[1].number, 256u);
                EXPECT_EQ((*message)[2].text,
                          std::string(l.message) + "Real length:5  -  specified length:" + c.bufLen + "\n");
            }
        }
    }
}

TEST_F(FileDbTest, TheLengthCheckWorksOnBytesAndIgnoresTheMessagesStatus) {
    zelfake::on("ZelJtag_session_sendMessage").status = 0x80000001u;
    for (const Loader &l : LOADERS) {
        SCOPED_TRACE(l.word);
        // é is one byte as a byte array
        EXPECT_EQ(run({DB, l.word, "ZelHandle6", "f", "\xc3\xa9", "1"}).code, TCL_OK);
        EXPECT_EQ(run({DB, l.word, "ZelHandle6", "f", "", ""}).code, TCL_OK); // empty bufLen is 0
        EXPECT_EQ(run({DB, l.word, "ZelHandle6", "f", "", "2"}), error(""));
        EXPECT_EQ(run({DB, l.word, "ZelHandle6", "f", "abc", "12a"}),
                  error(std::string("Usage: ::lumenhawk::zeljtag_db ") + l.word + " handle filename buf bufLen"));
    }
}

TEST_F(FileDbTest, DataWithACharacterAboveFFFailsAndReachesNothing) {
    for (const Loader &l : LOADERS) {
        SCOPED_TRACE(l.word);
        EXPECT_EQ(run({DB, l.word, "ZelHandle6", "f", "ab\xc4\x80", "3"}),
                  error("expected byte sequence but character 2 was '\xc4\x80' (U+000100)"));
        EXPECT_EQ(zelfake::count(l.function), 0u);
        EXPECT_EQ(zelfake::count("ZelJtag_session_sendMessage"), 0u);
    }
}

TEST_F(FileDbTest, LookupsReturnTheirOutputs) {
    zelfake::Reply &lookup = zelfake::on("ZelJtag_db_lookupDevice");
    lookup.texts = {"XC2C64A", "11111111"};
    lookup.numbers = {8};
    EXPECT_EQ(run({DB, "lookup_device", "ZelHandle1", "0x06e5e093"}), ok("XC2C64A 8 11111111"));
    const zelfake::Call *call = zelfake::last("ZelJtag_db_lookupDevice");
    EXPECT_EQ((*call)[1].text, "0x06e5e093");
    EXPECT_EQ((*call)[2].number, 128u);
    EXPECT_EQ((*call)[4].number, 0u);
    EXPECT_EQ((*call)[5].number, 33u);

    zelfake::on("ZelJtag_db_getDeviceNameForIdcode").texts = {"dev"};
    EXPECT_EQ(run({DB, "get_device_name_for_idcode", "ZelHandle1", "x"}), ok("dev"));
    EXPECT_EQ(zelfake::last("ZelJtag_db_getDeviceNameForIdcode")->args[2].number, 128u);
    zelfake::on("ZelJtag_db_getBypassForIdcode").texts = {std::string(40, '1')};
    EXPECT_EQ(run({DB, "get_bypass_for_idcode", "ZelHandle1", "x"}), ok(std::string(32, '1')));
    EXPECT_EQ(zelfake::last("ZelJtag_db_getBypassForIdcode")->args[2].number, 33u);

    EXPECT_EQ(run({DB, "get_irlength_for_idcode", "ZelHandle1", "x"}), ok("0")); // nothing written
    zelfake::on("ZelJtag_db_getIRLengthForIdcode").numbers = {0xFFFFFFFFu};
    EXPECT_EQ(run({DB, "get_irlength_for_idcode", "ZelHandle1", "x"}), ok("-1"));
}

TEST_F(FileDbTest, BsdlParsersReturnFourOutputs) {
    for (const char *function : {"ZelJtag_db_parseBSDL", "ZelJtag_db_parseBSDLFile"}) {
        zelfake::Reply &reply = zelfake::on(function);
        reply.texts = {"ENTITY", "0x0", "1111"};
        reply.numbers = {6};
    }
    EXPECT_EQ(run({DB, "parse_bsdl", "ZelHandle1", "b.bsd", "text", "4"}), ok("ENTITY 6 0x0 1111"));
    EXPECT_EQ(run({DB, "parse_bsdl_file", "ZelHandle1", "/no such/b.bsd"}), ok("ENTITY 6 0x0 1111"));
    for (const char *function : {"ZelJtag_db_parseBSDL", "ZelJtag_db_parseBSDLFile"}) {
        SCOPED_TRACE(function);
        const zelfake::Call *call = zelfake::last(function);
        std::vector<uint32_t> rooms;
        for (const zelfake::Arg &a : call->args)
            if (a.kind == zelfake::Kind::TextOut) rooms.push_back(a.number);
        EXPECT_EQ(rooms, (std::vector<uint32_t>{128, 128, 33}));
    }
    EXPECT_EQ(zelfake::last("ZelJtag_db_parseBSDLFile")->args[1].text, "/no such/b.bsd");

    zelfake::on("ZelJtag_db_parseBSDLFile").status = 0x80000007u;
    EXPECT_EQ(run({DB, "parse_bsdl_file", "ZelHandle1", "b.bsd"}),
              error("Status returned ZEL_FAILURE", "ZEL_FAILURE 7 ZEL_RESULT_CODE_READ_WRITE_ERROR"));
}

} // namespace
