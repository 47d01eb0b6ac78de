// What the library receives from the target commands, and what they make of
// its answers.
#include <cstring>
#include <memory>

#include "fixture.h"

namespace {

const char TARGET[] = "::lumenhawk::zeljtag_target";

using TargetTest = ExtensionTest;

/* A record whose fields all fill their 1024 bytes, with no NUL. */
std::shared_ptr<ZelJtag_TargetInfo> fullRecord() {
    auto info = std::make_shared<ZelJtag_TargetInfo>();
    char *texts[11] = {info->text1, info->text2, info->text3, info->text4, info->text5, info->text6,
                       info->text7, info->text8, info->text9, info->text10, info->text11};
    for (int i = 0; i < 11; ++i) std::memset(texts[i], 'a' + i, ZELJTAG_INFO_TEXT_SIZE);
    info->number = -5;
    return info;
}

TEST_F(TargetTest, OpenAndGetInfoReturnTheTwelveElementList) {
    auto info = std::make_shared<ZelJtag_TargetInfo>();
    std::memset(info.get(), 0, sizeof *info);
    std::strcpy(info->text1, "cable one");
    std::strcpy(info->text11, "{last}");
    info->number = 42;
    zelfake::on("ZelJtag_target_open").info = info;
    zelfake::on("ZelJtag_target_getInfo").info = info;
    const std::string expected = "{cable one} {} {} {} {} {} {} {} {} {} {{last}} 42";
    EXPECT_EQ(run({TARGET, "open", "ZelHandle4", "My Target ", "0"}), ok(expected));
    EXPECT_EQ(zelfake::last("ZelJtag_target_open")->args[1].text, "My Target ");
    EXPECT_EQ(run({TARGET, "get_info", "ZelHandle4"}), ok(expected));
    EXPECT_EQ(zelfake::last("ZelJtag_target_getInfo")->args[0].number, 4u);

    // Fields without NUL are taken no further than their 1024 bytes.
    zelfake::on("ZelJtag_target_open").info = fullRecord();
    zelfake::on("ZelJtag_target_getInfo").info = fullRecord();
    for (const char *script : {"::lumenhawk::zeljtag_target open ZelHandle4 t 0",
                               "::lumenhawk::zeljtag_target get_info ZelHandle4"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(value(std::string("lmap e [") + script + "] {string length $e}"),
                  "1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 2");
        EXPECT_EQ(value(std::string("lindex [") + script + "] 11"), "-5");
        EXPECT_EQ(value(std::string("string index [lindex [") + script + "] 10] 0"), "k");
    }
}

TEST_F(TargetTest, AFailedOpenBuildsNoList) {
    zelfake::on("ZelJtag_target_open").info = fullRecord();
    zelfake::on("ZelJtag_target_open").status = 0x80000009u;
    EXPECT_EQ(run({TARGET, "open", "ZelHandle4", "t", "0", "a"}),
              error("Status returned ZEL_FAILURE", "ZEL_FAILURE 9 ZEL_RESULT_CODE_NO_TARGET_POWER"));
}

TEST_F(TargetTest, HandleOnlyCommandsPassTheHandleAndReturnNothing) {
    const std::pair<const char *, const char *> cases[] = {{"close", "ZelJtag_target_close"},
                                                           {"unlock", "ZelJtag_target_unlock"},
                                                           {"clean_locks", "ZelJtag_target_cleanLocks"},
                                                           {"flush", "ZelJtag_target_flush"}};
    for (const auto &[word, function] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(run({TARGET, word, "ZelHandle-2"}), ok());
        EXPECT_EQ(zelfake::last(function)->args[0].number, 0xFFFFFFFEu);
        zelfake::on(function).status = 0x80000003u;
        EXPECT_EQ(run({TARGET, word, "ZelHandle-2"}),
                  error("Status returned ZEL_FAILURE", "ZEL_FAILURE 3 ZEL_RESULT_CODE_TARGET_NOT_OPEN"));
    }
}

TEST_F(TargetTest, NumbersInAndOut) {
    struct Case {
        std::vector<std::string> args; // after the command word
        const char *function;
        std::vector<uint32_t> received; // the numbers the library got, in order
        std::vector<uint32_t> reply;    // what it writes out
        std::string result;
    };
    const Case cases[] = {
        {{"is_connected", "ZelHandle1"}, "ZelJtag_target_isConnected", {1, 0}, {1}, "1"},
        {{"get_lock_status", "ZelHandle1"}, "ZelJtag_target_getLockStatus", {1, 0}, {0xFFFFFFFFu}, "-1"},
        {{"lock", "ZelHandle1", "250"}, "ZelJtag_target_lock", {1, 250, 0}, {1}, "1"},
        {{"set_pin", "ZelHandle1", "3", "1"}, "ZelJtag_target_setPin", {1, 3, 1}, {}, ""},
        {{"get_pin", "ZelHandle1", "3"}, "ZelJtag_target_getPin", {1, 3, 0}, {7}, "7"},
        {{"get_pin", "ZelHandle1", "3"}, "ZelJtag_target_getPin", {1, 3, 0}, {}, "0"},
        {{"pulse_pin", "ZelHandle1", "2", "4294967295"}, "ZelJtag_target_pulsePin", {1, 2, 4294967295u}, {}, ""},
        {{"wait_time", "ZelHandle1", "0"}, "ZelJtag_target_waitTime", {1, 0}, {}, ""},
        {{"set_wait_time_and_retries", "ZelHandle1", "10", "3"}, "ZelJtag_target_setWaitTimeAndRetries", {1, 10, 3},
         {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        zelfake::reset();
        zelfake::on(c.function).numbers = c.reply;
        EXPECT_EQ(run(TARGET, c.args), ok(c.result));
        const zelfake::Call *call = zelfake::last(c.function);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(numbersOf(*call), c.received);
    }
    EXPECT_EQ(run({TARGET, "set_pin", "ZelHandle1", "-1", "1"}),
              error("Usage: ::lumenhawk::zeljtag_target set_pin handle pin value"));
}

TEST_F(TargetTest, LockIgnoresItsStatus) {
    zelfake::on("ZelJtag_target_lock").status = 0x80000008u;
    zelfake::on("ZelJtag_target_lock").numbers = {5};
    EXPECT_EQ(run({TARGET, "lock", "ZelHandle1", "10"}), ok("5"));
    zelfake::on("ZelJtag_target_lock").numbers = {};
    EXPECT_EQ(run({TARGET, "lock", "ZelHandle1", "10"}), ok("0"));
    EXPECT_EQ(run({TARGET, "lock", "ZelHandle1", "1x"}),
              error("Usage: ::lumenhawk::zeljtag_target lock handle msWait"));
}

class SendCommandTest : public ExtensionTest {
protected:
    /* send_command with these words after progressFunc, inbuf and inbuflen given. */
    Outcome send(const std::string &inbuf, const std::string &inbuflen, const std::string &outbuflen,
                 const std::vector<std::string> &flags) {
        std::vector<std::string> words = {TARGET, "send_command", "ZelHandle1", "cmd x", inbuf, inbuflen, outbuflen, "0"};
        words.insert(words.end(), flags.begin(), flags.end());
        return run(words);
    }
};

TEST_F(SendCommandTest, FlagsChooseTextOrBytes) {
    struct Case {
        std::vector<std::string> flags;
        bool textInput, textOutput;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"-textinput"}, true, false},
        {{"-textoutput"}, false, true},
        {{"-textinput", "-textoutput"}, true, true},
        {{"-textoutput", "-textinput"}, true, true},
        {{"-textinput", "-textinput"}, true, false},
        {{"-TEXTINPUT"}, false, false},
        {{"-textin"}, false, false},
        {{"bogus", "-textoutput"}, false, true},
    };
    // inbuf: é, which is two bytes as text but one as a byte array.
    const std::string inbuf = "\xc3\xa9";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "no flags" : c.flags[0] + (c.flags.size() > 1 ? " " + c.flags[1] : ""));
        zelfake::Reply &reply = zelfake::on("ZelJtag_target_sendCommand");
        reply.bytes = "\xc3\xa9!";
        std::string inputText;
        reply.hook = [&](zelfake::Call &call) {
            if (call[3].number == 0 && call[2].raw) inputText = static_cast<const char *>(call[2].raw);
        };
        const Outcome o = send(inbuf, "999", "8", c.flags);
        ASSERT_EQ(o.code, TCL_OK) << o.result;
        const zelfake::Call *call = zelfake::last("ZelJtag_target_sendCommand");
        EXPECT_EQ((*call)[1].text, "cmd x");
        if (c.textInput) {
            EXPECT_EQ((*call)[3].number, 0u); // the text with its NUL, and length 0
            EXPECT_EQ(inputText, inbuf);
        } else {
            EXPECT_EQ((*call)[3].number, 1u); // the byte count, not inbuflen
            EXPECT_EQ((*call)[2].bytes, "\xe9");
        }
        EXPECT_EQ((*call)[4].number, 8u);
        // As text the three bytes are two characters; as a byte array three.
        EXPECT_EQ(value("string length [lindex {" + o.result + "} 0]"), c.textOutput ? "2" : "3");
        EXPECT_EQ(value("lindex {" + o.result + "} 1"), "3");
    }
}

TEST_F(SendCommandTest, AByteInputWithACharacterAboveFFFailsAndReachesNothing) {
    EXPECT_EQ(send("a\xe2\x82\xac", "2", "8", {}),
              error("expected byte sequence but character 1 was '\xe2\x82\xac' (U+0020AC)"));
    EXPECT_EQ(zelfake::count("ZelJtag_target_sendCommand"), 0u);
    // As text it is fine.
    EXPECT_EQ(send("a\xe2\x82\xac", "2", "8", {"-textinput"}).code, TCL_OK);
}

TEST_F(SendCommandTest, AnEmptyByteInputIsAReadableEmptyText) {
    // Length 0 means a text input to some libraries: the pointer must then
    // lead to a zero byte, not into a byte array with no bytes.
    zelfake::Reply &reply = zelfake::on("ZelJtag_target_sendCommand");
    int firstByte = -1;
    reply.hook = [&](zelfake::Call &call) {
        if (call[2].raw) firstByte = *static_cast<const unsigned char *>(call[2].raw);
    };
    // A byte array cut to no bytes still holds its old ones behind it.
    Tcl_Obj *inbuf = Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>("abc"), 3);
    Tcl_SetByteArrayLength(inbuf, 0);
    Tcl_Obj *words[8];
    const char *texts[8] = {TARGET, "send_command", "ZelHandle1", "echo", nullptr, "0", "4", "0"};
    for (int i = 0; i < 8; ++i) {
        words[i] = texts[i] ? Tcl_NewStringObj(texts[i], -1) : inbuf;
        Tcl_IncrRefCount(words[i]);
    }
    EXPECT_EQ(Tcl_EvalObjv(interp, 8, words, 0), TCL_OK) << Tcl_GetStringResult(interp);
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    EXPECT_EQ(zelfake::last("ZelJtag_target_sendCommand")->args[3].number, 0u);
    EXPECT_EQ(firstByte, 0);
}

TEST_F(SendCommandTest, TheLengthWordIsClampedToTheCapacity) {
    struct Case {
        const char *outbuflen;
        std::string bytes;
        std::optional<uint32_t> lengthWord;
        std::string data; // the first element, as a byte string
        std::string length;
    };
    const Case cases[] = {
        {"0", "", std::nullopt, "", "0"},
        {"4", "abcdef", std::nullopt, "abcd", "4"},
        {"4", "abcdef", 100u, "abcd", "4"},
        {"4", "abcdef", 0xFFFFFFFFu, "abcd", "4"},
        {"8", "abcdef", 2u, "ab", "2"},
        {"8", std::string("a\0b", 3), std::nullopt, std::string("a\0b", 3), "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.outbuflen) + " " + std::to_string(c.lengthWord.value_or(0)));
        zelfake::Reply &reply = zelfake::on("ZelJtag_target_sendCommand");
        reply.bytes = c.bytes;
        reply.lengthWord = c.lengthWord;
        const Outcome o = send("in", "2", c.outbuflen, {});
        ASSERT_EQ(o.code, TCL_OK) << o.result;
        EXPECT_EQ(zelfake::last("ZelJtag_target_sendCommand")->args[4].number, std::stoul(c.outbuflen));
        Tcl_Obj *list = Tcl_GetObjResult(interp);
        Tcl_Obj *data = nullptr;
        ASSERT_EQ(Tcl_ListObjIndex(interp, list, 0, &data), TCL_OK);
        Tcl_Size n = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(data, &n);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), n), c.data);
        EXPECT_EQ(value("lindex {" + o.result + "} 1"), c.length);
    }
}

TEST_F(SendCommandTest, InbuflenIsCheckedThoughUnused) {
    EXPECT_EQ(send("in", "abc", "4", {}).result,
              "Usage: ::lumenhawk::zeljtag_target send_command handle cmd inbuf inbuflen outbuflen progressFunc "
              "(optional: -textinput -textoutput)");
    EXPECT_EQ(zelfake::count("ZelJtag_target_sendCommand"), 0u);
}

TEST_F(TargetTest, OptionsAreSetAsTypedAndReadByTheirReportedLength) {
    EXPECT_EQ(run({TARGET, "set_option", "ZelHandle1", "speed [x]", ""}), ok());
    const zelfake::Call *set = zelfake::last("ZelJtag_target_setOption");
    EXPECT_EQ((*set)[1].text, "speed [x]");
    EXPECT_EQ((*set)[2].text, "");

    struct Case {
        const char *valueLen;
        std::string bytes;
        std::optional<uint32_t> lengthWord;
        std::string text;
    };
    const Case cases[] = {
        {"16", std::string("ab\0cd", 5), std::nullopt, std::string("ab\0cd", 5)}, // not cut at the NUL
        {"16", "abcd", 2u, "ab"},
        {"3", "abcdef", 99u, "abc"},
        {"0", "abc", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.valueLen);
        zelfake::Reply &reply = zelfake::on("ZelJtag_target_getOption");
        reply.bytes = c.bytes;
        reply.lengthWord = c.lengthWord;
        ASSERT_EQ(run({TARGET, "get_option", "ZelHandle1", "key", c.valueLen}).code, TCL_OK);
        const zelfake::Call *get = zelfake::last("ZelJtag_target_getOption");
        EXPECT_EQ((*get)[1].text, "key");
        EXPECT_EQ((*get)[3].number, std::stoul(c.valueLen)); // the length word holds the capacity
        Tcl_Obj *text = nullptr;
        ASSERT_EQ(Tcl_ListObjIndex(interp, Tcl_GetObjResult(interp), 0, &text), TCL_OK);
        Tcl_Size n = 0;
        const char *s = Tcl_GetStringFromObj(text, &n);
        // NUL travels in Tcl's string form as two bytes; compare characters.
        std::string chars;
        for (int i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(s[i]) == 0xC0 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x80) {
                chars.push_back('\0');
                ++i;
            } else {
                chars.push_back(s[i]);
            }
        }
        EXPECT_EQ(chars, c.text);
        EXPECT_EQ(value("lindex [::lumenhawk::zeljtag_target get_option ZelHandle1 key " + std::string(c.valueLen) +
                        "] 1"),
                  std::to_string(c.text.size()));
    }
}

} // namespace
